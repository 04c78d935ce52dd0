#include "RunFacts.h"

#include <cstdio>
#include <map>

#include "BusDecoder.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Bus/PmbusDevice.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Hex.h"
#include "StateDiff.h"
#include "Platform/Scenario/DeviceModels.h"

namespace peisim {

namespace {

using sim::Hex;

// The module each function of the board's calls belongs to.
struct ModuleFunction {
  const char* fn;
  const char* module;
};
constexpr ModuleFunction kModuleFunctions[] = {
    {"VrConfigPeiEntryPoint", "VrConfigPei"},   {"VrOnSmbusHostReady", "VrConfigPei"},
    {"VrOnEndOfPei", "VrConfigPei"},            {"SetRailVoltage", "VrConfigPei"},
    {"ClockGenPeiEntryPoint", "ClockGenPei"},   {"ClockOnSmbusHostReady", "ClockGenPei"},
    {"ClockOnEndOfPei", "ClockGenPei"},         {"ProgramClockFrequencies", "ClockGenPei"},
    {"ProgramSpreadSpectrum", "ClockGenPei"},
};

std::string ModuleOf(const std::string& fn) {
  for (const auto& m : kModuleFunctions)
    if (fn == m.fn) return m.module;
  return "";
}

// The lowest frequency code the clock generator has a divider for: 1,000,000 over a divider whose
// 9-bit integer part is at most 511.
constexpr unsigned kLowestClockCode = 1000000u / 512u + 1u;

// The devices as the warnings follow them: kind, selected page, each page's VOUT_MAX.
struct Rail {
  std::string kind;
  unsigned page = 0;
  std::map<unsigned, uint64_t> voutMax;
  std::vector<sim::DeviceRegister> registers;
};

class Collector {
 public:
  explicit Collector(const std::vector<Json>& events) : events_(events) {}
  RunFacts Run();

 private:
  void Initial(const Json& e);
  void Smbus(const Json& e);
  void Action(const Json& e);
  void Warn(const std::string& kind, const std::string& text);
  void ClockCodes(const Json& fields, const std::string& where);
  void Charge(const HardwareTime& t);

