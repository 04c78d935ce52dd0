#include "RunChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "Bus/SmbusHost.h"
#include "Pei/ClockStateHob.h"
#include "PeiModules.h"
#include "PiGuids.h"
#include "Platform/Hex.h"

namespace sim::reliability {

namespace {

constexpr uint8_t kPmbusRevision = 0x98;
constexpr uint8_t kVr1 = 0xC6;
constexpr uint8_t kClockChip = 0xD2;
constexpr uint8_t kClock1Last = 0xE7, kClock2Last = 0xF7;
constexpr uint16_t kDelayPort = 0xEB, kPostPort = 0x80, kResetPort = 0xCF9, kCmosUpperData = 0x73, kCmosUpperIndex = 0x72;
constexpr uint32_t kControlRegister = 0xFE001048;
constexpr uint16_t kClockStateOwnedFirst = 0x1A0, kClockStateOwnedEnd = 0x1A6;  // Clock1Current..Clock1Reduced

using sim::Hex;

bool InHaltSet(uint32_t command) { return command == 0xF0 || command == 0x21 || command == 0x23; }
bool IsDividerRegister(uint32_t address, uint32_t command) {
  return address == kClockChip && ((command >= 0xE0 && command <= 0xE7) || (command >= 0xF0 && command <= 0xF7));
}
bool IsRegulatorRoutine(const std::string& name) {
  const pei::ModuleFunction* f = pei::FindModuleFunction(name.c_str());
  return f && pei::SameName(f->module, "VrConfigPei");
}

// One call into module code and the events it made itself (not those of calls nested in it), but
// for the writes to the delay port: they only take bus time, and no rule reads them.
struct Frame {
  const std::string& name;  // in the call's event
  size_t callIndex = 0;
  std::vector<const TraceEvent*> events;
  std::optional<Status> returned;
};

// Every call of the run, each when it returned; calls that never returned (the run stopped in
// them) come last and have no status.
std::vector<Frame> Frames(const Trace& trace) {
  std::vector<Frame> done;
  std::vector<Frame> open;
  done.reserve(16);
  open.reserve(8);
  const auto& events = trace.Events();
  for (size_t i = 0; i < events.size(); i++) {
    const TraceEvent& e = events[i];
    if (e.kind == EventKind::Call) {
      open.push_back(Frame{e.name, i, {}, std::nullopt});
      open.back().events.reserve(64);  // a routine's own events, the delay port's aside, are few
      continue;
    }
    if (e.kind == EventKind::Return && !open.empty()) {
      open.back().returned = e.status;
      done.push_back(std::move(open.back()));
      open.pop_back();
      continue;
    }
    if (open.empty() || (e.kind == EventKind::Io && e.addr == kDelayPort)) continue;
    open.back().events.push_back(&e);
  }
  for (auto& f : open) done.push_back(std::move(f));
  return done;
}

const TraceEvent* LastSmbus(const Frame& f) {
  for (auto it = f.events.rbegin(); it != f.events.rend(); ++it)
    if ((*it)->kind == EventKind::Smbus) return *it;
  return nullptr;
}

// The first and the last SMBus-host look-up of a frame (none: both null).
struct Locates {
  const TraceEvent* first = nullptr;
  const TraceEvent* last = nullptr;
};
Locates SmbusLocates(const Frame& f) {
  Locates out;
  for (const TraceEvent* e : f.events)
    if (e->kind == EventKind::Pei && e->name == "LocatePpi" && e->hasGuid && e->guid == guid::kSmbusHostPpi) {
      if (!out.first) out.first = e;
      out.last = e;
    }
  return out;
}

// The statuses a rule allows: none (no rule), one, or two.
class Allowed {
 public:
  Allowed() = default;
  Allowed(std::initializer_list<Status> statuses) {
    for (Status s : statuses)
      if (count_ < 2) statuses_[count_++] = s;
  }
  bool empty() const { return count_ == 0; }
  Status front() const { return statuses_[0]; }
  const Status* begin() const { return statuses_; }
  const Status* end() const { return statuses_ + count_; }

