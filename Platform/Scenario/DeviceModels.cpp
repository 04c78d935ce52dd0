#include "DeviceModels.h"

#include <cstdio>

#include "Board.h"
#include "Bus/ClockGeneratorChip.h"
#include "Bus/PmbusDataFormats.h"
#include "Bus/VoltageRegulator.h"

namespace sim {

namespace {

// A configuration key, from the scenario or else from the defaults.
struct Setting {
  // Both references must outlive the Setting, so it serves only during parsing and the factories
  // capture the values read through it.
  const JsonCursor& config;
  const nlohmann::ordered_json& defaults;
  std::optional<JsonCursor> Get(const char* key) const {
    // A scenario key replaces the default as a whole; a given "pages" array is not merged with a
    // default one.
    if (config.Has(key)) return config[key];
    // The default gets the path the key would have in the scenario, so an error about it still
    // names a place there.
    if (defaults.contains(key)) return JsonCursor(defaults.at(key), config.path() + "/" + key);
    return std::nullopt;
  }
};

// Finds a register of a PMBus model by its name; 0x100 if there is none.
unsigned PmbusRegisterByName(const PmbusDevice& model, const std::string& name) {
  // The counter is wider than a byte so that it can pass 0xFF and end the loop. If two codes
  // shared a name, the lower would win.
  for (unsigned code = 0; code < 0x100; code++)
    if (model.HasRegister(uint8_t(code)) && model.CommandName(uint8_t(code)) == name) return code;
  return 0x100;
}

DeviceFactory ParseRegulator(const JsonCursor& config, const nlohmann::ordered_json& defaults) {
  config.ExpectObject({"kind", "pageCount", "PAGE", "PMBUS_REVISION", "MFR_EXT_ENABLE", "MFR_EXT_ADDRESS", "pages", "ext", "dataFormats"});
  Setting s{config, defaults};
  unsigned pageCount = 3;
  if (auto c = s.Get("pageCount")) {
    pageCount = unsigned(c->Uint(32));
    if (pageCount == 0) c->Fail("expected a page count from 1 to 32, found 0");
  }
  const VoltageRegulator model(pageCount);
  std::optional<uint8_t> page, revision, extEnable;
  std::optional<uint16_t> extAddress;
  if (auto c = s.Get("PAGE")) {
    page = c->U8();
    if (*page >= pageCount) c->Fail("expected a page below the page count " + std::to_string(pageCount) + ", found " + std::to_string(*page));
  }
  if (auto c = s.Get("PMBUS_REVISION")) revision = c->U8();
  if (auto c = s.Get("MFR_EXT_ENABLE")) extEnable = c->U8();
  if (auto c = s.Get("MFR_EXT_ADDRESS")) extAddress = c->U16();
  struct RegisterValue {
    unsigned page;
    uint8_t code;
    uint16_t value;
  };
  std::vector<RegisterValue> values;
  if (auto c = s.Get("pages")) {
    const std::vector<JsonCursor> pages = c->Elements(pageCount);
    for (unsigned p = 0; p < pages.size(); p++) {
      for (const auto& [name, v] : pages[p].Members()) {
        const unsigned code = PmbusRegisterByName(model, name);
        if (code == 0x100) {
          std::string names;
          for (unsigned k = 0; k < 0x100; k++)
            if (model.HasRegister(uint8_t(k))) names += (names.empty() ? "" : ", ") + model.CommandName(uint8_t(k));
          throw ScenarioError(v.path(), "unknown regulator register \"" + name + "\" (expected one of: " + names + ")");
        }
        const PmbusRegister* r = model.Find(uint8_t(code));
        values.push_back({p, uint8_t(code), uint16_t(v.Uint(r->width == 1 ? 0xFF : 0xFFFF))});
      }
    }
  }
  std::map<uint16_t, uint32_t> ext;
  if (auto c = s.Get("ext")) {
    for (const auto& [key, v] : c->Members()) {
      const uint16_t address = uint16_t(JsonCursor::KeyNumber(key, 0xFFFF, c->path()));
      if (ext.count(address)) v.Fail("this extended register is given twice");
      ext[address] = v.U32();
    }
  }
  return [=] {
    auto d = std::make_shared<VoltageRegulator>(pageCount);
    if (page) d->SetPage(*page);
    if (revision) d->SetRevision(*revision);
    if (extEnable) d->SetExtEnable(*extEnable);
    if (extAddress) {
      // The address register is only reachable through the bus; set it as a write would.
      const uint8_t bytes[2] = {uint8_t(*extAddress), uint8_t(*extAddress >> 8)};
      d->Write(vr::kMfrExtAddress, bytes, 2);
    }
    for (const auto& r : values) d->Set(r.page, r.code, r.value);
    for (const auto& [a, v] : ext) d->SetExt(a, v);
    return std::shared_ptr<SmbusDevice>(d);
  };
}

DeviceFactory ParseClockGenerator(const JsonCursor& config, const nlohmann::ordered_json& defaults) {
  config.ExpectObject({"kind", "CLOCK_GEN_BANK_SELECT", "CLOCK_GEN_ID", "CLOCK1_DIVIDER", "CLOCK2_DIVIDER", "SPREAD_CONTROL",
                       "SPREAD_AMOUNT"});
  Setting s{config, defaults};
  // An absent key stays empty instead of becoming zero, so the factory can tell a register set to
  // 0 from one left as constructed.
  std::optional<uint8_t> bank, spreadControl;
  std::optional<uint16_t> id, spreadAmount;
  std::optional<uint64_t> divider1, divider2;
  if (auto c = s.Get("CLOCK_GEN_BANK_SELECT")) {
    bank = c->U8();
    if (*bank >= clk::kBankCount) c->Fail("expected bank 0, 1 or 2, found " + std::to_string(*bank));
  }
  if (auto c = s.Get("CLOCK_GEN_ID")) id = c->U16();
  if (auto c = s.Get("CLOCK1_DIVIDER")) divider1 = c->Uint(UINT64_MAX);
  if (auto c = s.Get("CLOCK2_DIVIDER")) divider2 = c->Uint(UINT64_MAX);
  if (auto c = s.Get("SPREAD_CONTROL")) spreadControl = c->U8();
  if (auto c = s.Get("SPREAD_AMOUNT")) spreadAmount = c->U16();
  return [=] {
    auto d = std::make_shared<ClockGeneratorChip>();
    if (bank) d->SetBank(*bank);
    if (id) d->SetId(*id);
    if (divider1) d->SetDivider(1, *divider1);
    if (divider2) d->SetDivider(2, *divider2);
    if (spreadControl) d->SetSpreadControl(*spreadControl);
    if (spreadAmount) d->SetSpreadAmount(*spreadAmount);
    return std::shared_ptr<SmbusDevice>(d);
  };
}

struct Kind {
  const char* name;
  DeviceFactory (*parse)(const JsonCursor&, const nlohmann::ordered_json&);
  std::shared_ptr<SmbusDevice> (*make)();
};

// A new kind needs only a row here to be parsed, listed and modelled; the row order is the order
// of DeviceKindNames. The models made here ignore any configuration, so a regulator gets its
// constructor's default page count.
const Kind kKinds[] = {
    {"regulator", ParseRegulator, [] { return std::shared_ptr<SmbusDevice>(std::make_shared<VoltageRegulator>()); }},
    {"clock-generator", ParseClockGenerator, [] { return std::shared_ptr<SmbusDevice>(std::make_shared<ClockGeneratorChip>()); }},
};

// The unit a register's value is in where PMBus defines one, for a declaration that names none.
const char* StandardUnit(const std::string& reg) {
  static const struct {
    const char* reg;
    const char* unit;
  } kUnits[] = {{"VOUT_COMMAND", "V"},        {"VOUT_CAL_OFFSET", "V"},     {"VOUT_MAX", "V"},
                {"MFR_VOUT_SELECT", "V"},     {"VOUT_DROOP", "mV/A"},      {"FREQUENCY_SWITCH", "kHz"},
                {"IOUT_OC_FAULT_LIMIT", "A"}, {"OT_FAULT_LIMIT", "\u00B0C"}};
  for (const auto& u : kUnits)
    if (reg == u.reg) return u.unit;
  return "";
}

}  // namespace

std::vector<RegisterFormat> ReadDataFormats(const std::string& kind, const JsonCursor& c) {
  if (kind != "regulator") c.Fail("data formats only for a regulator: a " + kind + " has no PMBus words");
  if (!c.IsObject()) c.Fail("expected an object of registers and their data formats, found " + c.Describe());
  const VoltageRegulator model(1);
  std::optional<uint8_t> voutMode;
  if (c.Has("VOUT_MODE")) {
    const JsonCursor m = c["VOUT_MODE"];
    voutMode = m.U8();
    if (!pmbus::IsLinearVoutMode(*voutMode))
      m.Fail("expected a VOUT_MODE in the linear mode (bits 7-5 clear; the exponent in bits 4-0), found " + m.Describe());
  }
  std::vector<RegisterFormat> out;
  for (const auto& [name, v] : c.Members()) {
    if (name == "VOUT_MODE") continue;
    const unsigned code = PmbusRegisterByName(model, name);
    const PmbusRegister* r = code < 0x100 ? model.Find(uint8_t(code)) : nullptr;
    if (!r || r->width != 2) {
      std::string names;
      for (unsigned k = 0; k < 0x100; k++)
        if (const PmbusRegister* w = model.HasRegister(uint8_t(k)) ? model.Find(uint8_t(k)) : nullptr; w && w->width == 2)
          names += (names.empty() ? "" : ", ") + model.CommandName(uint8_t(k));
      v.Fail("expected a word register of the regulator (" + names + ") or VOUT_MODE, found \"" + name + "\"");
    }
    RegisterFormat f;
    f.reg = name;
    f.unit = StandardUnit(name);
    const JsonCursor format = v.IsObject() ? v["format"] : v;
    if (v.IsObject()) {
      v.ExpectObject({"format", "unit"});
      if (v.Has("unit")) f.unit = v["unit"].String();
    } else if (!v.IsString()) {
      v.Fail("expected a data format (\"VOUT_MODE\", \"VOUT_MODE_SIGNED\", \"LINEAR11\") or an object with \"format\" and \"unit\", found " +
             v.Describe());
    }
    f.format = format.String();
    if (f.format == "VOUT_MODE" || f.format == "VOUT_MODE_SIGNED") {
      if (!voutMode) format.Fail("expected \"VOUT_MODE\" among the data formats too: the exponent of this format is VOUT_MODE's");
      f.voutMode = *voutMode;
    } else if (f.format != "LINEAR11") {
      format.Fail("expected \"VOUT_MODE\", \"VOUT_MODE_SIGNED\" or \"LINEAR11\", found " + format.Describe());
    }
    out.push_back(f);
  }
  return out;
}

const std::vector<StandardDevice>& StandardDevices() {
  static const std::vector<StandardDevice> devices = {
      {0xC0, "Vr0", "regulator", {{"pageCount", 2}}},
      {0xC6, "Vr1", "regulator", {{"pageCount", 3}}},
      {kClockGeneratorAddress, "clock generator", "clock-generator", nlohmann::ordered_json::object()},
  };
  return devices;
}

std::string DeviceName(uint8_t address) {
  for (const auto& d : StandardDevices())
    if (d.address == address) return d.name;
  char buf[24];
  std::snprintf(buf, sizeof buf, "device 0x%02X", address);
  return buf;
}

std::vector<std::string> DeviceKindNames() {
  std::vector<std::string> out;
  for (const auto& k : kKinds) out.push_back(k.name);
  return out;
}

DeviceFactory ParseDevice(const std::string& kind, const JsonCursor& config, const nlohmann::ordered_json& defaults) {
  for (const auto& k : kKinds)
    if (kind == k.name) return k.parse(config, defaults);
  std::string names;
  for (const auto& n : DeviceKindNames()) names += (names.empty() ? "\"" : ", \"") + n + "\"";
  // The error points at the "kind" key if the scenario gave one, and otherwise at the device's
  // whole object.
  throw ScenarioError(config.Has("kind") ? config["kind"].path() : config.path(),
                      "unknown device kind \"" + kind + "\" (expected " + names + ")");
}

std::shared_ptr<SmbusDevice> MakeDeviceModel(const std::string& kind) {
  for (const auto& k : kKinds)
    if (kind == k.name) return k.make();
  return nullptr;
}

}  // namespace sim
