// ProgramClockFrequencies through CLOCK_GEN_PPI: the chip, the HOB, CMOS byte 0xC2 and the caller's
// record before the call; the dividers written, the reset, the status, the record and the HOB after.
#include "Support/BackendCases.h"
#include "ClockRig.h"

namespace sim::test {
namespace {

// The four fields of the caller's setup record that these tests follow, used both to build the
// input and to state the expected result. The tables fill it by position, so {10300, 10200, 2,
// 100} means clock 1, clock 2, mode and reduction; changing the order of the fields changes what
// the cases test.
struct Record {
  uint16_t clock1, clock2;
  uint8_t mode;
  uint16_t reduction;
};

SetupRecord MakeRecord(const Record& r) {
  SetupRecord s;
  s.Set("Clock1Frequency", r.clock1);
  s.Set("Clock2Frequency", r.clock2);
  s.Set("ClockMode", r.mode);
  s.Set("Clock1Reduction", r.reduction);
  return s;
}

// Dereferences each Get result unchecked, so the record must hold all four fields. The explicit
// casts are needed because braces reject a narrowing conversion.
Record ReadRecord(const SetupRecord& s) {
  return {uint16_t(*s.Get("Clock1Frequency")), uint16_t(*s.Get("Clock2Frequency")), uint8_t(*s.Get("ClockMode")),
          uint16_t(*s.Get("Clock1Reduction"))};
}

struct FrequencyCase {
  const char* name;
  // With clockStateId 0x2D the caller's record decides the targets; with the other value used,
  // 0x00, both clocks go to 10000. A resetExempt of 0x11 holds back the reset that a divider write
  // otherwise leads to. Bit 5 of cmosC2 must be set for clock 2 to leave 10000: 0x20 sets it
  // alone, 0xDF sets all the other bits.
  uint8_t clockStateId, resetExempt, cmosC2;
  uint16_t chip1, chip2;  // codes the chip holds (0: a zero divider)
  Record record;
  // Whole dividers in the order written, clock 1 before clock 2. An empty list demands that
  // nothing was written.
  std::vector<DividerWrite> writes;
  bool reset;
  // The service edits the caller's record in place: a clock 1 of 10500 with a reduction of 300
  // comes back as 10200.
  Record recordAfter;
  uint16_t clock1Current, clock2Current, clock1Reduced;  // HOB after (before the reset, if any)
};

// The HOB columns follow from the reset. If one is coming, the HOB keeps the codes read from the
// chip, such as 10100 and 10050 in the second case. If it is exempt, the HOB gets the targets,
// even for a ramp that stopped at 9800 on its way to 9500. A clock 1 that is not written keeps its
// read code, and a zero clock 1 divider is recorded as 10000. The reduction stops at zero: 300
// less 500 gives 0, which means no clock 1 target and no reduced frequency.
const FrequencyCase kFrequencyCases[] = {
    {"NominalEverywhereWritesNothing", 0x2D, 0x00, 0x20, 10000, 10000, {10000, 10000, 0, 0},
     {}, false, {10000, 10000, 0, 0}, 10000, 10000, 0},
    {"ClockStateIdOtherThan2DDrivesBothClocksBackToNominal", 0x00, 0x00, 0x20, 10100, 10050, {12000, 12000, 1, 5},
     Writes(1, {10000}) + Writes(2, {10025, 10000}), true, {10000, 10000, 0, 0}, 10100, 10050, 0},
    {"ClockStateIdOtherThan2DWithExemptionRecordsTheTargets", 0x00, 0x11, 0x20, 10100, 10050, {12000, 12000, 1, 5},
     Writes(1, {10000}) + Writes(2, {10025, 10000}), false, {10000, 10000, 0, 0}, 10000, 10000, 0},
    {"ClockModeTwoAdjustsTheRecordAndHobButWritesNoDivider", 0x2D, 0x00, 0x00, 10100, 10050, {10300, 10200, 2, 100},
     {}, false, {10200, 10000, 2, 100}, 10100, 10050, 10200},
    {"Cmos0xC2Bit5ClearKeepsClock2Nominal", 0x2D, 0x00, 0xDF, 10000, 10000, {10000, 10100, 0, 0},
     {}, false, {10000, 10000, 0, 0}, 10000, 10000, 0},
    {"Clock1AlreadyAtItsTargetCausesNoWriteAndNoReset", 0x2D, 0x00, 0x20, 10100, 10000, {10100, 10000, 0, 0},
     {}, false, {10100, 10000, 0, 0}, 10100, 10000, 0},
    {"Clock1IsWrittenInOneStepThenTheRampThenTheReset", 0x2D, 0x00, 0x20, 10000, 10000, {12000, 10030, 0, 0},
     Writes(1, {12000}) + Writes(2, {10025, 10030}), true, {12000, 10030, 0, 0}, 10000, 10000, 0},
    {"ReductionIsSubtractedAndRecordedForEndOfPei", 0x2D, 0x00, 0x20, 10000, 10000, {10500, 10000, 0, 300},
     Writes(1, {10200}), true, {10200, 10000, 0, 300}, 10000, 10000, 10200},
    {"ReductionEqualToTheFrequencyLeavesClock1AsItIs", 0x2D, 0x11, 0x20, 10100, 10000, {10500, 10000, 0, 10500},
     {}, false, {0, 10000, 0, 10500}, 10100, 10000, 0},
    {"ReductionAboveTheFrequencyNeverWrapsToAHigherTarget", 0x2D, 0x11, 0x20, 10100, 10000, {300, 10000, 0, 500},
     {}, false, {0, 10000, 0, 500}, 10100, 10000, 0},
    {"Clock1TargetWithoutADividerIsNotWritten", 0x2D, 0x11, 0x20, 10100, 10000, {1953, 10000, 0, 0},
     {}, false, {1953, 10000, 0, 0}, 10100, 10000, 0},
    {"Clock1TargetOf1954IsWritten", 0x2D, 0x11, 0x20, 10100, 10000, {1954, 10000, 0, 0},
     Writes(1, {1954}), false, {1954, 10000, 0, 0}, 1954, 10000, 0},
    {"ZeroClock1DividerEndsTheCallAfterTheReads", 0x2D, 0x00, 0x20, 0, 10050, {12000, 12000, 0, 0},
     {}, false, {12000, 12000, 0, 0}, 10000, 10050, 0},
    {"ZeroClock2DividerRampsFromNominal", 0x2D, 0x11, 0x20, 10000, 0, {10000, 10040, 0, 0},
     Writes(2, {10025, 10040}), false, {10000, 10040, 0, 0}, 10000, 10040, 0},
    {"ExemptRampRecordsTheTargetAlthoughItStoppedShort", 0x2D, 0x11, 0x20, 10000, 10000, {10000, 9500, 0, 0},
     Writes(2, {9975, 9950, 9925, 9900, 9875, 9850, 9825, 9800}), false, {10000, 9500, 0, 0}, 10000, 9500, 0},
    {"Clock2TargetAtItsPositionTakesNoStep", 0x2D, 0x00, 0x20, 10000, 10100, {10000, 10100, 0, 0},
     {}, false, {10000, 10100, 0, 0}, 10000, 10100, 0},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name where it
// would otherwise dump the bytes of the struct, so it must stay in the namespace of FrequencyCase.
void PrintTo(const FrequencyCase& c, std::ostream* os) { *os << c.name; }

BACKEND_CASE_FIXTURE(ClockFrequencies, FrequencyCase, ClockRig, rig);

TEST_P(ClockFrequencies, ProgramsTheClocksAndRecordsThem) {
  const FrequencyCase& c = TheCase();
  rig.SetClocks(c.chip1, c.chip2);
  rig.Cmos().SetByte(kCmosClock2Policy, c.cmosC2);
  // No case expects 0x1111 or 0x2222 afterwards, so a current-clock field that the service failed
  // to fill is noticed, even where no divider is written.
  rig.AddClockHob({c.clockStateId, c.resetExempt, 0x1111, 0x2222, 0});
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord(c.record));
  // Taken after the boot, so that only what the call itself writes is compared.
  const size_t mark = rig.Mark();

  std::optional<Status> status = rig.ProgramFrequencies(record);

  EXPECT_EQ(rig.DividerWrites(mark), c.writes);
  EXPECT_EQ(rig.ResetRequested(), c.reset);
  if (c.reset) {
    EXPECT_EQ(status, std::nullopt);  // the run ends with the reset
  } else {
    EXPECT_EQ(status, kSuccess);
  }
  // Checked in the reset cases too, because the record is adjusted before the reset ends the run.
  const Record after = ReadRecord(rig.RecordAt(record));
  EXPECT_EQ(after.clock1, c.recordAfter.clock1);
  EXPECT_EQ(after.clock2, c.recordAfter.clock2);
  EXPECT_EQ(after.mode, c.recordAfter.mode);
  EXPECT_EQ(after.reduction, c.recordAfter.reduction);
  const ClockStateFields hob = rig.ClockHob();
  EXPECT_EQ(hob.clock1Current, c.clock1Current);
  EXPECT_EQ(hob.clock2Current, c.clock2Current);
  EXPECT_EQ(hob.clock1Reduced, c.clock1Reduced);
  EXPECT_EQ(hob.clockStateId, c.clockStateId);
  EXPECT_EQ(hob.resetExempt, c.resetExempt);
  // The chip holds what was written last for each clock.
  for (unsigned clock : {1u, 2u}) {
    // Code 0 stands for a raw divider of 0 and so bypasses DividerForCode. In a case without
    // writes the starting divider must still be in the chip.
    uint64_t expected = (clock == 1 ? c.chip1 : c.chip2) ? DividerForCode(clock == 1 ? c.chip1 : c.chip2) : 0;
    // Each later write replaces the earlier one, so a ramp of 10025 and 10040 leaves the divider
    // of 10040.
    for (const DividerWrite& w : c.writes)
      if (w.clock == clock) expected = w.divider;
    EXPECT_EQ(rig.Chip().Divider(clock), expected) << "clock " << clock;
  }
}

INSTANTIATE_ON_EVERY_BACKEND(Paths, ClockFrequencies, kFrequencyCases);

// The ramp of clock 2 from the code the chip holds toward the target, at most 8 steps of 25.
struct RampCase {
  const char* name;
  // The start is what the chip holds for clock 2 and also what the HOB must still show after the
  // call; the target goes into the caller's record.
  uint16_t start, target;
  std::vector<uint16_t> written;
};

// A step is 25 codes or what is left, whichever is smaller: 10060 to 10000 gives 10035, 10010 and
// a last step of 10. Eight steps cover 200, so a target of 10201 ends at 10200. At 65530 only 5
// are left, so the 16-bit code does not wrap. From 2000 toward 1900 the codes 1950, 1925 and 1900
// lie below 1954, the lowest code with a divider, which leaves 1975 as the only write.
const RampCase kRampCases[] = {
    {"ThirtyUpTakesAStepAndTheRest", 10000, 10030, {10025, 10030}},
    {"FiveHundredDownStopsAfterEightSteps", 10000, 9500, {9975, 9950, 9925, 9900, 9875, 9850, 9825, 9800}},
    {"ExactlyTheLimitUp", 10000, 10200, {10025, 10050, 10075, 10100, 10125, 10150, 10175, 10200}},
    {"OneBeyondTheLimitIsCut", 10000, 10201, {10025, 10050, 10075, 10100, 10125, 10150, 10175, 10200}},
    {"OneCodeIsOneStep", 10000, 10001, {10001}},
    {"FromAwayToNominal", 10060, 10000, {10035, 10010, 10000}},
    {"NeverPastTheTopCode", 65530, 65535, {65535}},
    {"DownToTheLowestCodeWithADivider", 2000, 1954, {1975, 1954}},
    {"StepsWithoutADividerAreLeftOut", 2000, 1900, {1975}},
};

void PrintTo(const RampCase& c, std::ostream* os) { *os << c.name; }

BACKEND_CASE_FIXTURE(ClockRamp, RampCase, ClockRig, rig);

TEST_P(ClockRamp, WritesEachStepAndKeepsTheReadPositionInTheHob) {
  const RampCase& c = TheCase();
  // Clock 1 already stands at its target, so the divider writes seen can only be those of clock 2.
  rig.SetClocks(10000, c.start);
  rig.Cmos().SetByte(kCmosClock2Policy, 0x20);
  rig.AddClockHob({0x2D, 0x00, 0, 0, 0});
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10000, c.target, 0, 0}));

  std::optional<Status> status = rig.ProgramFrequencies(record);

  std::vector<DividerWrite> expected;
  for (uint16_t code : c.written) expected.push_back({2, DividerForCode(code)});
  EXPECT_EQ(rig.DividerWrites(), expected);
  EXPECT_TRUE(rig.ResetRequested());
  EXPECT_EQ(status, std::nullopt);
  // Nothing exempts this HOB from the reset, so it keeps the code read before the ramp and not the
  // target.
  EXPECT_EQ(rig.ClockHob().clock2Current, c.start);
  EXPECT_EQ(rig.ClockHob().clock1Current, 10000);
}

