// The same clock boot on every backend gives the same trace, event for event: entry, detection, both
// services on a consumer's record, End-of-PEI, and finally the reset a clock change asks for.
#include "ClockRig.h"

namespace sim::test {
namespace {

std::string BootTrace(const std::string& backend, bool exempt) {
  ClockRig rig(backend);
  rig.StoreSetup({{"Clock1Frequency", 10300}});
  rig.AddClockHob({0x2D, uint8_t(exempt ? 0x11 : 0x00), 0, 0, 10200});
  rig.Cmos().SetByte(kCmosClock2Policy, 0x20);
  rig.Chip().SetDivider(1, DividerForCode(9000));
  rig.Boot();
  rig.board.InstallVariablePpi();
  rig.board.DispatchModule("ClockGenPei");
  rig.board.InstallSmbusHost();
  SetupRecord setup;
  setup.Set("Clock1Frequency", 10400);
  setup.Set("Clock1Reduction", 100);
  setup.Set("Clock2Frequency", 9930);
  setup.Set("SpreadAmount", 3000);
  const Addr record = rig.PlaceRecord(setup);
  rig.ProgramSpread(record);
  rig.board.SignalEndOfPei();
  rig.ProgramFrequencies(record);
  rig.board.Finish();
  return rig.board.trace().ToJsonLines();
}

TEST(ClockBackends, GiveIdenticalTraces) {
  const std::vector<std::string> backends = Backends();
  if (backends.size() < 2) GTEST_SKIP() << "only one backend in this build";
  for (bool exempt : {true, false}) {
    const std::string reference = BootTrace(backends[0], exempt);
    EXPECT_NE(reference.find("\"ev\":\"state\""), std::string::npos);
    EXPECT_EQ(reference.find("\"ev\":\"reset\"") != std::string::npos, !exempt);
    EXPECT_EQ(reference.find("\"ev\":\"error\""), std::string::npos);
    for (size_t i = 1; i < backends.size(); i++) {
      const std::string other = BootTrace(backends[i], exempt);
      EXPECT_EQ(other, reference) << backends[i] << " against " << backends[0] << (exempt ? ", exempt" : ", reset");
    }
  }
}

}  // namespace
}  // namespace sim::test
