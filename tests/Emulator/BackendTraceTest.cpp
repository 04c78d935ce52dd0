// The same scenario on the host build and on the images gives the same trace, line for line: the
// rail voltage service's calls (each path, failures, the halt) and the standard scenarios the cost
// report measures. Each scenario is named once and run on both backends.
#include <functional>
#include <sstream>

#include "Platform/Bus/FaultPlan.h"
#include "Report/StandardScenarios.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

constexpr uint8_t kVr0 = 0xC0, kVr1 = 0xC6;

// Two hooks, because the PPI the calls need is installed only between them. Each runs once per
// backend on a fresh board, so neither may rely on state from an earlier run.
struct RailScenario {
  const char* name;
  std::function<void(Board&)> configure;  // before the boot
  std::function<void(Board&)> calls;      // after VR_VOLTAGE_PPI is installed
};

// Dereferences the lookup without a check, so the address must belong to a regulator still
// attached to the bus.
VoltageRegulator& Vr(Board& b, uint8_t address) { return *b.smbus.Get<VoltageRegulator>(address); }
void Nothing(Board&) {}

const RailScenario kRailScenarios[] = {
    {"AbsoluteOverAnOffset",
     [](Board& b) {
       Vr(b, kVr0).Set(0, vr::kMfrVoutSelect, 0x0010);
       Vr(b, kVr0).Set(0, pmbus::kVoutCalOffset, 0x0020);
     },
     [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0); }},
    {"NegativeOffsetOnPageOneOfVr1", Nothing, [](Board& b) { b.CallSetRailVoltage(kVr1, 1, 0, 2, 0x0010); }},
    {"NeitherGivenClearsBoth",
     [](Board& b) { Vr(b, kVr0).Set(0, vr::kMfrVoutSelect, 0x0031); },
     [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0, 0, 0); }},
    {"SeveralCallsInARow",
     Nothing,
     [](Board& b) {
       // The repeat starts from the registers the first call left, and the third call then gives
       // an offset with no voltage, so the trace also covers what carries over between calls.
       b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0);
       b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0);
       b.CallSetRailVoltage(kVr0, 0, 0, 1, 0x0008);
     }},
    {"AbsentRegulator", [](Board& b) { b.smbus.Detach(kVr0); }, [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0); }},
    {"TimeoutOnTheVoltageWrite",
     [](Board& b) { b.smbus.Faults().Add({kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kTimeout}); },
     [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0); }},
    {"DeviceErrorOnTheVoltageWriteHalts",
     [](Board& b) { b.smbus.Faults().Add({kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kDeviceError}); },
     [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0); }},
    {"LocateOfTheSmbusHostFails",
     [](Board& b) { b.pei.faults.push_back({"LocatePpi", std::nullopt, 1, kNotFound}); },
     [](Board& b) { b.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0); }},
};

// The regulators must be attached before configure runs, since it presets their registers,
// detaches one or adds bus faults.
std::string RailTrace(const RailScenario& s, const std::string& backend) {
  Rig rig(backend);
  AddStandardRegulators(rig.board);
  s.configure(rig.board);
  rig.Boot();
  rig.board.InstallSmbusHost();
  rig.board.InstallModulePpi("VrConfigPei", "mVrVoltagePpiDescriptor");
  s.calls(rig.board);
  rig.board.Finish();
  return rig.board.trace().ToJsonLines();
}

std::string StandardTrace(const StandardScenario& s, const std::string& backend) {
  // Locals are destroyed in reverse order, so the board outlives the machine that ran on it.
  Board board;
  std::unique_ptr<Machine> machine = MakeMachine(backend);
  RunStandardScenario(s, board, *machine);
  return board.trace().ToJsonLines();
}

// Empty if equal, else the first line that differs on each side.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; line++) {
    // Both sides are read on every turn, so the line numbers stay in step even when one trace ends
    // early.
    const bool ha = bool(std::getline(sa, la)), hb = bool(std::getline(sb, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(line) + ":\n  host:  " + (ha ? la : "<end>") + "\n  image: " + (hb ? lb : "<end>");
  }
}

class BackendTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the image backend is not asked for.
    if (Backends().size() < 2) GTEST_SKIP() << "this build has only the host backend";
  }
};

TEST_F(BackendTraces, TheRailVoltageServiceTracesTheSameOnBothBackends) {
  for (const RailScenario& s : kRailScenarios) {
    const std::string host = RailTrace(s, "host");
    // Two empty traces would compare equal, so the host trace must first show a state event.
    EXPECT_NE(host.find("\"ev\":\"state\""), std::string::npos) << s.name;
    EXPECT_EQ(FirstDifference(host, RailTrace(s, "image")), "") << s.name;
  }
}

TEST_F(BackendTraces, TheStandardScenariosTraceTheSameOnBothBackends) {
  for (const StandardScenario& s : StandardScenarios()) {
    const std::string host = StandardTrace(s, "host");
    // An error that both backends trace alike would pass the comparison, so the host run must have
    // none.
    EXPECT_EQ(host.find("\"ev\":\"error\""), std::string::npos) << s.name << "\n" << host;
    EXPECT_EQ(FirstDifference(host, StandardTrace(s, "image")), "") << s.name;
  }
}

}  // namespace
}  // namespace sim::test