INSTANTIATE_ON_EVERY_BACKEND(Steps, ClockRamp, kRampCases);

// Runs single scenarios once per backend. The constructor sets bit 5 of CMOS byte 0xC2, so clock 2
// follows the record unless a test says otherwise; tests that do not touch the chip start with
// both clocks at 10000.
class ClockFrequencyService : public ::testing::TestWithParam<std::string> {
 protected:
  ClockFrequencyService() : rig(GetParam()) { rig.Cmos().SetByte(kCmosClock2Policy, 0x20); }
  ClockRig rig;
};

TEST_P(ClockFrequencyService, ResetSequenceFollowsTheLastDividerWrite) {
  rig.AddClockHob({0x2D, 0x00, 0, 0, 0});
  // Without this the run would stop at the reset and the call would yield no status to check.
  rig.board.resetEndsRun = false;
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10100, 10000, 0, 0}));
  const size_t mark = rig.Mark();

  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);  // execution continued after the reset request

  // Both dividers are read completely before anything is written. The 0x64 is 100, the divider of
  // code 10000. Clock 2 is at its target, so only the eight bytes of clock 1 follow, lowest
  // register first.
  EXPECT_EQ(rig.Traffic(kClockChip, mark),
            (std::vector<std::string>{"wr CLOCK_GEN_BANK_SELECT 0x01", "rd CLOCK1_DIVIDER0 0x64", "rd CLOCK1_DIVIDER1 0x00",
                                      "rd CLOCK1_DIVIDER2 0x00", "rd CLOCK1_DIVIDER3 0x00", "rd CLOCK1_DIVIDER4 0x00",
                                      "rd CLOCK1_DIVIDER5 0x00", "rd CLOCK1_DIVIDER6 0x00", "rd CLOCK1_DIVIDER7 0x00",
                                      "rd CLOCK2_DIVIDER0 0x64", "rd CLOCK2_DIVIDER1 0x00", "rd CLOCK2_DIVIDER2 0x00",
                                      "rd CLOCK2_DIVIDER3 0x00", "rd CLOCK2_DIVIDER4 0x00", "rd CLOCK2_DIVIDER5 0x00",
                                      "rd CLOCK2_DIVIDER6 0x00", "rd CLOCK2_DIVIDER7 0x00", "wr CLOCK1_DIVIDER0 0x63",
                                      "wr CLOCK1_DIVIDER1 0x00", "wr CLOCK1_DIVIDER2 0x00", "wr CLOCK1_DIVIDER3 0x00",
                                      "wr CLOCK1_DIVIDER4 0xF0", "wr CLOCK1_DIVIDER5 0x8D", "wr CLOCK1_DIVIDER6 0x28",
                                      "wr CLOCK1_DIVIDER7 0x00"}));
  // The begin step writes the port twice, adding bit 31 only in the second write. The step before
  // the reset changes nothing here, because the end step has already cleared the bits it would
  // clear: 0x80002001 stays as it is.
  EXPECT_EQ(rig.PortTraffic(mark), (std::vector<std::string>{
                                       "out 0x72 0x42", "in 0x73 0x20",                                // CMOS 0xC2
                                       "in 0x1854 0x00000000", "out 0x1854 0x0040E001", "out 0x1854 0x8040E001",  // begin
                                       "in 0x1854 0x8040E001", "out 0x1854 0x80002001",                // end
                                       "in 0x1854 0x80002001", "out 0x1854 0x80002001",                // before reset
                                       "out 0xCF9 0x06"}));
  // A read-modify-write of the control register in which only bit 20 is cleared.
  const auto mmio = rig.Events(EventKind::Mmio, mark);
  ASSERT_EQ(mmio.size(), 2u);
  EXPECT_FALSE(mmio[0].write);
  EXPECT_EQ(mmio[0].value, PlatformControlRegister::kPowerOn);
  EXPECT_TRUE(mmio[1].write);
  EXPECT_EQ(mmio[1].value, PlatformControlRegister::kPowerOn & ~0x00100000u);
  EXPECT_EQ(rig.Events(EventKind::Reset).at(0).value, 0x06u);
  EXPECT_EQ(rig.ResetPort().Resets(), 1u);
  // The port-0xCF9 write comes after the memory-mapped write.
  const auto& events = rig.board.trace().Events();
  // Indexes into the whole trace, each ending at the last match. A missing port write leaves reset
  // at 0, which fails the comparison below.
  size_t mmioWrite = 0, reset = 0;
  for (size_t i = mark; i < events.size(); i++) {
    if (events[i].kind == EventKind::Mmio && events[i].write) mmioWrite = i;
    if (events[i].kind == EventKind::Io && events[i].write && events[i].addr == 0xCF9) reset = i;
  }
  EXPECT_LT(mmioWrite, reset);
}

