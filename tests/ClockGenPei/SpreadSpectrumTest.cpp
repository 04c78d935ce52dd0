// ProgramSpreadSpectrum through CLOCK_GEN_PPI: CMOS byte 0xC0, the caller's SpreadEnable and
// SpreadAmount, SPREAD_CONTROL as the chip holds it; the bank-2 traffic, the record and the status.
#include "Support/BackendCases.h"
#include "ClockRig.h"

namespace sim::test {
namespace {

// One starting state and what the call must make of it: control is SPREAD_CONTROL before the call,
// and enableAfter is SpreadEnable in the caller's record afterwards.
struct SpreadCase {
  const char* name;
  uint8_t cmosC0, enable;
  uint16_t amount;
  uint8_t control;
  std::vector<std::string> traffic;  // after "wr CLOCK_GEN_BANK_SELECT 0x02"
  uint8_t enableAfter;
};

// Switching on sets bit 1 and clears bit 0 of the control byte (0xF5 becomes 0xF6), then writes
// the amount x 48 / 5, low byte first: 100 gives 960 = 0x03C0. Switching off clears bit 1 alone
// (0xF7 becomes 0xF5) and writes no amount. With CMOS byte 0x2D, a SpreadEnable of 1 means on and
// other values mean off; in the forced case the record is changed to 1.
const SpreadCase kSpreadCases[] = {
    {"CmosOtherThan2DForcesSpreadOn", 0x00, 0, 100, 0xF5,
     {"rd SPREAD_CONTROL 0xF5", "wr SPREAD_CONTROL 0xF6", "wr SPREAD_AMOUNT_LOW 0xC0", "wr SPREAD_AMOUNT_HIGH 0x03"}, 1},
    {"EnableOneSwitchesOn", 0x2D, 1, 50, 0x01,
     {"rd SPREAD_CONTROL 0x01", "wr SPREAD_CONTROL 0x02", "wr SPREAD_AMOUNT_LOW 0xE0", "wr SPREAD_AMOUNT_HIGH 0x01"}, 1},
    {"ZeroAmountWritesZeros", 0x2D, 1, 0, 0x00,
     {"rd SPREAD_CONTROL 0x00", "wr SPREAD_CONTROL 0x02", "wr SPREAD_AMOUNT_LOW 0x00", "wr SPREAD_AMOUNT_HIGH 0x00"}, 1},
    {"EnableZeroClearsOnlyBit1", 0x2D, 0, 100, 0xF7, {"rd SPREAD_CONTROL 0xF7", "wr SPREAD_CONTROL 0xF5"}, 0},
    {"EnableTwoIsOffAndStaysTwo", 0x2D, 2, 100, 0x03, {"rd SPREAD_CONTROL 0x03", "wr SPREAD_CONTROL 0x01"}, 2},
};

void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.name; }

BACKEND_CASE_FIXTURE(Spread, SpreadCase, ClockRig, rig);

TEST_P(Spread, SwitchesSpreadSpectrumFromTheRecord) {
  const SpreadCase& c = TheCase();
  rig.Cmos().SetByte(kCmosSpreadPolicy, c.cmosC0);
  rig.Chip().SetSpreadControl(c.control);
  // A recognisable amount that none of the cases would write, so the last check can tell that
  // switching off left it alone.
  rig.Chip().SetSpreadAmount(0xABCD);
  rig.BootWithPpi();
  SetupRecord setup;
  setup.Set("SpreadEnable", c.enable);
  setup.Set("SpreadAmount", c.amount);
  const Addr record = rig.PlaceRecord(setup);
  const size_t mark = rig.Mark();

  EXPECT_EQ(rig.ProgramSpread(record), kSuccess);

  std::vector<std::string> expected = {"wr CLOCK_GEN_BANK_SELECT 0x02"};
  expected.insert(expected.end(), c.traffic.begin(), c.traffic.end());
  EXPECT_EQ(rig.Traffic(kClockChip, mark), expected);
  EXPECT_EQ(*rig.RecordAt(record).Get("SpreadEnable"), c.enableAfter);
  // CMOS byte 0xC0 is read first, with the index unchanged, before anything else.
  const std::vector<std::string> ports = rig.PortTraffic(mark);
  // Stops the test here if the trace is too short, since the next lines index the first two
  // entries.
  ASSERT_GE(ports.size(), 2u);
  EXPECT_EQ(ports[0], "out 0x72 0xC0");
  // Knows just the two CMOS values used in the table, 0x00 and 0x2D. A row with another value
  // needs this expression extended.
  EXPECT_EQ(ports[1], "in 0x73 0x" + std::string(c.cmosC0 ? "2D" : "00"));
  if (c.enableAfter != 1) EXPECT_EQ(rig.Chip().SpreadAmount(), 0xABCD);  // switching off keeps the amount
}

INSTANTIATE_ON_EVERY_BACKEND(Paths, Spread, kSpreadCases);

class SpreadService : public ::testing::TestWithParam<std::string> {
 protected:
  // CMOS byte 0x2D lets the record's SpreadEnable decide. With another value the service would
  // force spread on and the switch-off calls would not be tested.
  SpreadService() : rig(GetParam()) { rig.Cmos().SetByte(kCmosSpreadPolicy, 0x2D); }
  // Places a fresh copy in guest memory on each call, so a change the service makes to one record
  // does not reach the next call.
  Addr Record(uint8_t enable, uint16_t amount) {
    SetupRecord setup;
    setup.Set("SpreadEnable", enable);
    setup.Set("SpreadAmount", amount);
    return rig.PlaceRecord(setup);
  }
  ClockRig rig;
};

// The limits follow from the factor 9.6: 6826 gives 65529.6, cut to 65529, while 6827 gives
// 65539.2, which exceeds 65535 and is held at 0xFFFF. A plain 16-bit cut would wrap it to 3, a
// tiny spread in place of the largest.
TEST_P(SpreadService, ScalesTheAmountAndSaturatesWhereItNoLongerFits) {
  struct Case {
    uint16_t amount, scaled;
  };
  // x 48 / 5 rounded down; up to 2236 that is the 32-bit formula's value, above it the true value,
  // and 0xFFFF once the true value exceeds 16 bits.
  const Case cases[] = {{1, 9},       {5, 48},       {100, 960},    {2236, 0x53D9}, {2237, 21475},
                        {6826, 65529}, {6827, 0xFFFF}, {40000, 0xFFFF}, {65535, 0xFFFF}};
  rig.BootWithPpi();
  for (const Case& c : cases) {
    EXPECT_EQ(rig.ProgramSpread(Record(1, c.amount)), kSuccess);
    EXPECT_EQ(rig.Chip().SpreadAmount(), c.scaled) << "SpreadAmount " << c.amount;
  }
}

TEST_P(SpreadService, WithoutTheSmbusHostOnlyTheCmosByteIsRead) {
  // This value would force spread on, so the unchanged SpreadEnable at the end shows that the host
  // is looked up before the record is modified.
  rig.Cmos().SetByte(kCmosSpreadPolicy, 0x00);
  rig.BootWithPpi(false);
  const Addr record = Record(0, 100);
  const size_t mark = rig.Mark();

  EXPECT_EQ(rig.ProgramSpread(record), kNotFound);
  EXPECT_TRUE(rig.Events(EventKind::Smbus, mark).empty());
  EXPECT_EQ(rig.PortTraffic(mark), (std::vector<std::string>{"out 0x72 0xC0", "in 0x73 0x00"}));
  EXPECT_EQ(*rig.RecordAt(record).Get("SpreadEnable"), 0u);  // not forced without the host
}

TEST_P(SpreadService, AFailedControlReadCountsAsZero) {
  // The 0 before the status keeps the fault active, so the control read fails in both calls below.
  rig.board.smbus.Faults().Add({kClockChip, clk::kSpreadControl, smbus::kReadByte, 0, kDeviceError});
  rig.Chip().SetSpreadControl(0xFF);
  rig.BootWithPpi();

  EXPECT_EQ(rig.ProgramSpread(Record(1, 0)), kSuccess);
  // Had the read value 0xFF been used, the result would be 0xFE. Starting from 0 leaves just bit
  // 1, and the chip's other control bits are lost.
  EXPECT_EQ(rig.Chip().SpreadControl(), 0x02);
  EXPECT_EQ(rig.ProgramSpread(Record(0, 0)), kSuccess);
  EXPECT_EQ(rig.Chip().SpreadControl(), 0x00);
}

// Errors from earlier writes neither stop the sequence nor reach the caller. The last write is
// SPREAD_AMOUNT_HIGH when switching on and SPREAD_CONTROL when switching off.
TEST_P(SpreadService, ReturnsTheStatusOfTheLastWriteOnly) {
  // The bank select fails in every call here (count 0), while the two faults below have a count of
  // 1 and are used up by the first call.
  rig.board.smbus.Faults().Add({kClockChip, clk::kBankSelect, smbus::kWriteByte, 0, kTimeout, {}, true});
  rig.board.smbus.Faults().Add({kClockChip, clk::kSpreadControl, smbus::kWriteByte, 1, kDeviceError, {}, true});
  rig.board.smbus.Faults().Add({kClockChip, clk::kSpreadAmountHigh, smbus::kWriteByte, 1, kDeviceError});
  rig.BootWithPpi();

  EXPECT_EQ(rig.ProgramSpread(Record(1, 100)), kDeviceError);  // SPREAD_AMOUNT_HIGH failed
  EXPECT_EQ(rig.ProgramSpread(Record(1, 100)), kSuccess);      // only the bank select failed now
  // Switching off ends with the SPREAD_CONTROL write, whose single fault is already spent, so the
  // call succeeds although the bank select still fails.
  EXPECT_EQ(rig.ProgramSpread(Record(0, 100)), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Backends, SpreadService, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
