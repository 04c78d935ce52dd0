// The module's entry and notification flow on the standard board: what the entry point
// registers, the order of the work when the SMBus host appears, and the End-of-PEI check.
#include "PeiModulesBase/PiPei.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "Ppi/VrVoltage.h"
#include "VrBoot.h"

namespace sim::test {
namespace {

// GoogleTest builds a new fixture for each test and backend name, so faults, stored setup and
// traces from one test cannot reach another.
class ModuleFlow : public ::testing::TestWithParam<std::string> {
 protected:
  ModuleFlow() : boot(GetParam()) {}
  VrBoot boot;
};

TEST_P(ModuleFlow, EntryRegistersEndOfPeiThenSmbusHostAndTouchesNothing) {
  EXPECT_EQ(boot.Dispatch(), kSuccess);
  const auto pei = boot.rig.Events(EventKind::Pei);
  ASSERT_EQ(pei.size(), 1u);
  EXPECT_EQ(pei[0].name, "NotifyPpi");
  // Both GUIDs arrive in a single NotifyPpi call, and their order is part of the expectation:
  // End-of-PEI first, the SMBus host second.
  EXPECT_EQ(pei[0].guids(), (std::vector<GuidBytes>{BytesOf(gEfiEndOfPeiSignalPpiGuid), BytesOf(gSmbusHostPpiGuid)}));
  EXPECT_TRUE(boot.rig.Events(EventKind::Smbus).empty());
  EXPECT_TRUE(boot.rig.Events(EventKind::Io).empty());
}

TEST_P(ModuleFlow, SmbusHostPublishesTheServiceBeforeProgrammingAndEndOfPeiChecksBothRegulators) {
  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Calls(), (std::vector<std::string>{"VrConfigPeiEntryPoint", "VrOnSmbusHostReady", "VrOnEndOfPei"}));
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kSuccess);
  EXPECT_TRUE(boot.rig.board.pei.IsInstalled(BytesOf(gVrVoltagePpiGuid)));
  // The first PEI call of the callback installs VR_VOLTAGE_PPI, before any bus transfer.
  const auto& events = boot.rig.board.trace().Events();
  // The event count serves as "not found". If no install is recorded, install stays at the count
  // and cannot be less than firstTransfer, so the check fails instead of passing by accident.
  size_t install = events.size(), firstTransfer = events.size();
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == EventKind::Pei && events[i].name == "InstallPpi" && install == events.size()) install = i;
    if (events[i].kind == EventKind::Smbus && firstTransfer == events.size()) firstTransfer = i;
  }
  EXPECT_LT(install, firstTransfer);
}

TEST_P(ModuleFlow, ASecondSmbusHostRepeatsTheWorkAndWritesOnlyWhatIsUnconditional) {
  boot.StoreSetup({{"Vr0OcLimit", 600}, {"Vr0ControlMode", 2}, {"Vr1Page1Droop", 0x0100}});
  boot.Run();
  // Taken after the complete first run, so that the calls and traffic collected below belong only
  // to the second host installation.
  const size_t mark = boot.rig.Mark();
  boot.rig.board.InstallSmbusHost();
  std::vector<std::string> calls;
  for (const TraceEvent& e : boot.rig.Events(EventKind::Call, mark)) calls.push_back(e.name);
  EXPECT_EQ(calls, std::vector<std::string>{"VrOnSmbusHostReady"});
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  for (uint8_t address : {kVr0, kVr1}) {
    std::vector<std::string> writes;
    for (const std::string& line : boot.rig.Traffic(address, mark)) {
      // Reading an extended register also writes the enable and address registers, so these lines
      // do not show a changed setting. A write of MFR_EXT_DATA is not skipped and would fail the
      // comparison.
      if (line.rfind("wr MFR_EXT_ENABLE", 0) == 0 || line.rfind("wr MFR_EXT_ADDRESS", 0) == 0) continue;
      if (line.rfind("wr ", 0) == 0) writes.push_back(line);
    }
    // Vr0 stays on page 0; Vr1 starts on page 2, so its page selections write again.
    const std::vector<std::string> expected =
        address == kVr0 ? std::vector<std::string>{"wr VOUT_MAX 0x08FC"}
                        : std::vector<std::string>{"wr PAGE 0x00", "wr VOUT_MAX 0x060E", "wr PAGE 0x01",
                                                   "wr VOUT_MAX 0x07D0", "wr PAGE 0x02", "wr VOUT_MAX 0x07D0"};
    EXPECT_EQ(writes, expected) << int(address);
  }
}

TEST_P(ModuleFlow, FailedNotifyPpiIsTheEntryResultAndNoCallbackEverRuns) {
  boot.rig.board.pei.faults.push_back({"NotifyPpi", {}, 0, kOutOfResources});
  EXPECT_EQ(boot.Run(), kOutOfResources);
  EXPECT_EQ(boot.Calls(), std::vector<std::string>{"VrConfigPeiEntryPoint"});
  EXPECT_TRUE(boot.rig.Events(EventKind::Smbus).empty());
  EXPECT_FALSE(boot.rig.board.pei.IsInstalled(BytesOf(gVrVoltagePpiGuid)));
}

