#include "ScenarioRunner.h"

#include <cstdio>

#include "DeviceModels.h"
#include "Io/ClockChangePort.h"
#include "Io/PlatformControlRegister.h"
#include "Io/RtcCmos.h"
#include "KnownGuids.h"
#include "Pei/SetupRecord.h"

namespace sim {

namespace {

// The fields of a SETUP_DATA image by name (those that fit in it).
nlohmann::ordered_json RecordFields(const std::vector<uint8_t>& bytes) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  const SetupRecord record(bytes);
  for (const auto& f : SetupFields())
    if (auto v = record.Get(f.name)) j[f.name] = *v;
  return j;
}

void TraceAction(Board& board, const std::string& what, const nlohmann::ordered_json& args) {
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = what;
  e.args = args.dump();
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

// The last event: how the run ended ("end", with the halt's POST code, the reset's value or the
// error's message) and, when the scenario says how it should end, whether it did ("met").
void TraceOutcome(const Scenario& s, Board& board) {
  nlohmann::ordered_json j;
  j["ev"] = "outcome";
  j["end"] = EndName(board.stopReason());
  for (auto it = board.trace().Events().rbegin(); it != board.trace().Events().rend(); ++it) {
    const TraceEvent& e = *it;
    if (board.stopReason() == StopReason::Halt && e.kind == EventKind::Halt) j["post"] = e.value;
    else if (board.stopReason() == StopReason::Reset && e.kind == EventKind::Reset) j["value"] = e.value;
    else if (board.stopReason() == StopReason::Error && e.kind == EventKind::Error) j["message"] = e.name;
    else continue;
    break;
  }
  if (!s.expect.empty()) {
    j["expect"] = s.expect;
    j["met"] = s.expect == j["end"].get<std::string>();
  }
  TraceEvent e;
  e.kind = EventKind::Outcome;
  e.detail = j.dump();
  board.trace().Add(std::move(e));
}

}  // namespace

void ApplyScenario(const Scenario& s, Board& board) {
  AddStandardPorts(board);
  AddStandardClockPlatform(board);
  for (const auto& d : StandardDevices()) board.smbus.Detach(d.address);  // the scenario says what is there
  for (const auto& [address, make] : s.devices) board.smbus.Attach(address, make());
  for (const auto& [port, value] : s.ports)
    if (auto* p = board.ports.Get<ClockChangePort>(); p && port == ClockChangePort::kPort) p->SetValue(value);
  for (const auto& [address, value] : s.mmio) {
    auto it = board.mmio.find(address);
    if (auto* r = it == board.mmio.end() ? nullptr : dynamic_cast<PlatformControlRegister*>(it->second.get())) r->SetValue(value);
  }
  if (auto* cmos = board.ports.Get<RtcCmos>())
    for (const auto& [index, value] : s.cmos) cmos->SetByte(index, value);
  board.pei.bootMode = s.bootMode;
  if (s.setupVariable) {
    board.pei.variables.Set(u"Setup", *GuidFromNameOrText("SETUP_VARIABLE"), *s.setupVariable, s.setupAttributes);
  }
  for (const auto& h : s.hobs) board.pei.hobs.AddRaw(h);
  board.pei.hobs.OmitEnd(!s.hobListEnd);
  for (const auto& f : s.smbusFaults) board.smbus.Faults().Add(f);
  board.pei.faults = s.serviceFaults;
  board.interruptsEnabled = s.interruptsEnabled;
  board.resetEndsRun = s.resetEndsRun;
  // The boot mode and the stored "Setup" (its size and the fields the modules use).
  board.snapshotHooks.push_back([&board](nlohmann::ordered_json& j) {
    j["bootMode"] = board.pei.bootMode;
    const StoredVariable* v = board.pei.variables.Find(u"Setup", *GuidFromNameOrText("SETUP_VARIABLE"));
    if (!v) {
      j["setup"] = "absent";
      return;
    }
    nlohmann::ordered_json setup;
    setup["size"] = v->data.size();
    setup["fields"] = RecordFields(v->data);
    j["setup"] = setup;
  });
}

void RunScenario(const Scenario& s, Board& board, Machine& machine) {
  ApplyScenario(s, board);
  board.Boot(machine);

  // The callers' records live in guest memory, where the clock services read and rewrite them.
  struct Placed {
    std::string name;
    Addr address;
    size_t size;
  };
  std::vector<Placed> placed;
  std::map<std::string, Addr> records;
  GuestMemory& mem = machine.Memory();
  for (const auto& r : s.records) {
    records[r.name] = mem.AllocateCopy(r.bytes.data(), r.bytes.size());
    placed.push_back({r.name, records[r.name], r.bytes.size()});
  }
  if (!placed.empty()) {
    board.snapshotHooks.push_back([&board, placed](nlohmann::ordered_json& j) {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto& r : placed) {
        std::vector<uint8_t> bytes(r.size);
        board.machine().Memory().Read(r.address, bytes.data(), bytes.size());
        out[r.name] = RecordFields(bytes);
      }
      j["records"] = out;
    });
  }
  nlohmann::ordered_json about;
  about["scenario"]["description"] = s.description;
  about["scenario"]["expect"] = s.expect;
  board.RecordInitialState(about);

  using K = ScenarioAction::Kind;
  for (const ScenarioAction& a : s.actions) {
    if (board.Stopped()) break;
    switch (a.kind) {
      case K::InstallVariablePpi: board.InstallVariablePpi(); break;
      case K::InstallSmbusHost: board.InstallSmbusHost(); break;
      case K::SignalEndOfPei: board.SignalEndOfPei(); break;
      case K::DispatchModule: board.DispatchModule(a.module); break;
      case K::SetRailVoltage: {
        nlohmann::ordered_json args;
        args["SlaveAddress"] = a.slaveAddress;
        args["Page"] = a.page;
        args["VoutCommand"] = a.voutCommand;
        args["OffsetMode"] = a.offsetMode;
        args["Offset"] = a.offset;
        TraceAction(board, "SetRailVoltage", args);
        board.CallSetRailVoltage(a.slaveAddress, a.page, a.voutCommand, a.offsetMode, a.offset);
        break;
      }
      case K::ProgramClockFrequencies:
      case K::ProgramSpreadSpectrum: {
        const bool frequencies = a.kind == K::ProgramClockFrequencies;
        const char* name = frequencies ? "ProgramClockFrequencies" : "ProgramSpreadSpectrum";
        nlohmann::ordered_json args;
        args["record"] = a.record;
        TraceAction(board, name, args);
        board.CallClockService(frequencies ? 0 : 1, records.at(a.record), name);
        break;
      }
    }
  }
  board.Finish();
  TraceOutcome(s, board);
}

}  // namespace sim