 private:
  Status statuses_[2] = {};
  size_t count_ = 0;
};

// The presence check's verdict for one regulator within a frame: a PMBUS_REVISION read that
// succeeded with a byte other than 0xFF.
bool AnsweredPresence(const Frame& f, uint8_t address) {
  for (const TraceEvent* e : f.events)
    if (e->kind == EventKind::Smbus && e->addr == address && e->cmd == kPmbusRevision && e->status == kSuccess &&
        !e->data.empty() && e->data[0] != 0xFF)
      return true;
  return false;
}

const TraceEvent* ReadOf(const Frame& f, uint8_t address, uint8_t command) {
  const TraceEvent* last = nullptr;
  for (const TraceEvent* e : f.events)
    if (e->kind == EventKind::Smbus && e->addr == address && e->cmd == command && smbus::IsRead(uint8_t(e->op)))
      last = e;
  return last;
}

bool WroteDivider(const Frame& f) {
  for (const TraceEvent* e : f.events)
    if (e->kind == EventKind::Smbus && smbus::IsWrite(uint8_t(e->op)) && IsDividerRegister(e->addr, e->cmd)) return true;
  return false;
}

// The statuses a routine may return for the traffic it made, where its rules fix them (empty: no
// rule); more than one where the trace cannot tell the cases apart (no usable clock-state HOB, or
// one that does not allow clock programming).
// A transfer through the SMBus bridge that failed before the bus: the bridge could not locate the
// standard SMBus PPI and returned that status for the transfer, which then left no SMBus event.
bool BridgeTransferFailedBeforeTheBus(const Frame& f) {
  for (const TraceEvent* e : f.events)
    if (e->kind == EventKind::Pei && e->name == "LocatePpi" && e->hasGuid && e->guid == guid::kSmbus2Ppi &&
        e->status != kSuccess)
      return true;
  return false;
}

Allowed ExpectedStatuses(const Frame& f) {
  // The traffic no longer shows every transfer's result: no rule for the call.
  if (BridgeTransferFailedBeforeTheBus(f)) return {};
  const Locates locates = SmbusLocates(f);
  auto firstLocateFailed = [&]() -> std::optional<Status> {
    if (locates.first && locates.first->status != kSuccess) return locates.first->status;
    return std::nullopt;
  };
  const pei::ModuleFunction* function = pei::FindModuleFunction(f.name.c_str());
  if (function && function->role == pei::FunctionRole::EntryPoint) {
    size_t notifies = 0;
    const TraceEvent* lastNotify = nullptr;
    for (const TraceEvent* e : f.events)
      if (e->kind == EventKind::Pei && e->name == "NotifyPpi") {
        notifies++;
        lastNotify = e;
      }
    const size_t want = pei::FindModule(function->module)->notifyCalls;
    if (notifies != want) return {};
    return {lastNotify->status};
  }
  if (f.name == "VrOnSmbusHostReady") {
    // The setup-driven programming locates the host last; its failure is the callback's result.
    if (!locates.last) return {};
    return {locates.last->status != kSuccess ? locates.last->status : kSuccess};
  }
  if (f.name == "VrOnEndOfPei") {
    if (auto s = firstLocateFailed()) return {*s};
    return {AnsweredPresence(f, kVr1) ? kSuccess : kDeviceError};
  }
  if (f.name == "SetRailVoltage") {
    if (auto s = firstLocateFailed()) return {*s};
    const TraceEvent* last = LastSmbus(f);
    if (!last) return {};
    if (last->cmd == kPmbusRevision && !AnsweredPresence(f, uint8_t(last->addr))) return {kDeviceError};
    return {last->status};  // every path ends on the transfer whose status it returns
  }
  if (f.name == "ClockOnSmbusHostReady") {
    if (auto s = firstLocateFailed()) return {*s};
    return {kSuccess};
  }
  if (f.name == "ProgramClockFrequencies" || f.name == "ClockOnEndOfPei") {
    if (auto s = firstLocateFailed()) return {*s};
    if (WroteDivider(f)) return {kSuccess};
    const uint8_t lastByte = f.name == "ProgramClockFrequencies" ? kClock2Last : kClock1Last;
    if (const TraceEvent* r = ReadOf(f, kClockChip, lastByte)) return {r->status};
    // No divider read: no usable clock-state HOB (not found), or, at End-of-PEI, a HOB that
    // does not allow clock programming (the look-up's success).
    if (f.name == "ProgramClockFrequencies") return {kNotFound};
    return {kNotFound, kSuccess};
  }
  if (f.name == "ProgramSpreadSpectrum") {
    if (auto s = firstLocateFailed()) return {*s};
    const TraceEvent* last = LastSmbus(f);
    if (!last) return {};
    return {last->status};
  }
  return {};
}

// The chip-present flag that detection writes to CMOS byte 0xCA must follow the identification read.
std::optional<std::string> CheckDetection(const Frame& f) {
  if (f.name != "ClockOnSmbusHostReady") return std::nullopt;
  const TraceEvent* id = ReadOf(f, kClockChip, 0x00);
  if (!id) return std::nullopt;
  const TraceEvent* flagWrite = nullptr;
  bool indexIsFlags = false;
  for (const TraceEvent* e : f.events) {
    if (e->kind != EventKind::Io || !e->write) continue;
    if (e->addr == kCmosUpperIndex) indexIsFlags = (e->value & 0x7F) == 0x4A;
    if (e->addr == kCmosUpperData && indexIsFlags) flagWrite = e;
  }
  if (!flagWrite) return "ClockOnSmbusHostReady read the identification but wrote no chip flag to CMOS 0xCA";
  const uint16_t value = id->data.size() >= 2 ? uint16_t(id->data[0] | id->data[1] << 8) : 0;
  const bool present = id->status == kSuccess && value != 0x0000 && value != 0xFFFF;
  if (bool(flagWrite->value & 0x08) != present)
    return std::string("ClockOnSmbusHostReady wrote CMOS 0xCA ") + Hex(flagWrite->value, 2) + " after an identification read of " +
           Hex(value, 4) + " with " + StatusName(id->status);
  return std::nullopt;
}

}  // namespace

std::string SmbusRegisterName(uint8_t address, uint8_t command) {
  return "smbus " + Hex(address, 2) + " " + Hex(command, 2);
}

std::vector<uint8_t> HobListAtBoot(Board& board) {
  return board.pei.hobs.Build(board.pei.HobListAddress(), board.pei.bootMode);
}

std::vector<uint8_t> HobListNow(Board& board) {
  std::vector<uint8_t> bytes(board.pei.HobListSize());
  if (!bytes.empty()) board.machine().Memory().Read(board.pei.HobListAddress(), bytes.data(), bytes.size());
  return bytes;
}

namespace {
// The checks below on the frames of the run, taken once for both.
std::vector<std::string> CheckEndingOf(const Trace& trace, const std::vector<Frame>& frames, StopReason stop,
                                       bool consumerMayMissPpi) {
  std::vector<std::string> problems;
  const auto& events = trace.Events();

  // Where each event was made: the routine of the innermost open call, followed as the calls open
  // and return.
  static const std::string kOutside;
  std::vector<const std::string*> open;
  open.reserve(8);
  const std::string* lastSmbusRoutine = &kOutside;
  size_t lastSmbus = SIZE_MAX, lastIoWrite = SIZE_MAX;
  for (size_t i = 0; i < events.size(); i++) {
    const TraceEvent& e = events[i];
    if (e.kind == EventKind::Call) {
      open.push_back(&e.name);
      continue;
    }
    if (e.kind == EventKind::Return) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    const std::string& routine = open.empty() ? kOutside : *open.back();
    if (e.kind == EventKind::Smbus) {
      lastSmbus = i;
      lastSmbusRoutine = &routine;
    }
    if (e.kind == EventKind::Io && e.write) lastIoWrite = i;
    if (e.kind == EventKind::Error) {
      const bool missingPpi = e.name.find("is not installed") != std::string::npos;
      if (!(consumerMayMissPpi && missingPpi)) problems.push_back("error of the run: " + e.name);
    }
    // A device error on a voltage-control command stops the regulator module at once.
    if (e.kind == EventKind::Smbus && e.status == kDeviceError && InHaltSet(e.cmd) && IsRegulatorRoutine(routine)) {
      bool haltsHere = stop == StopReason::Halt;
      for (size_t j = i + 1; j < events.size() && haltsHere; j++)
        if (events[j].kind == EventKind::Smbus || events[j].kind == EventKind::Return) haltsHere = false;
      if (!haltsHere)
        problems.push_back(routine + ": " + StatusName(e.status) + " on command " + Hex(e.cmd, 2) + " of " +
                           Hex(e.addr, 2) + " did not halt the machine");
    }
  }

  if (stop == StopReason::Halt) {
    const TraceEvent* s = lastSmbus == SIZE_MAX ? nullptr : &events[lastSmbus];
    const std::string& where = *lastSmbusRoutine;
    if (!s || s->status != kDeviceError || !InHaltSet(s->cmd) || !IsRegulatorRoutine(where))
      problems.push_back("halt without a device error on a voltage-control command of the regulator module");
    if (lastIoWrite == SIZE_MAX || events[lastIoWrite].addr != kPostPort || events[lastIoWrite].value != 0xCD ||
        (s && lastIoWrite < lastSmbus))
      problems.push_back("halt without POST code 0xCD written after the failed transfer");
  }
  if (stop == StopReason::Reset) {
    const Frame* open = nullptr;
    for (const Frame& f : frames)
      if (!f.returned && (!open || f.callIndex > open->callIndex)) open = &f;
    if (!open || open->name != "ProgramClockFrequencies") {
      problems.push_back("platform reset outside ProgramClockFrequencies");
    } else {
      if (!WroteDivider(*open)) problems.push_back("platform reset without a divider write");
      bool controlCleared = false;
      for (const TraceEvent* e : open->events)
        if (e->kind == EventKind::Mmio && e->write && e->addr == kControlRegister && (e->value & 0x00100000) == 0)
          controlCleared = true;
      if (!controlCleared) problems.push_back("platform reset before bit 20 of 0xFE001048 was cleared");
      if (lastIoWrite == SIZE_MAX || events[lastIoWrite].addr != kResetPort || events[lastIoWrite].value != 0x06)
        problems.push_back("platform reset that is not the write of 0x06 to port 0xCF9");
    }
  }
  if (stop == StopReason::None)
    for (const Frame& f : frames)
      if (!f.returned) problems.push_back(f.name + " never returned although the run went on");
  return problems;
}

std::vector<std::string> CheckStatusesOf(const std::vector<Frame>& frames) {
  std::vector<std::string> problems;
  for (const Frame& f : frames) {
    if (!f.returned) continue;
    const Allowed expected = ExpectedStatuses(f);
    if (!expected.empty()) {
      bool ok = false;
      for (Status s : expected) ok = ok || s == *f.returned;
      if (!ok)
        problems.push_back(f.name + " returned " + StatusName(*f.returned) + " where its traffic calls for " +
                           StatusName(expected.front()));
    }
    if (auto p = CheckDetection(f)) problems.push_back(*p);
  }
  return problems;
}

}  // namespace

std::vector<std::string> CheckEnding(const Trace& trace, StopReason stop, bool consumerMayMissPpi) {
  return CheckEndingOf(trace, Frames(trace), stop, consumerMayMissPpi);
}

std::vector<std::string> CheckStatuses(const Trace& trace) { return CheckStatusesOf(Frames(trace)); }

std::vector<std::string> CheckHobOwnership(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  std::vector<std::string> problems;
  if (before.size() != after.size()) {
    problems.push_back("the HOB list changed size");
    return problems;
  }
  // The clock fields of every well-formed CLOCK_STATE_HOB that a bounded walk reaches.
  std::vector<bool> owned(before.size(), false);
  size_t at = 0;
  while (at + 8 <= before.size()) {
    const uint16_t type = uint16_t(before[at] | before[at + 1] << 8);
    const uint16_t length = uint16_t(before[at + 2] | before[at + 3] << 8);
    if (type == 0xFFFF || length < 8 || at + length > before.size()) break;
    if (type == 0x0004 && length >= kClockStateMinLength &&
        std::memcmp(&before[at + 8], guid::kClockStateHob.data(), 16) == 0)
      for (size_t i = kClockStateOwnedFirst; i < kClockStateOwnedEnd; i++) owned[at + i] = true;
    at += length;
  }
  for (size_t i = 0; i < before.size(); i++)
    if (before[i] != after[i] && !owned[i]) {
      problems.push_back("HOB list byte at offset " + Hex(i, 4) + " changed from " + Hex(before[i], 2) + " to " +
                         Hex(after[i], 2) + " outside the clock fields of a CLOCK_STATE_HOB");
      break;
    }
  return problems;
}

std::vector<std::string> CheckCallerRecords(const Trace& trace) {
  // The clock services may rewrite only these fields of the caller's record.
  static const std::set<std::string> kWritable = {"Clock1Frequency", "Clock2Frequency", "ClockMode", "Clock1Reduction",
                                                  "SpreadEnable"};
  std::vector<std::string> problems;
  const TraceEvent* initial = nullptr;
  const TraceEvent* final = nullptr;
  for (const TraceEvent& e : trace.Events()) {
    if (e.kind == EventKind::Initial) initial = &e;
    if (e.kind == EventKind::State) final = &e;
  }
  if (!initial || !final || !initial->state() || !final->state()) return problems;
  const auto& before = initial->state()->records;
  const auto& after = final->state()->records;
  if (!before || !after || *before == *after) return problems;
  for (const RecordState& a : *before) {
    const RecordState* b = nullptr;
    for (const RecordState& r : *after)
      if (r.name == a.name) b = &r;
    if (!b) continue;
    const auto fieldsA = RecordFields(a.bytes), fieldsB = RecordFields(b->bytes);
    for (const auto& [field, value] : fieldsA) {
      if (kWritable.count(field)) continue;
      bool same = false;
      for (const auto& [name, v] : fieldsB)
        if (std::string_view(name) == field) same = v == value;
      if (!same) problems.push_back("record " + a.name + ": field " + field + " changed, which no clock service writes");
    }
  }
  return problems;
}

namespace {
// The boots of a run that went on past platform resets, each as a trace of its own: from its
// initial state (the boot event's state for a boot after a reset) to its final state.
std::vector<Trace> Boots(const Trace& trace) {
  std::vector<Trace> boots(1);
  for (const TraceEvent& e : trace.Events()) {
    if (e.kind == EventKind::Boot) {
      boots.emplace_back();
      TraceEvent initial = e;
      initial.kind = EventKind::Initial;
      boots.back().Add(std::move(initial));
      continue;
    }
    boots.back().Add(e);
  }
  return boots;
}

void CheckBoot(const Trace& trace, StopReason stop, bool consumerMayMissPpi, std::vector<std::string>& problems) {
  const std::vector<Frame> frames = Frames(trace);
  for (auto& p : CheckEndingOf(trace, frames, stop, consumerMayMissPpi)) problems.push_back(std::move(p));
  for (auto& p : CheckStatusesOf(frames)) problems.push_back(std::move(p));
  for (auto& p : CheckCallerRecords(trace)) problems.push_back(std::move(p));
}
}  // namespace

std::vector<std::string> CheckRun(const Board& board, const RunFacts& facts) {
  std::vector<std::string> problems;
  bool boots = false;
  for (const TraceEvent& e : board.trace().Events()) boots = boots || e.kind == EventKind::Boot;
  if (!boots) {
    CheckBoot(board.trace(), board.stopReason(), facts.consumerMayMissPpi, problems);
  } else {
    // Each boot but the last ended in the reset the run went on past. The HOB lists of those
    // boots are gone with their memory: the last one's is checked.
    const std::vector<Trace> each = Boots(board.trace());
    for (size_t i = 0; i < each.size(); i++) {
      std::vector<std::string> found;
      CheckBoot(each[i], i + 1 < each.size() ? StopReason::Reset : board.stopReason(), facts.consumerMayMissPpi, found);
      for (auto& p : found) problems.push_back("boot " + std::to_string(i + 1) + ": " + p);
    }
  }
  for (auto& p : CheckHobOwnership(facts.hobBefore, facts.hobAfter)) problems.push_back(std::move(p));
  return problems;
}

std::set<std::string> WrittenRegisters(const Trace& trace) {
  // Named once each: a run writes the same few registers over and over (the delay port), so the
  // registers seen are kept as numbers, the last one first.
  std::vector<uint64_t> seen;
  uint64_t last = ~uint64_t(0);
  std::set<std::string> out;
  for (const TraceEvent& e : trace.Events()) {
    int kind = -1;
    if (e.kind == EventKind::Smbus && smbus::IsWrite(uint8_t(e.op))) kind = 0;
    else if (e.kind == EventKind::Io && e.write) kind = 1;
    else if (e.kind == EventKind::Mmio && e.write) kind = 2;
    if (kind < 0) continue;
    const uint64_t key = uint64_t(kind) << 62 | uint64_t(e.addr) << 8 | (kind == 0 ? e.cmd & 0xFF : 0);
    const bool known = key == last || std::find(seen.begin(), seen.end(), key) != seen.end();
    last = key;
    if (known) continue;
    seen.push_back(key);
    if (kind == 0) out.insert(SmbusRegisterName(uint8_t(e.addr), uint8_t(e.cmd)));
    if (kind == 1) out.insert("io " + Hex(e.addr, 4));
    if (kind == 2) out.insert("mmio " + Hex(e.addr, 8));
  }
  return out;
}

}  // namespace sim::reliability
