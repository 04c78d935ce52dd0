// The divider arithmetic as each backend's build of the module computes it (the image with its own
// 64-bit runtime routines), reached through ProgramClockFrequencies: every code from 1954 to 65535
// is converted to a divider (the divider written) and back (the code recorded in the HOB).
#include "ClockRig.h"

namespace sim::test {
namespace {

constexpr uint32_t kMinCode = 1954;  // the lowest code whose divider integer part fits in 9 bits

class DividerRoundTrip : public ::testing::TestWithParam<std::string> {
 protected:
  DividerRoundTrip() : rig(GetParam()) {
    rig.Cmos().SetByte(kCmosClock2Policy, 0x20);
    rig.AddClockHob({0x2D, 0x11, 0, 0, 0});  // exempt: no reset
  }
  void SetCodes(Addr record, uint16_t clock1, uint16_t clock2, uint8_t mode) {
    GuestMemory& mem = rig.machine().Memory();
    mem.Write16(record + 0x1328, clock1);
    mem.Write16(record + 0x132A, clock2);
    mem.Write8(record + 0x132C, mode);
  }
  ClockRig rig;
};

TEST_P(DividerRoundTrip, DividerToCodeForEveryCode) {
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(SetupRecord());
  unsigned failures = 0;
  // ClockMode 2: the service only reads both dividers and records their codes.
  for (uint32_t code = kMinCode; code < 0xFFFF; code += 2) {
    const uint16_t other = uint16_t(code + 1);  // the codes go pairwise up to 65534, 65535
    rig.Chip().SetDivider(1, DividerForCode(uint16_t(code)));
    rig.Chip().SetDivider(2, DividerForCode(other));
    SetCodes(record, 10000, 10000, 2);
    rig.board.trace().Clear();
    ASSERT_EQ(rig.ProgramFrequencies(record), kSuccess);
    const ClockStateFields hob = rig.ClockHob();
    if ((hob.clock1Current != code || hob.clock2Current != other) && failures++ < 5)
      ADD_FAILURE() << "codes " << code << ", " << other << " read back as " << hob.clock1Current << ", "
                    << hob.clock2Current;
  }
  EXPECT_EQ(failures, 0u);
}

TEST_P(DividerRoundTrip, CodeToDividerForEveryCode) {
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(SetupRecord());
  unsigned failures = 0;
  // Clock 1 is written in one step; clock 2, one code below its target, ramps in one step to it.
  for (uint32_t code = kMinCode; code < 0xFFFF; code += 2) {
    const uint16_t other = uint16_t(code + 1);
    rig.Chip().SetDivider(1, 0x64);
    rig.Chip().SetDivider(2, DividerForCode(uint16_t(other - 1)));
    SetCodes(record, uint16_t(code), other, 0);
    rig.board.trace().Clear();
    ASSERT_EQ(rig.ProgramFrequencies(record), kSuccess);
    const auto writes = rig.DividerWrites();
    const std::vector<DividerWrite> expected =
        code == 10000 ? Writes(2, {other}) : Writes(1, {uint16_t(code)}) + Writes(2, {other});
    if (writes != expected && failures++ < 5) ADD_FAILURE() << "codes " << code << ", " << other;
  }
  EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DividerRoundTrip, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