// The decision to reset rests on having tried to write, not on the result: all eight byte writes
// fail, yet the call succeeds and asks for the reset.
TEST_P(ClockFrequencyService, DividerWritesThatAllFailStillCountAndLeadToTheReset) {
  rig.AddClockHob({0x2D, 0x00, 0, 0, 0});
  for (uint8_t reg = clk::kClock1Divider; reg < clk::kClock1Divider + 8; reg++)
    rig.board.smbus.Faults().Add({kClockChip, reg, smbus::kWriteByte, 0, kDeviceError});
  rig.board.resetEndsRun = false;
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10100, 10000, 0, 0}));

  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);
  EXPECT_TRUE(rig.ResetRequested());
  EXPECT_EQ(rig.Chip().Divider(1), 0x64u);  // nothing landed
}

// Both clocks are at their targets, and the last byte read of each divider fails with a different
// status. Clock 2 is read after clock 1, so its timeout is returned and the device error of clock
// 1 is lost.
TEST_P(ClockFrequencyService, WithoutAWriteReturnsTheStatusOfTheLastClock2ByteRead) {
  rig.AddClockHob({0x2D, 0x00, 0, 0, 0});
  rig.board.smbus.Faults().Add({kClockChip, 0xF7, smbus::kReadByte, 1, kTimeout});
  rig.board.smbus.Faults().Add({kClockChip, 0xE7, smbus::kReadByte, 1, kDeviceError});
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10000, 10000, 0, 0}));

  EXPECT_EQ(rig.ProgramFrequencies(record), kTimeout);
  EXPECT_TRUE(rig.DividerWrites().empty());
}