  const std::vector<Json>& events_;
  RunFacts f_;
  std::vector<size_t> open_;  // indexes into f_.calls of the calls not yet returned
  std::map<uint8_t, Rail> rails_;
  std::map<std::string, unsigned> warned_;  // text -> index in f_.warnings
};

void Collector::Warn(const std::string& kind, const std::string& text) {
  if (warned_.count(text)) return;
  warned_[text] = unsigned(f_.warnings.size());
  f_.warnings.push_back({kind, text});
}

void Collector::Charge(const HardwareTime& t) {
  f_.time.Add(t);
  if (open_.empty()) return;
  f_.calls[open_.back()].own.Add(t);
  for (size_t i : open_) f_.calls[i].whole.Add(t);
}

void Collector::ClockCodes(const Json& fields, const std::string& where) {
  if (!fields.is_object()) return;
  for (const char* name : {"Clock1Frequency", "Clock2Frequency"}) {
    if (!fields.contains(name) || !IsCount(fields[name])) continue;
    const uint64_t code = fields[name].get<uint64_t>();
    if (code != 0 && code < kLowestClockCode)
      Warn("clock-code-too-low", where + " " + name + " " + std::to_string(code) + " is below " + std::to_string(kLowestClockCode) +
                                     ", the lowest code the clock generator has a divider for: the clock is left as it is");
  }
}

void Collector::Initial(const Json& e) {
  if (auto it = e.find("devices"); it != e.end() && it->is_object())
    for (auto d = it->begin(); d != it->end(); ++d) {
      const uint8_t address = uint8_t(std::strtoul(d.key().c_str(), nullptr, 16));
      Rail& r = rails_[address];
      r.kind = S(d.value(), "kind");
      if (auto model = sim::MakeDeviceModel(r.kind)) r.registers = model->Registers();
      r.page = unsigned(U(d.value(), "PAGE"));
      if (auto pages = d->find("pages"); pages != d->end() && pages->is_array())
        for (size_t p = 0; p < pages->size(); p++)
          if ((*pages)[p].contains("VOUT_MAX") && IsCount((*pages)[p]["VOUT_MAX"])) r.voutMax[unsigned(p)] = (*pages)[p]["VOUT_MAX"].get<uint64_t>();
    }
  if (auto it = e.find("setup"); it != e.end() && it->is_object() && it->contains("fields")) ClockCodes((*it)["fields"], "\"Setup\"");
  if (auto it = e.find("records"); it != e.end() && it->is_object())
    for (auto r = it->begin(); r != it->end(); ++r) ClockCodes(r.value(), "record \"" + r.key() + "\"");
}

void Collector::Smbus(const Json& e) {
  const uint8_t address = uint8_t(U(e, "addr")), command = uint8_t(U(e, "cmd")), op = uint8_t(U(e, "op"));
  const bool ok = S(e, "status") == "EFI_SUCCESS";
  f_.smbusTransfers++;
  if (!ok) f_.failedTransfers++;
  HardwareTime t;
  t.smbusBits = ok ? SmbusTransferBits(op, size_t(U(e, "len"))) : SmbusTransferBits(0, 0);
  Charge(t);
  auto it = rails_.find(address);
  if (it == rails_.end() || !sim::smbus::IsWrite(op)) return;
  Rail& r = it->second;
  std::vector<uint8_t> data;
  if (auto d = e.find("data"); d != e.end() && d->is_array())
    for (const auto& b : *d) data.push_back(IsCount(b) ? uint8_t(b.get<uint64_t>()) : 0);
  const sim::DeviceRegister* reg = nullptr;
  for (const auto& candidate : r.registers)
    if (command >= candidate.code && command < candidate.code + candidate.count) reg = &candidate;
  const std::string device = sim::DeviceName(address) + " (" + Hex(address, 2) + ")";
  if (!r.registers.empty() && !reg)
    Warn("unimplemented-register", "a write to " + device + " command " + Hex(command, 2) + ", a register the " + r.kind + " does not implement");
  else if (reg && !reg->writable)
    Warn("read-only-register", "a write to " + device + " " + reg->name + ", which is read-only");
  if (!ok || r.kind != "regulator") return;
  uint64_t value = 0;
  for (size_t i = 0; i < data.size() && i < 8; i++) value |= uint64_t(data[i]) << (8 * i);
  if (command == sim::pmbus::kPage && data.size() == 1) r.page = data[0];
  if (command == sim::pmbus::kVoutMax && data.size() == 2) r.voutMax[r.page] = value;
}

void Collector::Action(const Json& e) {
  if (S(e, "what") != "SetRailVoltage") return;
  auto args = e.find("args");
  if (args == e.end() || !args->is_object()) return;
  const uint8_t address = uint8_t(U(*args, "SlaveAddress"));
  const unsigned page = unsigned(U(*args, "Page"));
  const uint64_t vout = U(*args, "VoutCommand");
  if (vout == 0 || vout == 0xFFFF) return;  // no absolute voltage asked for
  auto it = rails_.find(address);
  if (it == rails_.end()) return;
  auto max = it->second.voutMax.find(page);
  if (max == it->second.voutMax.end() || vout <= max->second) return;
  Warn("voltage-above-max", "SetRailVoltage asks " + sim::DeviceName(address) + " (" + Hex(address, 2) + ") page " + std::to_string(page) +
                                " for VOUT_COMMAND " + Hex(vout, 4) + ", above the VOUT_MAX " + Hex(max->second, 4) + " the regulator holds");
}

RunFacts Collector::Run() {
  const Json* initial = nullptr;
  const Json* final = nullptr;
  for (const Json& e : events_) {
    const std::string ev = S(e, "ev");
    if (ev == "initial") {
      initial = &e;
      Initial(e);
    } else if (ev == "state") {
      final = &e;
    } else if (ev == "outcome") {
      Json o = e;
      o.erase("ev");
      f_.outcome = o;
    } else if (ev == "call") {
      CallFact c;
      c.fn = S(e, "fn");
      c.module = ModuleOf(c.fn);
      c.depth = int(open_.size());
      f_.calls.push_back(c);
      open_.push_back(f_.calls.size() - 1);
    } else if (ev == "return") {
      if (!open_.empty()) {
        f_.calls[open_.back()].status = S(e, "status");
        open_.pop_back();
      }
    } else if (ev == "smbus") {
      Smbus(e);
    } else if (ev == "io") {
      if (S(e, "dir") == "out") {
        f_.portWrites++;
        if (BusDecoder::IsDelayWrite(e)) {
          HardwareTime t;
          t.delayWrites = 1;
          Charge(t);
        }
      } else {
        f_.portReads++;
      }
    } else if (ev == "mmio") {
      f_.mmioAccesses++;
    } else if (ev == "action") {
      Action(e);
    }
  }
  if (initial && final) {
    f_.hasStates = true;
    Json a = *initial, b = *final;
    for (const char* k : {"ev", "scenario"}) {
      a.erase(k);
      b.erase(k);
    }
    for (auto& c : DiffStates(a, b)) f_.changes.push_back({JsonPointer(c.path), std::move(c.before), std::move(c.after)});
  }
  return f_;
}

}  // namespace

uint64_t SmbusTransferBits(uint8_t operation, size_t length) {
  constexpr uint64_t kByte = 9, kStart = 1, kStop = 1;
  if (!sim::smbus::IsRead(operation) && !sim::smbus::IsWrite(operation)) return kStart + kByte + kStop;  // address, no acknowledge
  uint64_t bits = kStart + kByte + kByte;                  // start, address, command
  if (sim::smbus::IsRead(operation)) bits += kStart + kByte;  // repeated start, address for the read
  if (operation == sim::smbus::kReadBlock || operation == sim::smbus::kWriteBlock) bits += kByte;  // byte count
  return bits + kByte * length + kStop;
}

RunFacts CollectRunFacts(const std::vector<Json>& events) { return Collector(events).Run(); }

std::vector<std::pair<std::string, HardwareTime>> TimeByModule(const RunFacts& facts) {
  std::vector<std::pair<std::string, HardwareTime>> out;
  for (const CallFact& c : facts.calls) {
    const std::string module = c.module.empty() ? "other code" : c.module;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == module; });
    if (it == out.end()) {
      out.push_back({module, {}});
      it = out.end() - 1;
    }
    it->second.Add(c.own);
  }
  return out;
}

std::string FormatMicroseconds(double us) {
  char buf[32];
  if (us >= 1000.0) std::snprintf(buf, sizeof buf, "%.3f ms", us / 1000.0);
  else std::snprintf(buf, sizeof buf, "%.1f us", us);
  return buf;
}

}  // namespace peisim
