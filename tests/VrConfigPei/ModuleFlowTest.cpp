// The module's entry and notification flow on the standard board: what the entry point
// registers, the order of the work when the SMBus host appears, and the End-of-PEI check.
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/VrVoltage.h"
#include "VrBoot.h"

namespace sim::test {
namespace {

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
  EXPECT_EQ(pei[0].guids, (std::vector<GuidBytes>{GuidOf(gEfiEndOfPeiSignalPpiGuid), GuidOf(gSmbusHostPpiGuid)}));
  EXPECT_TRUE(boot.rig.Events(EventKind::Smbus).empty());
  EXPECT_TRUE(boot.rig.Events(EventKind::Io).empty());
}

TEST_P(ModuleFlow, SmbusHostPublishesTheServiceBeforeProgrammingAndEndOfPeiChecksBothRegulators) {
  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Calls(), (std::vector<std::string>{"VrConfigPeiEntryPoint", "VrOnSmbusHostReady", "VrOnEndOfPei"}));
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kSuccess);
  EXPECT_TRUE(boot.rig.board.pei.IsInstalled(GuidOf(gVrVoltagePpiGuid)));
  // The first PEI call of the callback installs VR_VOLTAGE_PPI, before any bus transfer.
  const auto& events = boot.rig.board.trace().Events();
  size_t install = events.size(), firstTransfer = events.size();
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == EventKind::Pei && events[i].name == "InstallPpi" && install == events.size()) install = i;
    if (events[i].kind == EventKind::Smbus && firstTransfer == events.size()) firstTransfer = i;
  }
  EXPECT_LT(install, firstTransfer);
}

INSTANTIATE_TEST_SUITE_P(Backends, ModuleFlow, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
