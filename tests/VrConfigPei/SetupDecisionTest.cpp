// How one VrConfigPei boot decides between the stored settings and the built-in defaults, and
// what it does with the record in each branch; the control modes; the extended updates; failed
// reads inside a regulator's sequence; absent regulators.
#include "Support/BackendCases.h"
#include "VrBoot.h"
#include "VrExpect.h"

namespace sim::test {
namespace {

using namespace pmbus;

// Vr0's IOUT_OC_FAULT_LIMIT tells which values applied (600 from the record, 5500 the default);
// its extended register 0xEA0B tells which control mode ran (mode 1 with M 0x04000008 from the
// record, 8 for mode 0 of a zero-filled buffer).
const std::map<std::string, uint32_t> kRecord = {{"Vr0OcLimit", 600}, {"Vr0ControlMode", 1}, {"Vr0ControlValue", 1}};
// Far enough apart to tell the branches from each other at a glance: 600 can only have come from
// the record, and 5500 is what Vr0 gets whenever defaults apply.
constexpr uint16_t kUserLimit = 600, kDefaultLimit = 5500;
// The record's value 1 gives 1 * 1000 / 3225 = 0, so the quotient adds no bits and mode 1 leaves
// just 0x04000008. Mode 0 writes 8 without bit 26, which keeps the two outcomes distinct.
constexpr uint32_t kRecordMode = 0x04000008, kZeroBufferMode = 0x00000008;

// The first six fields after the name set up the boot and the last three are what it must show.
// The limit and the control mode are expected separately because a boot can use the default limit
// and still take its control mode from the record.
struct DecisionCase {
  const char* name;
  uint32_t bootMode;
  bool bootModeFails;
  uint8_t cmos0E;
  bool variablePpi;
  bool getVariableFails;
  size_t recordSize;  // 0: no variable stored
  // Whether the boot may touch the RTC ports at all. It is a separate expectation because two of
  // the default branches are chosen from the boot mode alone.
  bool cmosRead;
  uint16_t vr0Limit;
  uint32_t vr0Mode;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// Read the last two columns together. Default limit with kRecordMode means the record was read but
// its limit was overridden; default limit with kZeroBufferMode means no record reached the buffer.
// The sizes probe the buffer's edge: 0x1362 bytes are accepted, 0x1363 fail the read and leave the
// mode at that of a zero-filled buffer, and 0x12F3 still cover the fields used here.
const DecisionCase kDecisionCases[] = {
    {"NormalBootAppliesTheRecord", 0x00, false, 0x00, true, false, 0x1362, true, kUserLimit, kRecordMode},
    {"OtherStatusBitsAreIgnored", 0x00, false, 0x7F, true, false, 0x1362, true, kUserLimit, kRecordMode},
    {"RtcPowerLossForcesDefaults", 0x00, false, 0x80, true, false, 0x1362, true, kDefaultLimit, kRecordMode},
    {"OtherBootModesReadTheRtc", 0x11, false, 0x00, true, false, 0x1362, true, kUserLimit, kRecordMode},
    {"DefaultSettingsBootSkipsTheRtc", 0x04, false, 0x80, true, false, 0x1362, false, kDefaultLimit, kRecordMode},
    {"FailedBootModeSkipsTheRtc", 0x00, true, 0x00, true, false, 0x1362, false, kDefaultLimit, kRecordMode},
    {"NoVariablePpiLeavesTheBufferZero", 0x00, false, 0x00, false, false, 0x1362, true, kDefaultLimit, kZeroBufferMode},
    {"NoSetupVariable", 0x00, false, 0x00, true, false, 0, true, kDefaultLimit, kZeroBufferMode},
    {"FailedGetVariable", 0x00, false, 0x00, true, true, 0x1362, true, kDefaultLimit, kZeroBufferMode},
    {"RecordLargerThanTheBufferFailsTheRead", 0x00, false, 0x00, true, false, 0x1363, true, kDefaultLimit,
     kZeroBufferMode},
    {"ShorterRecordFillsTheStart", 0x00, false, 0x00, true, false, 0x12F3, true, kUserLimit, kRecordMode},
};

BACKEND_CASE_FIXTURE(DefaultsDecision, DecisionCase, VrBoot, boot);

// The boot's inputs are all in place before Run, since the decision is taken during it. The
// outcome is then judged from the trace (RTC ports, GetVariable calls) and from two Vr0 registers
// that reveal which values were applied.
TEST_P(DefaultsDecision, ChoosesSettingsOrDefaults) {
  const DecisionCase& c = TheCase();
  boot.rig.board.pei.bootMode = c.bootMode;
  if (c.bootModeFails) boot.rig.board.pei.faults.push_back({"GetBootMode", {}, 0, kDeviceError});
  if (c.getVariableFails) boot.rig.board.pei.faults.push_back({"GetVariable", {}, 0, kDeviceError});
  boot.rig.Cmos().SetByte(0x0E, c.cmos0E);
  boot.variablePpi = c.variablePpi;
  // Fields are set first and the record is resized afterwards, so a case changes only the length
  // of the stored bytes and not the values at their offsets. Size 0 stores no variable, which
  // differs from storing an empty one.
  if (c.recordSize) {
    SetupRecord record;
    for (const auto& [name, value] : kRecord) record.Set(name, value);
    record.Resize(c.recordSize);
    boot.StoreSetupBytes(record.Bytes());
  }

  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);

