// SetRailVoltage through VR_VOLTAGE_PPI on the standard board: register contents before the
// call, the request, and the exact bus traffic to the regulator after its presence check.
#include "Support/BackendCases.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

constexpr uint8_t kVr0 = 0xC0;

// A row holds what page 0 contains beforehand, the arguments of one call, and the traffic that
// must follow. The rail's source is the two-bit field at bits 4 and 5 of MFR_VOUT_SELECT: 0x0030
// is source 3 (absolute), 0x0010 is source 1 (offset) and 0x0000 is none.
struct RailCase {
  const char* name;
  // regulator before the call (page 0)
  uint16_t select, voutCommand, calOffset;
  uint8_t page;
  // request
  uint16_t argPage, argVout;
  // Mode 2 negates an offset whose bit 15 is clear, so 0x0010 becomes 0xFFF0; 0x8000 already has
  // the bit and passes unchanged. Modes 0 and 1 use the offset as given.
  uint8_t argMode;
  // For this field and argVout alike, both 0 and 0xFFFF mean "not given".
  uint16_t argOffset;
  // traffic after "rd PMBUS_REVISION 0x22"
  std::vector<std::string> traffic;
};

// The order of writes matters in these rows. The source is switched off before a register it may
// be using is cleared, and the new value is written before the source that uses it is switched on.
// With select 0x8431, 0x8401 and 0x8431 are written in turn, which keeps the bits outside the
// field. Page 0x0100 is compared as 16 bits with the byte 0x00 that was read, never matches, and
// is then written as its low byte 0x00.
const RailCase kRailCases[] = {
    {"AbsoluteAlreadyInPlaceWritesNothing", 0x0030, 0x0100, 0x0000, 0, 0, 0x0100, 0, 0x0000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0030", "rd VOUT_CAL_OFFSET 0x0000", "rd VOUT_COMMAND 0x0100"}},
    {"AbsoluteWithNoSourceKeepsTheOffset", 0x0000, 0x0000, 0x0010, 0, 0, 0x0100, 0, 0x0000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "rd VOUT_CAL_OFFSET 0x0010", "rd VOUT_COMMAND 0x0000",
      "wr VOUT_COMMAND 0x0100", "wr MFR_VOUT_SELECT 0x0030"}},
    {"AbsoluteOverSourceTwoClearsTheOffsetFirst", 0x0020, 0x0000, 0x0010, 0, 0, 0x0100, 0, 0x0000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0020", "rd VOUT_CAL_OFFSET 0x0010", "wr MFR_VOUT_SELECT 0x0000",
      "wr VOUT_CAL_OFFSET 0x0000", "rd VOUT_COMMAND 0x0000", "wr VOUT_COMMAND 0x0100", "wr MFR_VOUT_SELECT 0x0030"}},
    {"AbsoluteOverSourceThreeWritesSelectTwiceKeepingOtherBits", 0x8431, 0x0100, 0x0010, 0, 0, 0x0100, 0, 0x0000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x8431", "rd VOUT_CAL_OFFSET 0x0010", "wr MFR_VOUT_SELECT 0x8401",
      "wr VOUT_CAL_OFFSET 0x0000", "rd VOUT_COMMAND 0x0100", "wr MFR_VOUT_SELECT 0x8431"}},
    {"BothGivenTakesTheAbsolutePath", 0x0030, 0x0100, 0x0000, 0, 0, 0x0100, 2, 0x0020,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0030", "rd VOUT_CAL_OFFSET 0x0000", "rd VOUT_COMMAND 0x0100"}},
    {"NegativeOffsetIsNegated", 0x0000, 0x0000, 0x0000, 0, 0, 0x0000, 2, 0x0010,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "rd VOUT_COMMAND 0x0000", "rd VOUT_CAL_OFFSET 0x0000",
      "wr VOUT_CAL_OFFSET 0xFFF0", "wr MFR_VOUT_SELECT 0x0010"}},
    {"NegativeOffsetWithBit15SetIsUsedUnchanged", 0x0000, 0x0000, 0x0000, 0, 0, 0xFFFF, 2, 0x8000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "rd VOUT_COMMAND 0x0000", "rd VOUT_CAL_OFFSET 0x0000",
      "wr VOUT_CAL_OFFSET 0x8000", "wr MFR_VOUT_SELECT 0x0010"}},
    {"OffsetModeOneIsUsedUnchanged", 0x0000, 0x0000, 0x0000, 0, 0, 0x0000, 1, 0x0010,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "rd VOUT_COMMAND 0x0000", "rd VOUT_CAL_OFFSET 0x0000",
      "wr VOUT_CAL_OFFSET 0x0010", "wr MFR_VOUT_SELECT 0x0010"}},
    {"OffsetOverAbsoluteClearsVoutCommandFirst", 0x0030, 0x0100, 0x0000, 0, 0, 0x0000, 0, 0x0010,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0030", "rd VOUT_COMMAND 0x0100", "wr MFR_VOUT_SELECT 0x0000",
      "wr VOUT_COMMAND 0x0000", "rd VOUT_CAL_OFFSET 0x0000", "wr VOUT_CAL_OFFSET 0x0010", "wr MFR_VOUT_SELECT 0x0010"}},
    {"OffsetAlreadyInPlaceWritesNothing", 0x0010, 0x0000, 0x0010, 0, 0, 0x0000, 0, 0x0010,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0010", "rd VOUT_COMMAND 0x0000", "rd VOUT_CAL_OFFSET 0x0010"}},
    {"NeitherGivenClearsSourceAndBothRegisters", 0x0031, 0x0100, 0x0010, 0, 0, 0x0000, 0, 0xFFFF,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0031", "wr MFR_VOUT_SELECT 0x0001", "wr VOUT_COMMAND 0x0000",
      "wr VOUT_CAL_OFFSET 0x0000"}},
    {"NeitherGivenWithNoSourceLeavesSelectAlone", 0x0000, 0x0000, 0x0000, 0, 0, 0xFFFF, 0, 0x0000,
     {"rd PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "wr VOUT_COMMAND 0x0000", "wr VOUT_CAL_OFFSET 0x0000"}},
    {"OtherPageIsSelected", 0x0030, 0x0100, 0x0000, 0, 1, 0xFFFF, 0, 0xFFFF,
     {"rd PAGE 0x00", "wr PAGE 0x01", "rd MFR_VOUT_SELECT 0x0000", "wr VOUT_COMMAND 0x0000",
      "wr VOUT_CAL_OFFSET 0x0000"}},
    {"PageAboveByteRangeIsWrittenEveryTime", 0x0000, 0x0000, 0x0000, 0, 0x0100, 0xFFFF, 0, 0xFFFF,
     {"rd PAGE 0x00", "wr PAGE 0x00", "rd MFR_VOUT_SELECT 0x0000", "wr VOUT_COMMAND 0x0000",
      "wr VOUT_CAL_OFFSET 0x0000"}},
};

// GoogleTest finds this overload by argument type and prints the row's name in failures instead of
// its raw bytes.
void PrintTo(const RailCase& c, std::ostream* os) { *os << c.name; }

class RailVoltage : public BackendCaseTest<RailCase> {
 protected:
  RailVoltage() : rig(Backend()) { AddStandardRegulators(rig.board); }

  // The service is installed straight from the module's descriptor, without dispatching the entry
  // point, so the rail keeps the contents a test has set up. The host comes first because the
  // service needs it for its transfers.
  void BootWithService() {
    rig.Boot();
    rig.board.InstallSmbusHost();
    rig.board.InstallModulePpi("VrConfigPei", "mVrVoltagePpiDescriptor");
  }

  Rig rig;
};

TEST_P(RailVoltage, ProducesTheTrafficAndLeavesTheRail) {
  const RailCase& c = TheCase();
  VoltageRegulator& vr = rig.Regulator(kVr0);
  vr.SetPage(c.page);
  // The row's contents go to page 0 even when the request names another page. That is why
  // OtherPageIsSelected reads 0x0000 from page 1 although page 0 holds 0x0030.
  vr.Set(0, vr::kMfrVoutSelect, c.select);
  vr.Set(0, pmbus::kVoutCommand, c.voutCommand);
  vr.Set(0, pmbus::kVoutCalOffset, c.calOffset);
  BootWithService();
  const size_t mark = rig.Mark();

  // The result is optional because a halt ends the call without a status; the assertion below
  // rejects that case too.
  std::optional<Status> status = rig.board.CallSetRailVoltage(kVr0, c.argPage, c.argVout, c.argMode, c.argOffset);

  ASSERT_EQ(status, kSuccess);
  // A call starts with the presence check, so this line is added here once and left out of the
  // rows.
  std::vector<std::string> expected = {"rd PMBUS_REVISION 0x22"};
  expected.insert(expected.end(), c.traffic.begin(), c.traffic.end());
  EXPECT_EQ(rig.Traffic(kVr0, mark), expected);
  // After a successful call the rail holds exactly one source.
  const unsigned page = c.argPage & 0xFF;
  const uint16_t source = (vr.Get(page, vr::kMfrVoutSelect) >> 4) & 3;
  // An absolute voltage wins when both are given: 0x0100 together with offset 0x0020 counts as
  // absolute, and the offset is ignored.
  const bool absolute = c.argVout != 0 && c.argVout != 0xFFFF;
  const bool offset = !absolute && c.argOffset != 0 && c.argOffset != 0xFFFF;
  // The offset register is not checked in this branch, because an absolute request over source 0
  // leaves an old offset such as 0x0010 in place.
  if (absolute) {
    EXPECT_EQ(vr.Get(page, pmbus::kVoutCommand), c.argVout);
    EXPECT_EQ(source, 3);
  } else if (offset) {
    EXPECT_EQ(vr.Get(page, pmbus::kVoutCommand), 0);
    EXPECT_EQ(source, 1);
  } else {
    EXPECT_EQ(vr.Get(page, pmbus::kVoutCommand), 0);
    EXPECT_EQ(vr.Get(page, pmbus::kVoutCalOffset), 0);
    EXPECT_EQ(source, 0);
  }
}

INSTANTIATE_ON_EVERY_BACKEND(Cases, RailVoltage, kRailCases);

class RailVoltageStatus : public ::testing::TestWithParam<std::string> {
 protected:
  RailVoltageStatus() : rig(GetParam()) { AddStandardRegulators(rig.board); }
  // Passing false installs the service without a host, so that the call fails at its own lookup.
  void BootWithService(bool smbusHost = true) {
    rig.Boot();
    if (smbusHost) rig.board.InstallSmbusHost();
    rig.board.InstallModulePpi("VrConfigPei", "mVrVoltagePpiDescriptor");
  }
  Rig rig;
};

TEST_P(RailVoltageStatus, WithoutTheSmbusHostReturnsTheLocateStatusAndSendsNothing) {
  BootWithService(false);
  EXPECT_EQ(rig.board.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0), kNotFound);
  EXPECT_TRUE(rig.Events(EventKind::Smbus).empty());
}

