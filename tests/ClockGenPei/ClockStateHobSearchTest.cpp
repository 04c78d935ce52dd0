// Finding the CLOCK_STATE_HOB: the HOB lists a producer might leave, and what the frequency service
// makes of them. The service runs with ClockMode 2, so the HOB it found is the one whose
// Clock1Current and Clock2Current now read 10000.
#include "Support/BackendCases.h"
#include "ClockGenPei/ClockState.h"
#include "ClockRig.h"

namespace sim::test {
namespace {

// Differs from 10000 (0x2710) in both bytes, so an update of a clock field shows up in the
// bytewise list comparison too.
constexpr uint16_t kUntouched = 0x1111;

// Writes type and length in little-endian order into the first four bytes and leaves the rest
// zero. The length is independent of the real size, so a case can make a header lie about its HOB;
// size must be at least 4.
std::vector<uint8_t> RawHob(uint16_t type, uint16_t length, size_t size) {
  std::vector<uint8_t> b(size, 0);
  b[0] = uint8_t(type), b[1] = uint8_t(type >> 8), b[2] = uint8_t(length), b[3] = uint8_t(length >> 8);
  return b;
}

// Flips one bit in the last byte of the name, so a comparison that stops short of all 16 bytes
// would wrongly accept it.
GuidBytes NearMiss() {
  GuidBytes g = guid::kClockStateHob;
  g[15] ^= 0x01;
  return g;
}

struct HobListCase {
  const char* name;
  std::function<void(HobListBuilder&)> build;
  int found;  // index among the well-formed CLOCK_STATE_HOBs that receives the update; -1: none
};

const ClockStateFields kFields{0x2D, 0x00, kUntouched, kUntouched, 0};

// In the cases that end the walk early, a good clock-state HOB usually follows the bad one.
// Finding it would mean the walk had stepped over a header it must stop at.
const HobListCase kHobListCases[] = {
    {"TheOnlyHob", [](HobListBuilder& h) { AddClockStateHob(h, kFields); }, 0},
    {"FirstOfTwo", [](HobListBuilder& h) { AddClockStateHob(h, kFields); AddClockStateHob(h, kFields); }, 0},
    {"AfterOtherTypesAndOtherNames",
     [](HobListBuilder& h) {
       h.AddRaw(RawHob(0x0003, 0x30, 0x30));
       // The payload repeats 0x2D, the first value in kFields, so a match on content instead of on
       // the name would pick this HOB.
       h.AddGuidHob(GuidBytes{1, 2, 3}, std::vector<uint8_t>(0x20, 0x2D));
       AddClockStateHob(h, kFields, {}, kClockStateDataSize, NearMiss());
       AddClockStateHob(h, kFields);
     },
     0},
    {"ShortOneIsPassedOver",
     [](HobListBuilder& h) {
       AddClockStateHob(h, kFields, {}, 0x188);  // HobLength 0x1A0: ends before Clock1Current
       AddClockStateHob(h, kFields);
     },
     0},
    {"NoneAtAll", [](HobListBuilder& h) { h.AddGuidHob(GuidBytes{1, 2, 3}, std::vector<uint8_t>(0x200, 0)); }, -1},
    {"OnlyANearMiss", [](HobListBuilder& h) { AddClockStateHob(h, kFields, {}, kClockStateDataSize, NearMiss()); }, -1},
    {"OnlyAShortOne",
     [](HobListBuilder& h) { AddClockStateHob(h, kFields, uint16_t(kClockStateMinLength - 6)); },
     -1},
    {"ZeroLengthHobEndsTheWalk",
     [](HobListBuilder& h) {
       // A length of 0 would keep the walk on the same HOB forever, so it has to count as the end.
       h.AddRaw(RawHob(0x0003, 0, 0x10));
       AddClockStateHob(h, kFields);
     },
     -1},
    {"LengthBelowTheHeaderEndsTheWalk",
     [](HobListBuilder& h) {
       // A length of 4 is less than the 8-byte HOB header, so the next step would land inside this
       // header.
       h.AddRaw(RawHob(0x0004, 4, 0x10));
       AddClockStateHob(h, kFields);
     },
     -1},
    {"LengthNotAMultipleOfEightEndsTheWalk",
     [](HobListBuilder& h) {
       h.AddRaw(RawHob(0x0003, 0x1C, 0x1C));  // the clock-state HOB after it starts misaligned
       AddClockStateHob(h, kFields);
     },
     -1},
    {"HobRunningPastTheEndOfTheList",
     [](HobListBuilder& h) {
       // 0xFFF8 is a multiple of 8 and larger than the header, so the comparison with the end of
       // the list is what has to stop the walk. The HOB really occupies 0x10 bytes.
       h.AddRaw(RawHob(0x0003, 0xFFF8, 0x10));
       AddClockStateHob(h, kFields);
     },
     -1},
    {"ListWithoutAnEndHob",
     [](HobListBuilder& h) {
       // The HOB itself is valid. With no end HOB behind it, the walk must stop where the list's
       // size says it ends.
       h.AddRaw(RawHob(0x0003, 0x18, 0x18));
       h.OmitEnd(true);
     },
     -1},
};

void PrintTo(const HobListCase& c, std::ostream* os) { *os << c.name; }

BACKEND_CASE_FIXTURE(ClockStateHobSearch, HobListCase, ClockRig, rig);

// Takes a copy of the whole HOB list just before the call and compares it afterwards, so a stray
// write to any HOB is noticed, not just one to a clock-state HOB.
TEST_P(ClockStateHobSearch, UsesTheFirstWellFormedClockStateHobOrTouchesNothing) {
  const HobListCase& c = TheCase();
  c.build(rig.board.pei.hobs);
  rig.Cmos().SetByte(kCmosClock2Policy, 0x20);
  rig.BootWithPpi();
  SetupRecord setup;
  // The record asks for 10300 while the chip runs at 10000, so a Clock1Current of 10000 shows the
  // value came from the chip. Clock1Reduced is the requested frequency less the reduction: 10300 -
  // 100 = 10200.
  setup.Set("Clock1Frequency", 10300);
  setup.Set("ClockMode", 2);
  setup.Set("Clock1Reduction", 100);
  const Addr record = rig.PlaceRecord(setup);
  std::vector<uint8_t> listBefore(rig.board.pei.HobListSize());
  rig.machine().Memory().Read(rig.board.pei.HobListAddress(), listBefore.data(), listBefore.size());
  const size_t mark = rig.Mark();

  std::optional<Status> status = rig.ProgramFrequencies(record);

  std::vector<uint8_t> listAfter(listBefore.size());
  rig.machine().Memory().Read(rig.board.pei.HobListAddress(), listAfter.data(), listAfter.size());
  if (c.found < 0) {
    EXPECT_EQ(status, kNotFound);
    // Neither the bus nor a port may be touched, so the HOB search has to come before the CMOS
    // read and the chip access.
    EXPECT_TRUE(rig.Events(EventKind::Smbus, mark).empty());
    EXPECT_TRUE(rig.Events(EventKind::Io, mark).empty());
    EXPECT_EQ(rig.RecordAt(record).Bytes(), setup.Bytes());
    EXPECT_EQ(listAfter, listBefore);
    return;
  }
  EXPECT_EQ(status, kSuccess);
  const auto hobs = rig.ClockHobs();
  for (size_t i = 0; i < hobs.size(); i++) {
    const bool updated = int(i) == c.found;
    EXPECT_EQ(hobs[i].fields.clock1Current, updated ? 10000 : kUntouched) << "HOB " << i;
    EXPECT_EQ(hobs[i].fields.clock1Reduced, updated ? 10200 : 0) << "HOB " << i;
  }
  // Nothing but the found HOB's three clock fields changed anywhere in the list.
  size_t changed = 0;
  for (size_t i = 0; i < listBefore.size(); i++) changed += listBefore[i] != listAfter[i];
  // Three 16-bit fields make six bytes. It is an upper limit because a byte may be rewritten with
  // the value it already had.
  EXPECT_LE(changed, 6u);
}

INSTANTIATE_ON_EVERY_BACKEND(Lists, ClockStateHobSearch, kHobListCases);

// The walk itself, on a list in host memory.
TEST(GetNextGuidHob, RejectsANullArgumentAndStopsAtTheEndLeavingTheVariable) {
  EXPECT_EQ(GetNextGuidHob(nullptr), EFI_INVALID_PARAMETER);
  HobListBuilder builder;
  builder.AddGuidHob(GuidBytes{9}, std::vector<uint8_t>(8, 0));
  std::vector<uint8_t> list = builder.Build(0, 0);
  VOID* hob = list.data();
  ASSERT_EQ(GetNextGuidHob(&hob), EFI_SUCCESS);
  EXPECT_EQ(hob, list.data() + 0x38);  // right after the handoff HOB
  // The search begins after the HOB it is given, so a second call must not return this one again.
  // On failure the caller's pointer stays where it was.
  VOID* const guidHob = hob;
  EXPECT_EQ(GetNextGuidHob(&hob), EFI_NOT_FOUND);  // only the end HOB follows
  EXPECT_EQ(hob, guidHob);
  // The end HOB is a bare 8-byte header, so it starts 8 bytes before the end of the list.
  VOID* end = list.data() + list.size() - 8;
  EXPECT_EQ(GetNextGuidHob(&end), EFI_NOT_FOUND);
  EXPECT_EQ(end, list.data() + list.size() - 8);
}

}  // namespace
}  // namespace sim::test