  bool cmosRead = false;
  // An access to either port counts, index 0x74 or data 0x75, so a boot that merely selects an
  // index already fails a case that expects no RTC read.
  for (const TraceEvent& e : boot.rig.Events(EventKind::Io)) cmosRead |= e.addr == 0x74 || e.addr == 0x75;
  EXPECT_EQ(cmosRead, c.cmosRead);
  std::vector<TraceEvent> reads;
  for (const TraceEvent& e : boot.rig.Events(EventKind::Pei))
    if (e.name == "GetVariable") reads.push_back(e);
  // The record is read exactly once whenever the PPI exists, even on boots that end up with
  // defaults, because the control mode still comes from it. This is an ASSERT since reads[0] is
  // used below and would not exist with an empty list.
  ASSERT_EQ(reads.size(), c.variablePpi ? 1u : 0u);
  if (c.variablePpi) {
    EXPECT_EQ(reads[0].detail(), "Setup");
    EXPECT_EQ(reads[0].guid, BytesOf(gSetupVariableGuid));
  }
  VoltageRegulator& vr0 = boot.rig.Regulator(kVr0);
  EXPECT_EQ(vr0.Get(0, kIoutOcFaultLimit), c.vr0Limit);
  EXPECT_EQ(vr0.Ext(0xEA0B), c.vr0Mode);
  // Vr1's fields are zero in every record here: automatic, so its defaults apply either way.
  EXPECT_EQ(boot.rig.Regulator(kVr1).Get(0, kIoutOcFaultLimit), 650);
}

INSTANTIATE_ON_EVERY_BACKEND(Cases, DefaultsDecision, kDecisionCases);

// Vr0's extended accesses to a set of registers, as "rd 0xEA1D" / "wr 0xEA0B 08 C0 07 04".
std::vector<std::string> ExtAccesses(const std::vector<std::string>& traffic, const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  // An address write is followed directly by its data transfer, so each match looks one line
  // ahead; the bound i + 1 keeps that lookahead inside the vector.
  for (size_t i = 0; i + 1 < traffic.size(); i++) {
    const std::string prefix = "wr MFR_EXT_ADDRESS ";
    if (traffic[i].rfind(prefix, 0) != 0) continue;
    const std::string address = traffic[i].substr(prefix.size());
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) continue;
    const std::string& data = traffic[i + 1];
    // A read keeps only its address. For a write, the search from offset 3 skips "wr " and finds
    // the space after the register name, so "wr MFR_EXT_DATA 08 C0 07 04" contributes " 08 C0 07
    // 04" with its leading space.
    out.push_back(data.rfind("rd ", 0) == 0 ? "rd " + address : "wr " + address + data.substr(data.find(' ', 3)));
  }
  return out;
}

// The parameter is a backend name. Tests that loop over cases build their own VrBoot for each one,
// because register contents and traffic would otherwise carry over from the previous case.
class Vr0Sequence : public ::testing::TestWithParam<std::string> {
 protected:
  Vr0Sequence() : boot(GetParam()) {}
  VrBoot boot;
};

TEST_P(Vr0Sequence, ControlModesChooseTheRegisterPairAndItsOrder) {
  struct Case {
    uint32_t mode, value;
    std::vector<std::string> accesses;
  };
  // Mode 1 writes 0xEA0B before 0xEA1D, modes 0 and 2 the other way round, and the other modes
  // tried touch neither. Value 0 acts like 100: 100 * 1000 / 3225 = 31, shifted left by 14 is
  // 0x0007C000, and with 0x04000008 that makes 0x0407C008, sent low byte first as 08 C0 07 04.
  // Mode 2 sends the same quotient without bit 26.
  const Case cases[] = {
      {0, 0, {"rd 0xEA1D", "wr 0xEA1D 00 00 00 80", "rd 0xEA0B", "wr 0xEA0B 08 00 00 00"}},
      {1, 0, {"rd 0xEA0B", "wr 0xEA0B 08 C0 07 04", "rd 0xEA1D", "wr 0xEA1D 00 38 00 80"}},
      {1, 1, {"rd 0xEA0B", "wr 0xEA0B 08 00 00 04", "rd 0xEA1D", "wr 0xEA1D 00 38 00 80"}},
      {1, 100, {"rd 0xEA0B", "wr 0xEA0B 08 C0 07 04", "rd 0xEA1D", "wr 0xEA1D 00 38 00 80"}},
      // 65535 * 1000 / 3225 = 20320: the quotient reaches bit 26 unmasked (0x17D80008).
      {1, 65535, {"rd 0xEA0B", "wr 0xEA0B 08 00 D8 17", "rd 0xEA1D", "wr 0xEA1D 00 38 00 80"}},
      {2, 0, {"rd 0xEA1D", "wr 0xEA1D 00 00 00 80", "rd 0xEA0B", "wr 0xEA0B 08 C0 07 00"}},
      {3, 0, {}},
      {0xFF, 500, {}},
  };
  for (const Case& c : cases) {
    VrBoot local(GetParam());
    local.StoreSetup({{"Vr0ControlMode", c.mode}, {"Vr0ControlValue", c.value}});
    local.Run();
    EXPECT_EQ(ExtAccesses(local.rig.Traffic(kVr0), {"0xEA1D", "0xEA0B"}), c.accesses)
        << "mode " << c.mode << " value " << c.value;
  }
}

TEST_P(Vr0Sequence, ExtendedUpdatesWriteOnlyWhatDiffers) {
  struct Case {
    const char* name;
    uint32_t bootMode;
    uint32_t e422Field, e422Content, ea3cField, ea3cContent;
    std::vector<std::string> accesses;
  };
  // A zero field means something different for each register. For 0xEA3C it selects the default
  // 400 (0x190, sent as 90 01 00 00); for 0xE422 it means read but never write, so the old 0x11
  // stays. The last case shows the default 400 replacing a 0x0123 that matches the user's field.
  const Case cases[] = {
      {"ZeroLeavesE422Alone", 0, 0, 0x11, 0, 0, {"rd 0xEA3C", "wr 0xEA3C 90 01 00 00", "rd 0xE422"}},
      {"EqualContentIsNotWritten", 0, 0x2A, 0x2A, 0x0123, 0x0123, {"rd 0xEA3C", "rd 0xE422"}},
      {"UserValuesAreWritten", 0, 0x2A, 0x11, 0x0123, 400,
       {"rd 0xEA3C", "wr 0xEA3C 23 01 00 00", "rd 0xE422", "wr 0xE422 2A 00 00 00"}},
      {"DefaultsIgnoreUserValues", 0x04, 0x2A, 0x11, 0x0123, 0x0123,
       {"rd 0xEA3C", "wr 0xEA3C 90 01 00 00", "rd 0xE422"}},
  };
  for (const Case& c : cases) {
    VrBoot local(GetParam());
    local.rig.board.pei.bootMode = c.bootMode;
    // The contents are set before the boot because the update compares its read with them to
    // decide whether a write is needed.
    local.rig.Regulator(kVr0).SetExt(0xE422, c.e422Content);
    local.rig.Regulator(kVr0).SetExt(0xEA3C, c.ea3cContent);
    local.StoreSetup({{"Vr0RegE422", c.e422Field}, {"Vr0RegEA3C", c.ea3cField}});
    local.Run();
    EXPECT_EQ(ExtAccesses(local.rig.Traffic(kVr0), {"0xEA3C", "0xE422"}), c.accesses) << c.name;
  }
}

TEST_P(Vr0Sequence, FailedReadsStillDeliverAValueAndTheSequenceGoesOn) {
  // Every PAGE read on Vr1 fails with nothing delivered; Vr0's current limit already holds its
  // default but its read fails; the extended data read of 0xEA3C fails; a VOUT_MAX write fails.
  VoltageRegulator& vr0 = boot.rig.Regulator(kVr0);
  // Both registers already hold their defaults, so a good read would lead to no write. Any write
  // seen below can therefore only come from the failed read's value being compared as if it were
  // real.
  vr0.Set(0, kIoutOcFaultLimit, 5500);
  vr0.SetExt(0xEA3C, 400);
  FaultPlan& faults = boot.rig.board.smbus.Faults();
  // The number after the transfer type selects the occurrence: 0 hits every matching transfer, 1
  // the first, 3 the third.
  faults.Add({kVr1, kPage, smbus::kReadByte, 0, kDeviceError});
  faults.Add({kVr0, kIoutOcFaultLimit, smbus::kReadWord, 1, kTimeout});
  faults.Add({kVr0, vr::kMfrExtData, smbus::kReadBlock, 3, kDeviceError});  // 0xEA1D, 0xEA0B, then 0xEA3C
  faults.Add({kVr0, kVoutMax, smbus::kWriteWord, 1, kDeviceError});

  EXPECT_EQ(boot.Run(), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kSuccess);
  EXPECT_FALSE(boot.rig.board.Stopped());

  std::vector<std::string> vr1Pages;
  for (const std::string& line : boot.rig.Traffic(kVr1))
    if (line.find(" PAGE ") != std::string::npos) vr1Pages.push_back(line);
  const std::string failedRead = "rd PAGE 0x00 !EFI_DEVICE_ERROR";
  // A failed read delivers 0x00, which equals page 0, so the two selects of page 0 write nothing.
  // The selects of pages 1 and 2 differ from it and write, which gives three failed reads before
  // the first write and one before the second.
  EXPECT_EQ(vr1Pages, (std::vector<std::string>{failedRead, failedRead, failedRead, "wr PAGE 0x01", failedRead,
                                                "wr PAGE 0x02"}));
  const std::vector<std::string> vr0Traffic = boot.rig.Traffic(kVr0);
  auto has = [&](const std::string& line) {
    return std::find(vr0Traffic.begin(), vr0Traffic.end(), line) != vr0Traffic.end();
  };
  EXPECT_TRUE(has("rd IOUT_OC_FAULT_LIMIT 0x0000 !EFI_TIMEOUT"));
  // 0x157C is 5500, the value the register already had; it is written again because the timed-out
  // read delivered 0.
  EXPECT_TRUE(has("wr IOUT_OC_FAULT_LIMIT 0x157C"));
  EXPECT_EQ(ExtAccesses(vr0Traffic, {"0xEA3C"}), (std::vector<std::string>{"rd 0xEA3C", "wr 0xEA3C 90 01 00 00"}));
  EXPECT_TRUE(has("wr VOUT_MAX 0x08FC !EFI_DEVICE_ERROR"));
  EXPECT_EQ(vr0Traffic.back(), "rd PMBUS_REVISION 0x22");  // End-of-PEI still ran
}

TEST_P(Vr0Sequence, AnAbsentRegulatorIsSkippedWholeAndTheOtherStillProgrammed) {
  struct Case {
    const char* name;
    uint8_t absent, present;
    Status endOfPei;
  };
  // The End-of-PEI status follows Vr1: with Vr0 missing it is still success, with Vr1 missing it
  // is a device error. The SMBus callback returns success either way.
  for (const Case& c : {Case{"Vr0Absent", kVr0, kVr1, kSuccess}, Case{"Vr1Absent", kVr1, kVr0, kDeviceError}}) {
    VrBoot local(GetParam());
    local.rig.board.smbus.Detach(c.absent);
    EXPECT_EQ(local.Run(), kSuccess) << c.name;
    EXPECT_EQ(local.Returned("VrOnSmbusHostReady"), kSuccess) << c.name;
    EXPECT_EQ(local.Returned("VrOnEndOfPei"), c.endOfPei) << c.name;
    // Overrides, programming and End-of-PEI each try three times, and nothing else is sent.
    EXPECT_EQ(local.rig.Traffic(c.absent), VrExpect().Silent().Silent().Silent().Lines()) << c.name;
    const std::vector<std::string> other = local.rig.Traffic(c.present);
    // 0x07D0 is 2000, which Vr1 gets once on page 1 and once on page 2; 0x08FC is 2300, written
    // once to Vr0. The counts show that the regulator present got its own programming in full and
    // none of the other's.
    EXPECT_EQ(std::count(other.begin(), other.end(), "wr VOUT_MAX 0x07D0"), c.present == kVr1 ? 2 : 0) << c.name;
    EXPECT_EQ(std::count(other.begin(), other.end(), "wr VOUT_MAX 0x08FC"), c.present == kVr0 ? 1 : 0) << c.name;
  }
  // A regulator that answers 0xFF counts as silent too.
  VrBoot local(GetParam());
  local.rig.Regulator(kVr1).SetRevision(0xFF);
  local.Run();
  EXPECT_EQ(local.Returned("VrOnEndOfPei"), kDeviceError);
  // Nine reads are three steps with three attempts each. The transfers themselves succeed here, so
  // it is the value 0xFF that triggers the retries.
  EXPECT_EQ(local.rig.Traffic(kVr1), std::vector<std::string>(9, "rd PMBUS_REVISION 0xFF"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Vr0Sequence, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
