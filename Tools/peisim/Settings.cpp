/*
 * Works out what the regulator module meant to program and whether the registers ended up that
 * way. The event methods keep a stack of open calls, the last page and extended address seen for
 * each device, and a list of the writes. Initial supplies the stored "Setup" record, and Boot
 * drops everything gathered since the previous boot, so the facts are those of the last one.
 * Finish then replays the module's own step tables against what was recorded, computes each
 * intended value with the module's own target functions, and compares it with the final state.
 */
#include "Settings.h"

#include <algorithm>

#include "BusDecoder.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Hex.h"
#include "Platform/Pei/SetupRecord.h"
#include "Platform/Scenario/DeviceModels.h"
#include "VrConfigPei/PmbusTransport.h"
#include "VrConfigPei/SetupProgramming.h"

namespace peisim {

namespace {

using sim::Hex;

// Gives a pointer into the list itself, so the callers can update an entry in place. The pointer
// is good only until the next push_back on that list.
template <class K, class V>
V* Find(std::vector<std::pair<K, V>>& list, const K& key) {
  for (auto& [k, v] : list)
    if (k == key) return &v;
  return nullptr;
}

// The SETUP_DATA field a step names.
const sim::SetupField* FieldOf(UINT8 field) {
  // The masked bits of a step's field byte are an offset from the start of the setup fields; the
  // mask drops the other bits, which would otherwise point past the field. A field without a match
  // gives null, which Finish shows as "?" with a stored value of 0.
  const uint32_t offset = uint32_t(VR_SETUP_FIELDS_START + (field & VR_SETUP_FIELD_OFFSET_MASK));
  for (const sim::SetupField& f : sim::SetupFields())
    if (f.offset == offset) return &f;
  return nullptr;
}

}  // namespace

// Tells three cases apart: no "setup" key (the trace says nothing about the record), a "setup"
// that is not an object (shown, but nothing stored), and an object whose fields are taken. Fields
// that are not counts are skipped and later read as 0. The list is appended to and not cleared, so
// one call per follower is expected.
void SettingsFollower::Initial(const Json& state) {
  auto setup = state.find("setup");
  storedShown_ = setup != state.end();
  storedPresent_ = storedShown_ && setup->is_object();
  if (!storedPresent_) return;
  if (auto fields = setup->find("fields"); fields != setup->end() && fields->is_object())
    for (auto f = fields->begin(); f != fields->end(); ++f)
      if (IsCount(*f)) stored_.push_back({f.key(), f->get<uint64_t>()});
}

// The stored record is deliberately not reset here: it comes from the initial state, which is
// given once, while all the rest belongs to a single boot.
void SettingsFollower::Boot() {
  open_.clear();
  began_ = false;
  bootModeStatus_.clear();
  variablePpiStatus_.clear();
  variableStatus_.clear();
  bootMode_ = 0;
  rtcStatus_.reset();
  answered_.clear();
  writes_.clear();
  pages_.clear();
  extAddress_.clear();
}

void SettingsFollower::Call(const std::string& fn) { open_.push_back(fn); }
void SettingsFollower::Return() {
  if (!open_.empty()) open_.pop_back();
}

// Looks at the innermost open call only, so events inside a call nested in the callback do not
// count as the callback's own.
bool SettingsFollower::InConfiguration() const { return !open_.empty() && open_.back() == "VrOnSmbusHostReady"; }

void SettingsFollower::Pei(const std::string& service, const std::string& status, const std::string& guid,
                           std::optional<uint64_t> value) {
  // The same services can be called from elsewhere, and those calls must not change the reasoning
  // about the defaults. The first GetBootMode inside the callback starts the record; the variable
  // services count only after it, and the latest status of each wins.
  if (!InConfiguration()) return;
  if (service == "GetBootMode" && !began_) {
    began_ = true;
    bootModeStatus_ = status;
    bootMode_ = value.value_or(0);
  } else if (began_ && service == "LocatePpi" && GuidLabel(guid) == "EFI_PEI_READ_ONLY_VARIABLE2_PPI") {
    variablePpiStatus_ = status;
  } else if (began_ && service == "GetVariable") {
    variableStatus_ = status;
  }
}

void SettingsFollower::PortIn(uint64_t port, uint64_t value) {
  if (InConfiguration() && began_ && port == RTC_ALIAS_DATA_PORT) rtcStatus_ = value;
}

void SettingsFollower::Smbus(uint8_t address, uint8_t command, uint8_t op, const std::vector<uint8_t>& data,
                             const std::string& status) {
  const bool ok = status == "EFI_SUCCESS";
  // Bytes are least significant first: 0x00, 0x0A gives 0x0A00. The limit of 8 keeps the shift
  // below 64, beyond which it would be undefined.
  uint64_t value = 0;
  for (size_t i = 0; i < data.size() && i < 8; i++) value |= uint64_t(data[i]) << (8 * i);
  // The presence check that decides whether a regulator is programmed follows the variable read.
  if (InConfiguration() && began_ && (!variableStatus_.empty() || !variablePpiStatus_.empty()) && command == PMBUS_PMBUS_REVISION &&
      sim::smbus::IsRead(op) && ok && value != PMBUS_REVISION_NO_ANSWER &&
      std::find(answered_.begin(), answered_.end(), address) == answered_.end())
    answered_.push_back(address);
  // The page selected: as the module reads it, and as it writes it.
  if (command == PMBUS_PAGE && ok && data.size() == 1) {
    // Reads count as well as writes, so a module that saves the page before changing it also tells
    // which page was selected. A failed transfer leaves the last known page standing.
    if (unsigned* p = Find(pages_, address)) *p = data[0];
    else pages_.push_back({address, data[0]});
  }
  // From here on only writes matter. Failed ones are recorded too, with their status, because
  // Finish names that status as the reason a setting did not land.
  if (!sim::smbus::IsWrite(op)) return;
  if (command == PMBUS_MFR_EXT_ADDRESS && ok && data.size() == 2) {
    if (uint16_t* a = Find(extAddress_, address)) *a = uint16_t(value);
    else extAddress_.push_back({address, uint16_t(value)});
  }
  const std::string fn = open_.empty() ? "" : open_.back();
  // Extended registers are written in two transfers, the address first and then the data. The data
  // is filed under the address last written successfully to the same device; without one, or with
  // fewer than four bytes, the write is dropped.
  if (command == PMBUS_MFR_EXT_DATA) {
    const uint16_t* ext = Find(extAddress_, address);
    if (ext && data.size() >= 4) {
      // Counting from the end makes this work whether or not the count byte is present: 04 78 56
      // 34 12 and 78 56 34 12 both give 0x12345678.
      uint64_t word = 0;  // the block's data after its count
      for (size_t i = 0; i < 4 && i < data.size(); i++) word |= uint64_t(data[data.size() - 4 + i]) << (8 * i);
      writes_.push_back({address, std::nullopt, "ext " + Hex(*ext, 4), word, status, fn});
    }
    return;
  }
  const std::shared_ptr<sim::SmbusDevice> model = sim::MakeDeviceModel("regulator");
  const unsigned* page = Find(pages_, address);
  writes_.push_back({address, page ? std::optional<unsigned>(*page) : std::nullopt, model->CommandName(command), value, status, fn});
}

std::vector<SettingFact> SettingsFollower::Finish(const Json* state, bool stopped) const {
  std::vector<SettingFact> out;
  if (!began_) return out;
  // A trace that does not show the stored "Setup" (a real boot observed without the scenario that
  // stored it) cannot say what the module read, so it claims nothing about the settings.
  if (!storedShown_ && variableStatus_ == "EFI_SUCCESS") return out;
  // The defaults decision, in the module's order, with the first reason that forces them.
  std::string defaults;
  // The order matters, because only the first reason found is reported. A boot mode from a failed
  // GetBootMode is not looked at.
  if (bootModeStatus_ != "EFI_SUCCESS") defaults = "GetBootMode failed (" + bootModeStatus_ + ")";
  else if (bootMode_ == BOOT_WITH_DEFAULT_SETTINGS) defaults = "the boot mode is BOOT_WITH_DEFAULT_SETTINGS";
  else if (rtcStatus_ && (*rtcStatus_ & RTC_DIAGNOSTIC_POWER_LOST)) defaults = "bit 7 of CMOS 0x0E: the RTC lost power";
  // An empty status means that the callback was not seen to look for the service at all, as
  // opposed to a lookup that failed.
  if (defaults.empty() && variablePpiStatus_ != "EFI_SUCCESS")
    defaults = variablePpiStatus_.empty() ? "no variable service" : "no variable service (" + variablePpiStatus_ + ")";
  else if (defaults.empty() && variableStatus_ != "EFI_SUCCESS") defaults = "the \"Setup\" read failed (" + variableStatus_ + ")";
  const bool loadDefaults = !defaults.empty();
  // The record the module read: the stored fields when the read succeeded, else the zeros it
  // starts from.
  const bool haveRecord = variablePpiStatus_ == "EFI_SUCCESS" && variableStatus_ == "EFI_SUCCESS" && storedPresent_;
  // Does not depend on loadDefaults: the record can have been read even though the defaults are in
  // force, and the control mode steps below still use it.
  auto storedValue = [&](UINT8 field) -> uint64_t {
    const sim::SetupField* f = FieldOf(field);
    if (!f || !haveRecord) return 0;
    for (const auto& [name, v] : stored_)
      if (name == f->name) return v;
    return 0;
  };
  auto fieldName = [](UINT8 field) {
    const sim::SetupField* f = FieldOf(field);
    return std::string(f ? f->name : "?");
  };
  // Two hex digits for each byte of the field's width.
  auto fieldDigits = [](UINT8 field) {
    const sim::SetupField* f = FieldOf(field);
    return f ? 2 * int(f->width) : 2;
  };
  const Json* devices = state && state->contains("devices") ? &(*state)["devices"] : nullptr;

  for (const VR_PROGRAM& program : mVrPrograms) {
    const uint8_t address = program.SlaveAddress;
    const std::string key = Hex(address, 2);
    const Json* device = devices && devices->contains(key) ? &(*devices)[key] : nullptr;
    const bool answered = std::find(answered_.begin(), answered_.end(), address) != answered_.end();
    std::optional<unsigned> page;
    auto add = [&](SettingFact s) {
      s.address = address;
      s.device = sim::DeviceName(address);
      // What the register holds at the end, and what became of the module's writes to it.
      const Json* holder = device;
      // A register sits in one of three places in the state: under "ext" by its address, in the
      // entry of its page, or directly on the device. A page beyond the array leaves no holder, so
      // the register counts as not there.
      std::string name = s.reg;
      if (s.reg.rfind("ext ", 0) == 0) {
        holder = device && device->contains("ext") ? &(*device)["ext"] : nullptr;
        name = s.reg.substr(4);
      } else if (s.page) {
        holder = device && device->contains("pages") && (*device)["pages"].is_array() && *s.page < (*device)["pages"].size()
                     ? &(*device)["pages"][*s.page]
                     : nullptr;
      }
      if (holder && holder->contains(name) && IsCount((*holder)[name])) s.landed = (*holder)[name].get<uint64_t>();
      // The tests go from the broadest cause to the narrowest. A regulator that did not answer is
      // reported even if its register happens to hold the intended value, since the module did not
      // put it there.
      if (!device) s.notLanded = "no device at " + key;
      else if (!answered) s.notLanded = "the regulator did not answer its presence check: not programmed";
      else if (!s.landed) s.notLanded = "the register is not there";
      else if (*s.landed != s.intended) {
        const Write* own = nullptr;
        const Write* later = nullptr;
        // `own` ends as the callback's last write of the intended value, and `later` as the first
        // successful write of the same register after it. Starting `later` over at each own write
        // matters: with 120, 90, 120 the 90 overwrote nothing that counts.
        for (const Write& w : writes_) {
          if (w.address != address || w.reg != s.reg || (s.page && w.page != s.page)) continue;
          if (w.fn == "VrOnSmbusHostReady" && w.value == s.intended) own = &w, later = nullptr;
          else if (own && w.status == "EFI_SUCCESS" && !later) later = &w;
        }
        if (own && own->status != "EFI_SUCCESS") s.notLanded = "write failed (" + own->status + ")";
        else if (own && later) s.notLanded = "overwritten later" + (later->fn.empty() ? "" : " by " + later->fn);
        else if (own) s.notLanded = "written, but the register holds another value";
        else s.notLanded = stopped ? "not written: the run stopped before" : "not written";
      }
      out.push_back(std::move(s));
    };
    for (UINT8 i = 0; i < program.StepCount; i++) {
      const VR_PROGRAM_STEP& step = program.Steps[i];
      switch (step.Action) {
        // For this action the Register member holds the page number. It applies to the steps after
        // it, up to the next selection, and starts out unset for each program.
        case VrStepSelectPage: page = step.Register; break;
        case VrStepSetting: {
          SettingFact s;
          s.page = page;
          s.reg = sim::MakeDeviceModel("regulator")->CommandName(uint8_t(step.Register));
          s.field = fieldName(step.Field);
          s.fieldDigits = fieldDigits(step.Field);
          s.stored = storedValue(step.Field);
          const UINT16 autoValue = mVrAutoValues[step.SettingId];
          s.intended = VrSettingTarget(step.SettingId, UINT16(s.stored), autoValue, step.Value, loadDefaults);
          // Defaults come first because the stored value plays no part then. Once the automatic
          // value is excluded as well, a target that differs from the stored value can only come
          // from the limit rule.
          if (loadDefaults) s.rule = "built-in " + std::to_string(step.Value) + ": defaults, " + defaults;
          else if (s.stored == autoValue) s.rule = "built-in " + std::to_string(step.Value) + ": " + Hex(autoValue, 2) + " means automatic";
          else if (s.intended != s.stored) s.rule = "raised limit " + std::to_string(s.intended) + " in place of the built-in " + std::to_string(step.Value) + ": " + s.field + " is set";
          else s.rule = "the stored value";
          add(std::move(s));
          break;
        }
        case VrStepExtUpdate: {
          SettingFact s;
          s.reg = "ext " + Hex(step.Register, 4);
          s.field = fieldName(step.Field);
          s.fieldDigits = fieldDigits(step.Field);
          s.stored = storedValue(step.Field);
          s.digits = 8;
          s.intended = VrExtTarget(UINT16(s.stored), step.Value, loadDefaults);
          // Leaves the switch without adding a fact, as there is no intended value to compare.
          if (s.intended == VR_EXT_LEAVE_ALONE) break;  // read, never written
          // A stored 0 means the field is not set, so the built-in value is named as the source
          // even if it is 0 too.
          if (s.intended == s.stored && s.stored != 0) s.rule = "the stored value";
          else s.rule = "built-in " + std::to_string(step.Value) + (loadDefaults ? ": defaults, " + defaults : ": " + s.field + " is 0");
          add(std::move(s));
          break;
        }
        case VrStepControlMode: {
          const uint64_t mode = storedValue(step.Field);
          // Keeps the index inside the mode table; a mode past its end yields no facts. Without a
          // record the mode reads as 0, which selects the first entry.
          if (mode >= sizeof(mVr0ControlModes) / sizeof(mVr0ControlModes[0])) break;
          const uint64_t param = storedValue(step.Param);
          // Each mode sets two extended registers. Either one takes a constant from the table or a
          // value computed from the step's Param field, and the fact names the field that decided
          // it.
          for (const VR_EXT_ASSIGNMENT* a : {&mVr0ControlModes[mode].First, &mVr0ControlModes[mode].Second}) {
            SettingFact s;
            s.reg = "ext " + Hex(a->Address, 4);
            s.field = a->UsesControlValue ? fieldName(step.Param) : fieldName(step.Field);
            s.fieldDigits = fieldDigits(a->UsesControlValue ? step.Param : step.Field);
            s.stored = a->UsesControlValue ? param : mode;
            s.digits = 8;
            s.intended = a->UsesControlValue ? VrControlModeValue(UINT16(param)) : a->Value;
            s.rule = "control mode " + std::to_string(mode) + (a->UsesControlValue ? ", its value from " + s.field : "") +
                     " (from the record even with defaults)";
            add(std::move(s));
          }
          break;
        }
        case VrStepFixedWrite: {
          // No setup field is involved, so `field` stays empty and `stored` stays 0.
          SettingFact s;
          s.page = page;
          s.reg = sim::MakeDeviceModel("regulator")->CommandName(uint8_t(step.Register));
          s.intended = step.Value;
          s.rule = "built-in " + std::to_string(step.Value) + ", written on every boot";
          add(std::move(s));
          break;
        }
        default: break;
      }
    }
  }
  return out;
}

}  // namespace peisim