// The reduction stays in the record while the frequency is overwritten, so a second call starts
// from the reduced value: 10500 becomes 10250, then 10000. The exemption keeps a reset from ending
// the run after the first call.
TEST_P(ClockFrequencyService, CallingTwiceSubtractsTheReductionTwice) {
  rig.AddClockHob({0x2D, 0x11, 0, 0, 0});
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10500, 10000, 0, 250}));

  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);
  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);

  EXPECT_EQ(*rig.RecordAt(record).Get("Clock1Frequency"), 10000u);
  EXPECT_EQ(rig.DividerWrites(), Writes(1, {10250, 10000}));
  EXPECT_EQ(rig.ClockHob().clock1Reduced, 10000);
  EXPECT_EQ(rig.ClockHob().clock1Current, 10000);
}

// The raw value is not zero, so the call does not end early as it does for an all-zero divider. It
// counts as code 0, which differs from the target 10000 and is therefore overwritten.
TEST_P(ClockFrequencyService, ZeroDenominatorDividerCountsAsCodeZeroAndIsReplaced) {
  rig.AddClockHob({0x2D, 0x11, 0, 0, 0});
  rig.Chip().SetDivider(1, 1ULL << 9);
  rig.BootWithPpi();
  const Addr record = rig.PlaceRecord(MakeRecord({10000, 10000, 0, 0}));

  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);
  EXPECT_EQ(rig.DividerWrites(), Writes(1, {10000}));
  EXPECT_EQ(rig.ClockHob().clock1Current, 10000);
}

