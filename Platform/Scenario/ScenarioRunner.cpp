#include "ScenarioRunner.h"

#include <cstdio>

#include "DeviceModels.h"
#include "Io/ClockChangePort.h"
#include "Io/PlatformControlRegister.h"
#include "Io/RtcCmos.h"
#include "JsonWriter.h"
#include "KnownGuids.h"
#include "Pei/SetupRecord.h"

namespace sim {

namespace {

// `args` must already be JSON text, because Trace::AppendJson writes it raw for an action. Empty
// strings are not stored, so their keys are left out of the output.
void TraceAction(Board& board, const std::string& what, std::string args, const std::string& detail = {}) {
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = what;
  if (!detail.empty()) e.More().detail = detail;
  if (!args.empty()) e.More().args = std::move(args);
  board.trace().Add(std::move(e));
}

const char* EndName(StopReason r) {
  switch (r) {
    case StopReason::None: return "completed";
    case StopReason::Halt: return "halt";
    case StopReason::Reset: return "reset";
    case StopReason::Error: return "error";
  }
  return "error";
}

// The last event: how the run ended (with the halt's POST code, the reset's value or the error's
// message), what the scenario expects, and how many boots the run made.
void TraceOutcome(const Scenario& s, Board& board, unsigned boots) {
  TraceEvent o;
  o.kind = EventKind::Outcome;
  o.name = EndName(board.stopReason());
  if (boots > 1) o.cmd = boots;
  // The event that ended the run (the last of its kind); a run that completed has none.
  const bool stopped = board.stopReason() != StopReason::None;
  for (auto it = board.trace().Events().rbegin(); stopped && it != board.trace().Events().rend(); ++it) {
    const TraceEvent& e = *it;
    const bool match = (board.stopReason() == StopReason::Halt && e.kind == EventKind::Halt) ||
                       (board.stopReason() == StopReason::Reset && e.kind == EventKind::Reset) ||
                       (board.stopReason() == StopReason::Error && e.kind == EventKind::Error);
    if (!match) continue;
    if (e.kind == EventKind::Error) {
      o.More().args = e.name;
    } else {
      o.hasValue = true;
      o.value = e.value;
    }
    break;
  }
  if (!s.expect.empty()) o.More().detail = s.expect;
  board.trace().Add(std::move(o));
}

// One step of the scenario. A consumer's notification (OnInstall) keeps its steps and the records
// for when the PPI is installed, which may be long after this step, inside module code.
void Perform(const ScenarioAction& a, Board& board, const std::map<std::string, Addr>& records) {
  using K = ScenarioAction::Kind;
  switch (a.kind) {
    case K::InstallVariablePpi: board.InstallVariablePpi(); break;
    case K::InstallSmbusHost: board.InstallSmbusHost(); break;
    case K::InstallSmbus2: board.InstallSmbus2(); break;
    case K::SignalEndOfPei: board.SignalEndOfPei(); break;
    case K::DispatchModule:
    case K::DispatchConsumer: board.DispatchModule(a.module); break;
    case K::SetRailVoltage: {
      std::string args;
      JsonWriter(args)
          .BeginObject()
          .Key("SlaveAddress").Number(a.slaveAddress)
          .Key("Page").Number(a.page)
          .Key("VoutCommand").Number(a.voutCommand)
          .Key("OffsetMode").Number(a.offsetMode)
          .Key("Offset").Number(a.offset)
          .EndObject();
      TraceAction(board, "SetRailVoltage", std::move(args));
      board.CallSetRailVoltage(a.slaveAddress, a.page, a.voutCommand, a.offsetMode, a.offset);
      break;
    }
    case K::ProgramClockFrequencies:
    case K::ProgramSpreadSpectrum: {
      const bool frequencies = a.kind == K::ProgramClockFrequencies;
      const char* name = frequencies ? "ProgramClockFrequencies" : "ProgramSpreadSpectrum";
      std::string args;
      JsonWriter(args).BeginObject().Key("record").String(a.record).EndObject();
      TraceAction(board, name, std::move(args));
      board.CallClockService(frequencies ? 0 : 1, records.at(a.record), name);
      break;
    }
    case K::OnInstall: {
      const std::string ppi = GuidName(a.ppi);
      std::string args;
      JsonWriter(args).BeginObject().Key("actions").Number(a.actions.size()).EndObject();
      TraceAction(board, "OnInstall", std::move(args), ppi);
      board.pei.NotifyScenario(a.ppi, [&board, a, records, ppi]() {
        TraceAction(board, "Notified", {}, ppi);
        for (const ScenarioAction& nested : a.actions) {
          if (board.Stopped()) break;
          Perform(nested, board, records);
        }
      });
      break;
    }
  }
}

// What each boot sets up again after a platform reset: the presets of the clock-change control
// register and the platform control register, the boot mode, the HOB list the platform builds, the
// interrupt flag.
void PrepareBoot(const Scenario& s, Board& board) {
  for (const auto& [port, value] : s.ports)
    if (auto* p = board.ports.Get<ClockChangePort>(); p && port == ClockChangePort::kPort) p->SetValue(value);
  for (const auto& [address, value] : s.mmio) {
    auto it = board.mmio.find(address);
    if (auto* r = it == board.mmio.end() ? nullptr : dynamic_cast<PlatformControlRegister*>(it->second.get())) r->SetValue(value);
  }
  board.pei.bootMode = s.bootMode;
  for (const auto& h : s.hobs) board.pei.hobs.AddRaw(h);
  board.pei.hobs.OmitEnd(!s.hobListEnd);
  board.interruptsEnabled = s.interruptsEnabled;
}

// The callers' records, laid in the boot's guest memory, where the clock services read and rewrite
// them.
struct PlacedRecord {
  std::string name;
  Addr address;
  size_t size;
};
std::map<std::string, Addr> PlaceRecords(const Scenario& s, Machine& machine, std::vector<PlacedRecord>& placed) {
  std::map<std::string, Addr> records;
  placed.clear();
  GuestMemory& mem = machine.Memory();
  for (const auto& r : s.records) {
    records[r.name] = mem.AllocateCopy(r.bytes.data(), r.bytes.size());
    placed.push_back({r.name, records[r.name], r.bytes.size()});
  }
  return records;
}

}  // namespace

void ApplyScenario(const Scenario& s, Board& board) {
  AddStandardPorts(board);
  AddStandardClockPlatform(board);
  for (const auto& d : StandardDevices()) board.smbus.Detach(d.address);  // the scenario says what is there
  for (const auto& [address, make] : s.devices) board.smbus.Attach(address, make());
  for (uint16_t port : s.undecodedPorts)
    if (auto* p = board.ports.Get<ClockChangePort>(); p && port == ClockChangePort::kPort) p->SetUndecoded();
  if (auto* cmos = board.ports.Get<RtcCmos>())
    for (const auto& [index, value] : s.cmos) cmos->SetByte(index, value);
  if (s.setupVariable) {
    board.pei.variables.Set(u"Setup", *GuidFromNameOrText("SETUP_VARIABLE"), *s.setupVariable, s.setupAttributes);
  }
  for (const auto& f : s.smbusFaults) board.smbus.Faults().Add(f);
  board.pei.faults = s.serviceFaults;
  board.resetEndsRun = s.resetEndsRun;
  PrepareBoot(s, board);
  // The boot mode and the stored "Setup" (its size and the fields the modules use).
  const GuidBytes setupGuid = *GuidFromNameOrText("SETUP_VARIABLE");
  board.snapshotHooks.push_back([&board, setupGuid, last = std::shared_ptr<const std::vector<uint8_t>>()](
                                     BoardState& state) mutable {
    BoardState::ScenarioSide& side = state.scenario.emplace();
    side.bootMode = board.pei.bootMode;
    if (const StoredVariable* v = board.pei.variables.Find(u"Setup", setupGuid)) {
      // The initial and the final state share one copy while the stored bytes stay the same.
      if (!last || *last != v->data) last = std::make_shared<const std::vector<uint8_t>>(v->data);
      side.setup = last;
    }
  });
}

void RunScenario(const Scenario& s, Board& board, Machine& machine) {
  ApplyScenario(s, board);
  board.Boot(machine);
  // The records of the boot that runs, for the state events.
  auto placed = std::make_shared<std::vector<PlacedRecord>>();
  std::map<std::string, Addr> records = PlaceRecords(s, machine, *placed);
  if (!placed->empty()) {
    board.snapshotHooks.push_back([&board, placed](BoardState& state) {
      std::vector<RecordState>& out = state.records.emplace();
      out.reserve(placed->size());
      for (const auto& r : *placed) {
        out.push_back({r.name, std::vector<uint8_t>(r.size)});
        board.machine().Memory().Read(r.address, out.back().bytes.data(), r.size);
      }
    });
  }
  board.RecordInitialState(RunAbout{s.description, s.expect, s.checks, s.dataFormats});

  unsigned boot = 1;
  for (;;) {
    for (const ScenarioAction& a : s.actions) {
      if (board.Stopped()) break;
      Perform(a, board, records);
    }
    if (board.stopReason() != StopReason::Reset || boot > s.bootsAfterReset) break;
    // The reset starts the next boot: the state this one ends with, then the same boot again on
    // what the reset kept.
    board.Finish();
    Machine& next = board.PlatformReset();
    PrepareBoot(s, board);
    board.Boot(next);
    records = PlaceRecords(s, next, *placed);
    board.RecordBootStart(++boot);
  }
  board.Finish();
  TraceOutcome(s, board, boot);
}

}  // namespace sim
