#include "StandardScenarios.h"

#include <cstring>

#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Io/RtcCmos.h"
#include "Platform/Pei/ClockStateHob.h"
#include "Platform/Pei/SetupRecord.h"

namespace sim {

namespace {
// Copies the GUID's 16 bytes as they lie in memory, without reordering its fields.
GuidBytes SetupGuid() {
  GuidBytes g;
  std::memcpy(g.data(), &gSetupVariableGuid, 16);
  return g;
}

// Starts from a default record, so a field not named here keeps its default value.
SetupRecord Record(const std::vector<std::pair<const char*, uint32_t>>& fields) {
  SetupRecord r;
  for (const auto& [name, value] : fields) r.Set(name, value);
  return r;
}

// A record with a user value in each regulator field and clock targets one step off nominal.
SetupRecord UserRecord() {
  return Record({{"Vr0Droop", 0},
                 {"Vr0ControlMode", 1},
                 {"Vr0ControlValue", 1000},
                 {"Vr0RegEA3C", 0x0123},
                 {"Vr0OcLimit", 600},
                 {"Vr0SwitchFrequency", 800},
                 {"Vr0OtLimit", 100},
                 {"Vr0RegE422", 0x2A},
                 {"Vr1Droop", 0xF0},
                 {"Vr1RegEA43", 0x0200},
                 {"Vr1OcLimit", 700},
                 {"Vr1SwitchFrequency", 0x0400},
                 {"Vr1OtLimit", 0x5A},
                 {"Vr1Page1Droop", 0x0100},
                 {"Clock1Frequency", 10100},
                 {"Clock2Frequency", 10000},
                 {"SpreadEnable", 1},
                 {"SpreadAmount", 0x0020}});
}

void StoreSetup(Board& b, const SetupRecord& r) { b.pei.variables.Set(u"Setup", SetupGuid(), r.Bytes()); }

void VrBoard(Board& b) {
  AddStandardPorts(b);
  AddStandardRegulators(b);
}

void ClockBoard(Board& b) {
  AddStandardPorts(b);
  AddStandardClockPlatform(b);
  b.ports.Get<RtcCmos>()->SetByte(0xC2, 0x20);  // clock 2 may move
  // ProgramClockFrequencies needs a usable clock-state HOB: without one it returns not found
  // before it reads a divider.
  AddClockStateHob(b.pei.hobs, {0x2D, 0x00, 0, 0, 0});
}

// The regulator module's whole boot: variables, dispatch, the SMBus host appearing, End-of-PEI.
void VrWholeBoot(Board& b) {
  // The host comes after the dispatch, so the module's SMBus work runs from its notification
  // callback rather than from the entry point.
  b.InstallVariablePpi();
  b.DispatchModule("VrConfigPei");
  b.InstallSmbusHost();
  b.SignalEndOfPei();
}

std::vector<StandardScenario> Build() {
  std::vector<StandardScenario> s;
  s.push_back({"VrConfigPei boot with a stored Setup",
               {"VrConfigPei"},
               [](Board& b) {
                 VrBoard(b);
                 StoreSetup(b, UserRecord());
               },
               VrWholeBoot,
               true});
  s.push_back({"VrConfigPei boot without Setup",
               {"VrConfigPei"},
               [](Board& b) { VrBoard(b); },
               VrWholeBoot,
               true});
  s.push_back({"SetRailVoltage absolute, then offset",
               {"VrConfigPei"},
               [](Board& b) { VrBoard(b); },
               [](Board& b) {
                 b.InstallSmbusHost();
                 // No module is dispatched in this scenario, so the PPI is installed straight from
                 // the module's descriptor before the service is called.
                 b.InstallModulePpi("VrConfigPei", "mVrVoltagePpiDescriptor");
                 b.CallSetRailVoltage(0xC0, 0, 0x0100, 0, 0);
                 b.CallSetRailVoltage(0xC6, 1, 0, 2, 0x0010);
               }});
  s.push_back({"ClockGenPei boot with spread spectrum and End-of-PEI",
               {"ClockGenPei"},
               [](Board& b) {
                 ClockBoard(b);
                 StoreSetup(b, UserRecord());
               },
               [](Board& b) {
                 b.InstallVariablePpi();
                 b.DispatchModule("ClockGenPei");
                 b.InstallSmbusHost();
                 const SetupRecord r = UserRecord();
                 // The service gets a copy of the record in the machine's memory, apart from the
                 // stored Setup variable; both come from UserRecord and start out equal.
                 b.CallClockService(1, b.machine().Memory().AllocateCopy(r.Bytes().data(), r.Bytes().size()),
                                    "ProgramSpreadSpectrum");
                 b.SignalEndOfPei();
               },
               true});
  s.push_back({"ProgramClockFrequencies with a change and the reset",
               {"ClockGenPei"},
               [](Board& b) { ClockBoard(b); },
               [](Board& b) {
                 b.InstallVariablePpi();
                 b.DispatchModule("ClockGenPei");
                 b.InstallSmbusHost();
                 // No Setup variable is stored in this scenario; the clock targets reach the
                 // service only through this record.
                 const SetupRecord r = UserRecord();
                 b.CallClockService(0, b.machine().Memory().AllocateCopy(r.Bytes().data(), r.Bytes().size()),
                                    "ProgramClockFrequencies");
               }});
  return s;
}
}  // namespace

const std::vector<StandardScenario>& StandardScenarios() {
  // Never changed after it is built, so the pointers FindStandardScenario hands out stay valid for
  // the rest of the program.
  static const std::vector<StandardScenario> scenarios = Build();
  return scenarios;
}

// The name must match exactly; an unknown one gives null, which the caller has to check.
const StandardScenario* FindStandardScenario(const std::string& name) {
  for (const StandardScenario& s : StandardScenarios())
    if (s.name == name) return &s;
  return nullptr;
}

// The board must be fresh because configure adds its devices to whatever is already there. Boot
// has to come before run, whose steps use the board's machine.
void RunStandardScenario(const StandardScenario& scenario, Board& board, Machine& machine) {
  scenario.configure(board);
  board.Boot(machine);
  scenario.run(board);
  board.Finish();
}

}  // namespace sim