TEST_P(RailVoltageStatus, AbsentRegulatorIsADeviceErrorAfterThreeRevisionReads) {
  // Detaching makes the transfer itself fail, unlike a regulator that answers 0xFF. Both ways use
  // up three attempts and give the same status, and neither halts the board.
  rig.board.smbus.Detach(kVr0);
  BootWithService();
  EXPECT_EQ(rig.board.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0), kDeviceError);
  EXPECT_EQ(rig.Traffic(kVr0), std::vector<std::string>(3, "rd 0x98 0x00 !EFI_DEVICE_ERROR"));
  EXPECT_FALSE(rig.board.Stopped());
}

TEST_P(RailVoltageStatus, ReturnsTheStatusOfTheTransferTheResultNames) {
  struct Case {
    uint16_t select;
    SmbusFault fault;
    uint16_t vout, offset;
    Status expected;
  };
  // Which transfer supplies the result depends on the source found. With source 3 no select write
  // is needed, so the failed VOUT_COMMAND write is last and is reported; with source 0 the select
  // write follows and its success hides the same failure. In the source 1 row the failing read
  // still delivers 10 00, which equals the requested 0x0010, so no write follows and the read's
  // timeout is returned.
  const Case cases[] = {
      // Path A with source 3: the VOUT_COMMAND write.
      {0x0030, {kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kTimeout}, 0x0100, 0, kTimeout},
      // Path A otherwise: the final MFR_VOUT_SELECT write, earlier failures are not reported.
      {0x0000, {kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kTimeout}, 0x0100, 0, kSuccess},
      {0x0000, {kVr0, vr::kMfrVoutSelect, smbus::kWriteWord, 1, kTimeout}, 0x0100, 0, kTimeout},
      // Path B with source 1: the VOUT_CAL_OFFSET read when no write follows.
      {0x0010, {kVr0, pmbus::kVoutCalOffset, smbus::kReadWord, 1, kTimeout, {0x10, 0x00}}, 0, 0x0010, kTimeout},
      // Path C: the VOUT_CAL_OFFSET write.
      {0x0000, {kVr0, pmbus::kVoutCalOffset, smbus::kWriteWord, 1, kNotReady}, 0, 0, kNotReady},
      // A failed PAGE write is ignored.
      {0x0000, {kVr0, pmbus::kPage, {}, 0, kDeviceError}, 0, 0, kSuccess},
  };
  BootWithService();
  for (const Case& c : cases) {
    // The rows share one boot, and an earlier row may have changed the rail, so the registers and
    // the fault list are put back before each call. Otherwise a value already in place could skip
    // the transfer meant to fail.
    rig.Regulator(kVr0).Set(0, vr::kMfrVoutSelect, c.select);
    rig.Regulator(kVr0).Set(0, pmbus::kVoutCommand, 0);
    rig.Regulator(kVr0).Set(0, pmbus::kVoutCalOffset, 0);
    rig.board.smbus.Faults().Clear();
    rig.board.smbus.Faults().Add(c.fault);
    EXPECT_EQ(rig.board.CallSetRailVoltage(kVr0, 0, c.vout, 0, c.offset), c.expected) << "select " << c.select;
  }
}

TEST_P(RailVoltageStatus, DeviceErrorOnAVoltageRegisterHaltsWithPostCodeCD) {
  BootWithService();
  // The same write with a timeout is returned or passed over in the test above; only the device
  // error on this voltage command stops the board.
  rig.board.smbus.Faults().Add({kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kDeviceError});
  EXPECT_EQ(rig.board.CallSetRailVoltage(kVr0, 0, 0x0100, 0, 0), std::nullopt);
  EXPECT_EQ(rig.board.stopReason(), StopReason::Halt);
  EXPECT_EQ(rig.PostCodes(), std::vector<uint8_t>{0xCD});
  // The halt has to be the final event of the trace and carries the POST code as its value, which
  // rules out further port or bus activity after it.
  const auto& last = rig.board.trace().Events().back();
  EXPECT_EQ(last.kind, EventKind::Halt);
  EXPECT_EQ(last.value, 0xCDu);
  // Nothing after the failed write: MFR_VOUT_SELECT keeps its value.
  EXPECT_EQ(rig.Traffic(kVr0).back(), "wr VOUT_COMMAND 0x0100 !EFI_DEVICE_ERROR");
}

INSTANTIATE_TEST_SUITE_P(Backends, RailVoltageStatus, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