// The call gives up before it changes anything: clock 1 stays 10500 although a reduction of 100 is
// set, and the HOB keeps all five seeded values.
TEST_P(ClockFrequencyService, WithoutTheSmbusHostOnlyTheHobSearchRuns) {
  rig.AddClockHob({0x2D, 0x00, 0x1111, 0x2222, 0x3333});
  rig.BootWithPpi(false);
  const Addr record = rig.PlaceRecord(MakeRecord({10500, 10100, 0, 100}));
  const size_t mark = rig.Mark();

  EXPECT_EQ(rig.ProgramFrequencies(record), kNotFound);
  EXPECT_TRUE(rig.Events(EventKind::Smbus, mark).empty());
  EXPECT_TRUE(rig.Events(EventKind::Io, mark).empty());
  EXPECT_EQ(ReadRecord(rig.RecordAt(record)).clock1, 10500);
  EXPECT_EQ(rig.ClockHob(), (ClockStateFields{0x2D, 0x00, 0x1111, 0x2222, 0x3333}));
}

TEST_P(ClockFrequencyService, InterruptFlagIsRestoredAsItWasAroundTheCmosRead) {
  for (bool enabled : {true, false}) {
    // A fresh rig for each pass, because the flag events below are collected from the whole run
    // and not from a mark.
    ClockRig r(GetParam());
    r.AddClockHob({0x2D, 0x00, 0, 0, 0});
    r.board.interruptsEnabled = enabled;
    r.BootWithPpi();
    const Addr record = r.PlaceRecord(MakeRecord({10000, 10000, 0, 0}));
    EXPECT_EQ(r.ProgramFrequencies(record), kSuccess);
    std::vector<uint64_t> flags;
    for (const TraceEvent& e : r.Events(EventKind::If)) flags.push_back(e.value);
    // Interrupts that were on are masked and restored, giving 0 then 1. If they were off, only the
    // masking shows, since turning them on would change the caller's state.
    EXPECT_EQ(flags, (enabled ? std::vector<uint64_t>{0, 1} : std::vector<uint64_t>{0})) << "enabled " << enabled;
    EXPECT_EQ(r.board.interruptsEnabled, enabled);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ClockFrequencyService, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