TEST_P(ModuleFlow, FailedInstallPpiStillProgramsBothRegulators) {
  // The callback does not stop on this status. It still returns success, and the two VOUT_MAX
  // values below show that programming reached Vr0 page 0 and the last page of Vr1.
  boot.rig.board.pei.faults.push_back({"InstallPpi", {}, 0, kOutOfResources});
  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  EXPECT_FALSE(boot.rig.board.pei.IsInstalled(BytesOf(gVrVoltagePpiGuid)));
  EXPECT_EQ(boot.rig.Regulator(kVr0).Get(0, pmbus::kVoutMax), 2300);
  EXPECT_EQ(boot.rig.Regulator(kVr1).Get(2, pmbus::kVoutMax), 2000);
}

TEST_P(ModuleFlow, SmbusHostThatCannotBeLocatedStopsEachRoutineAtItsLocate) {
  // The count of 0 makes the fault apply to each matching LocatePpi, so the overrides, the
  // programming and the End-of-PEI check all meet it. A count of 1, as in the next test, hits only
  // the first match.
  const ServiceFault never{"LocatePpi", BytesOf(gSmbusHostPpiGuid), 0, kNotFound};
  boot.rig.board.pei.faults.push_back(never);
  EXPECT_EQ(boot.Run(), kSuccess);
  // The overrides fail first (ignored), then the programming, whose status is the result.
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kNotFound);
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kNotFound);
  EXPECT_TRUE(boot.rig.board.pei.IsInstalled(BytesOf(gVrVoltagePpiGuid)));
  EXPECT_TRUE(boot.rig.Events(EventKind::Smbus).empty());
  EXPECT_TRUE(boot.rig.Events(EventKind::Io).empty());
  // The absence of these two calls shows that the routines locate the host before they ask for the
  // boot mode or read the setup variable.
  for (const TraceEvent& e : boot.rig.Events(EventKind::Pei)) {
    EXPECT_NE(e.name, "GetBootMode");
    EXPECT_NE(e.name, "GetVariable");
  }
}

TEST_P(ModuleFlow, SmbusHostMissingOnlyForTheOverridesSkipsJustThem) {
  // The overrides make the first locate of the run, so failing only that one leaves the later
  // locates for programming and for End-of-PEI working.
  boot.rig.board.pei.faults.push_back({"LocatePpi", BytesOf(gSmbusHostPpiGuid), 1, kNotFound});
  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  // One presence check for the programming, one at End-of-PEI: none for the overrides.
  const auto traffic = boot.rig.Traffic(kVr0);
  EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "rd PMBUS_REVISION 0x22"), 2);
  // Index 0 is the presence check of the programming. PAGE coming straight after it shows that no
  // override transfer slipped in between.
  EXPECT_EQ(traffic[1], "rd PAGE 0x00");
}

TEST_P(ModuleFlow, WithoutAnSmbusHostOnlyEndOfPeiRunsAndReportsTheLocateFailure) {
  // Dispatch runs the entry point alone, without a host appearing, so the End-of-PEI callback has
  // to look for the host itself and returns that failure.
  EXPECT_EQ(boot.Dispatch(), kSuccess);
  boot.rig.board.SignalEndOfPei();
  EXPECT_EQ(boot.Calls(), (std::vector<std::string>{"VrConfigPeiEntryPoint", "VrOnEndOfPei"}));
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kNotFound);
  EXPECT_FALSE(boot.rig.board.pei.IsInstalled(BytesOf(gVrVoltagePpiGuid)));
  EXPECT_TRUE(boot.rig.Events(EventKind::Smbus).empty());
}

TEST_P(ModuleFlow, EndOfPeiReportsOnlyVr1) {
  struct Case {
    const char* name;
    bool vr0, vr1;
    Status expected;
    size_t vr0Reads, vr1Reads;
  };
  // A revision of 0xFF counts as no answer and uses up three reads, while a regulator that answers
  // needs one. In Vr0Silent the 3 and 1 reads show that Vr1 is still checked after Vr0 fails, and
  // that the failure of Vr0 is dropped from the result.
  const Case cases[] = {{"BothAnswer", true, true, kSuccess, 1, 1},
                        {"Vr0Silent", false, true, kSuccess, 3, 1},
                        {"Vr1Silent", true, false, kDeviceError, 1, 3},
                        {"BothSilent", false, false, kDeviceError, 3, 3}};
  for (const Case& c : cases) {
    // Each case needs its own boot, because the revision is set before the run and the callbacks
    // are then driven from the start.
    VrBoot local(GetParam());
    if (!c.vr0) local.rig.Regulator(kVr0).SetRevision(0xFF);
    if (!c.vr1) local.rig.Regulator(kVr1).SetRevision(0xFF);
    local.Run();
    // Only the End-of-PEI transfers: no register is written there.
    size_t mark = 0;
    const auto& events = local.rig.board.trace().Events();
    // The run also contains the earlier programming traffic, which starts with presence checks of
    // its own. Moving the mark to the End-of-PEI call keeps those reads out of the counts.
    for (size_t i = 0; i < events.size(); i++)
      if (events[i].kind == EventKind::Call && events[i].name == "VrOnEndOfPei") mark = i;
    EXPECT_EQ(local.Returned("VrOnEndOfPei"), c.expected) << c.name;
    EXPECT_EQ(local.rig.Traffic(kVr0, mark).size(), c.vr0Reads) << c.name;
    EXPECT_EQ(local.rig.Traffic(kVr1, mark).size(), c.vr1Reads) << c.name;
    for (const TraceEvent& e : local.rig.Events(EventKind::Smbus, mark)) EXPECT_EQ(e.cmd, pmbus::kPmbusRevision);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ModuleFlow, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
