// ClockGenPei as a module: the entry point's registrations, the SMBus-host callback with the chip
// detection, the End-of-PEI reconciliation of clock 1, and a whole boot with a consumer.
#include <nlohmann/json.hpp>

#include "Support/BackendCases.h"
#include "ClockRig.h"

namespace sim::test {
namespace {

// The GUIDs spelled out once more, on purpose: an independent copy of the headers' values, so that a
// wrong value in a header fails here instead of agreeing with itself.
const GuidBytes kSmbusHostGuid = {0x9C, 0xED, 0xFE, 0x2B, 0xE8, 0xAA, 0x99, 0x4D,
                                  0x84, 0xF9, 0xFA, 0xD7, 0x7C, 0xE8, 0x98, 0xAB};
const GuidBytes kEndOfPeiGuid = {0x50, 0xA6, 0x5E, 0x60, 0x5C, 0xC6, 0xE1, 0x42,
                                 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6};
const GuidBytes kClockGenPpiGuid = {0xC5, 0x85, 0x5D, 0x4A, 0x8A, 0x4A, 0xEF, 0x43,
                                    0xB7, 0x84, 0x43, 0x84, 0xFD, 0xA8, 0x45, 0x7E};

// Upper-case digits with the 0x prefix, matching the text of the port traffic it is compared with.
// Four characters and the NUL fit the buffer.
std::string Hex2(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// Runs the module on each backend without booting it in the constructor, so that a test can
// prepare the HOB, CMOS, chip and faults before it calls Dispatch. The SMBus host is left out on
// purpose: installing it is what triggers the first callback, and the tests choose that moment.
class ClockModule : public ::testing::TestWithParam<std::string> {
 protected:
  ClockModule() : rig(GetParam()) {}
  std::optional<Status> Dispatch() {
    rig.Boot();
    rig.board.InstallVariablePpi();
    return rig.board.DispatchModule("ClockGenPei");
  }
  ClockRig rig;
};

// --- entry point ---

TEST_P(ClockModule, EntryRegistersTwoOneEntryListsSmbusHostFirst) {
  EXPECT_EQ(Dispatch(), kSuccess);
  std::vector<TraceEvent> notifies;
  for (const TraceEvent& e : rig.Events(EventKind::Pei))
    if (e.name == "NotifyPpi") notifies.push_back(e);
  // An assertion rather than an expectation, because the next lines index both entries.
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_EQ(notifies[0].guids(), std::vector<GuidBytes>{kSmbusHostGuid});
  EXPECT_EQ(notifies[1].guids(), std::vector<GuidBytes>{kEndOfPeiGuid});
  // Entry only registers: the chip is not touched and the PPI does not exist until the SMBus host
  // appears.
  EXPECT_TRUE(rig.Events(EventKind::Smbus).empty());
  EXPECT_FALSE(rig.board.pei.IsInstalled(kClockGenPpiGuid));
}

TEST_P(ClockModule, EntryReturnsTheEndOfPeiRegistrationStatusOnly) {
  struct Case {
    GuidBytes failing;
    Status entry;
    bool smbusCallbackRuns, endOfPeiCallbackRuns;
  };
  // In the first case the SMBus registration fails but entry still reports success; there is then
  // no PPI and CMOS byte 0xCA stays 0x00, while End-of-PEI is still handled. In the second case
  // entry reports the failure, yet the SMBus callback was registered before it and still installs
  // the PPI and sets bit 3, giving 0x08.
  for (const Case& c : {Case{kSmbusHostGuid, kSuccess, false, true}, Case{kEndOfPeiGuid, kOutOfResources, true, false}}) {
    ClockRig r(GetParam());
    r.AddClockHob({0x2D, 0, 0, 0, 0});
    r.board.pei.faults.push_back({"NotifyPpi", c.failing, 1, kOutOfResources});
    r.Cmos().SetByte(kCmosChipFlags, 0x00);
    r.Boot();
    EXPECT_EQ(r.board.DispatchModule("ClockGenPei"), c.entry);
    r.board.InstallSmbusHost();
    r.board.SignalEndOfPei();
    EXPECT_EQ(r.Returned("ClockOnSmbusHostReady").has_value(), c.smbusCallbackRuns);
    EXPECT_EQ(r.board.pei.IsInstalled(kClockGenPpiGuid), c.smbusCallbackRuns);
    EXPECT_EQ(r.Cmos().Byte(kCmosChipFlags), c.smbusCallbackRuns ? 0x08 : 0x00);
    EXPECT_EQ(r.Returned("ClockOnEndOfPei").has_value(), c.endOfPeiCallbackRuns);
  }
}

// --- SMBus host ready: install, then detect ---

struct DetectCase {
  const char* name;
  bool attached;
  // The word the chip returns as its ID; 0x0000 and 0xFFFF both count as no answer.
  uint16_t id;
  std::optional<Status> idFault;
  uint8_t before, after;
};

TEST_P(ClockModule, DetectionRecordsWhetherTheChipAnsweredInBit3OfCmos0xCA) {
  // Only bit 3 may change: 0xF7 becomes 0xFF when the chip is found, and 0xFF becomes 0xF7 when it
  // is not. The starting values are chosen so that the bit has to flip in each case.
  const DetectCase cases[] = {
      {"GoodIdSetsTheBit", true, 0x5A0C, {}, 0x00, 0x08},
      {"GoodIdKeepsTheOtherBits", true, 0x0001, {}, 0xF7, 0xFF},
      {"IdFFFFIsAbsent", true, 0xFFFF, {}, 0xFF, 0xF7},
      {"Id0000IsAbsent", true, 0x0000, {}, 0x08, 0x00},
      {"FailedReadIsAbsentWhateverTheId", true, 0x5A0C, kTimeout, 0xFF, 0xF7},
      {"NoChipIsAbsent", false, 0, {}, 0x08, 0x00},
  };
  for (const DetectCase& c : cases) {
    ClockRig r(GetParam());
    r.Chip().SetId(c.id);
    if (!c.attached) r.board.smbus.Detach(kClockChip);
    // The failing read still delivers 0x5A0C, low byte first, which would pass as a good ID. The
    // chip must be judged absent by the status alone.
    if (c.idFault) r.board.smbus.Faults().Add({kClockChip, clk::kId, smbus::kReadWord, 1, *c.idFault, {0x0C, 0x5A}});
    r.Cmos().SetByte(kCmosChipFlags, c.before);
    r.Boot();
    ASSERT_EQ(r.board.DispatchModule("ClockGenPei"), kSuccess);
    const size_t mark = r.Mark();
    r.board.InstallSmbusHost();

    EXPECT_EQ(r.Returned("ClockOnSmbusHostReady"), kSuccess) << c.name;
    EXPECT_EQ(r.Cmos().Byte(kCmosChipFlags), c.after) << c.name;
    const auto transfers = r.Events(EventKind::Smbus, mark);
    // The bank select and the ID read are both attempted in each case, even with no chip attached.
    ASSERT_EQ(transfers.size(), 2u) << c.name;
    EXPECT_EQ(transfers[0].cmd, clk::kBankSelect) << c.name;
    EXPECT_EQ(transfers[0].op, smbus::kWriteByte) << c.name;
    EXPECT_EQ(transfers[0].data, std::vector<uint8_t>{0x00}) << c.name;
    EXPECT_EQ(transfers[1].cmd, clk::kId) << c.name;
    EXPECT_EQ(transfers[1].op, smbus::kReadWord) << c.name;
    // Read and write of 0xCA: two masked sections, index 0x4A each.
    EXPECT_EQ(r.PortTraffic(mark),
              (std::vector<std::string>{"out 0x72 0x4A", "in 0x73 " + Hex2(c.before), "out 0x72 0x4A",
                                        "out 0x73 " + Hex2(c.after)}))
        << c.name;
    std::vector<uint64_t> flags;
    for (const TraceEvent& e : r.Events(EventKind::If, mark)) flags.push_back(e.value);
    // Two separate masked sections, one for the read and one for the write, with interrupts
    // restored between them.
    EXPECT_EQ(flags, (std::vector<uint64_t>{0, 1, 0, 1})) << c.name;
  }
}

TEST_P(ClockModule, ClockGenPpiIsInstalledBeforeTheDetectionAndAFailedInstallDoesNotStopIt) {
  Dispatch();
  size_t mark = rig.Mark();
  rig.board.InstallSmbusHost();
  const auto& events = rig.board.trace().Events();
  // The size of the trace serves as the value for not found, which the two assertions after the
  // loop rule out.
  size_t install = events.size(), firstTransfer = events.size();  // the first of each after the mark
  // Walks backward so that the last assignment is the earliest match. The condition compares
  // before it decrements, so the index runs from the last event down to the mark without wrapping,
  // even for a mark of 0.
  for (size_t i = events.size(); i-- > mark;) {
    if (events[i].kind == EventKind::Pei && events[i].name == "InstallPpi") install = i;
    if (events[i].kind == EventKind::Smbus) firstTransfer = i;
  }
  ASSERT_LT(install, events.size()) << "no InstallPpi";
  ASSERT_LT(firstTransfer, events.size()) << "no SMBus transfer";
  EXPECT_LT(install, firstTransfer);
  EXPECT_TRUE(rig.board.pei.IsInstalled(kClockGenPpiGuid));

  // A second rig whose PPI installation fails: the callback still succeeds and the detection still
  // sets bit 3, although no consumer can find the service.
  ClockRig r(GetParam());
  r.board.pei.faults.push_back({"InstallPpi", {}, 1, kOutOfResources});
  r.Boot();
  r.board.DispatchModule("ClockGenPei");
  r.board.InstallSmbusHost();
  EXPECT_EQ(r.Returned("ClockOnSmbusHostReady"), kSuccess);
  EXPECT_FALSE(r.board.pei.IsInstalled(kClockGenPpiGuid));
  EXPECT_EQ(r.Cmos().Byte(kCmosChipFlags), 0x08);
}

TEST_P(ClockModule, DetectionWithoutTheSmbusHostTouchesNeitherChipNorCmos) {
  // The callback is triggered by the host's installation, but its own lookup of that host fails.
  // The preset 0x08 must not be cleared as if the chip were absent, and the empty port traffic
  // shows that CMOS was not even read.
  rig.board.pei.faults.push_back({"LocatePpi", kSmbusHostGuid, 0, kNotFound});
  rig.Cmos().SetByte(kCmosChipFlags, 0x08);
  Dispatch();
  const size_t mark = rig.Mark();
  rig.board.InstallSmbusHost();
  EXPECT_EQ(rig.Returned("ClockOnSmbusHostReady"), kNotFound);
  EXPECT_TRUE(rig.Events(EventKind::Smbus, mark).empty());
  EXPECT_TRUE(rig.Events(EventKind::Io, mark).empty());
}

// --- End-of-PEI ---

struct EndOfPeiCase {
  const char* name;
  std::optional<uint16_t> target;  // the stored Setup's Clock1Frequency; none: no variable
  uint8_t clockStateId;
  // The reduced clock 1 frequency the HOB carries into End-of-PEI, where ProgramClockFrequencies
  // leaves it after subtracting a reduction.
  uint16_t reduced;
  uint16_t chip;  // code clock 1 holds (0: zero divider)
  std::vector<DividerWrite> writes;
  bool chipRead;  // bank select and the eight byte reads
  std::optional<uint16_t> recorded;  // Clock1Current written; none: the HOB keeps 0x1111
};

// Clock 1 is compared first with the stored target, then with the reduced frequency. At 10300
// nothing is left to do; at 10200 only the target 10300 is recorded; at 10000 the chip is first
// written to 10200, and 10300 is recorded all the same. A reduced frequency of 0, or one equal to
// the target, stops both the write and the record. 1500 has no divider, so the write is left out
// but the target is still recorded. A stored target of 0 behaves like a missing variable.
const EndOfPeiCase kEndOfPeiCases[] = {
    {"ClockStateIdOtherThan2DDoesNothing", 10300, 0x00, 10200, 10000, {}, false, {}},
    {"ClockAtTheTargetIsLeft", 10300, 0x2D, 10200, 10300, {}, true, {}},
    {"ClockAtTheReducedFrequencyRecordsTheTarget", 10300, 0x2D, 10200, 10200, {}, true, 10300},
    {"ClockElsewhereIsBroughtToTheReducedFrequency", 10300, 0x2D, 10200, 10000, Writes(1, {10200}), true, 10300},
    {"NoReducedFrequencyWritesNothing", 10300, 0x2D, 0, 10000, {}, true, {}},
    {"ReducedEqualToTheTargetWritesNothing", 10300, 0x2D, 10300, 10000, {}, true, {}},
    {"ZeroDividerEndsAfterTheReads", 10300, 0x2D, 10200, 0, {}, true, {}},
    {"ReducedWithoutADividerIsNotWrittenButTheTargetRecorded", 10300, 0x2D, 1500, 10000, {}, true, 10300},
    {"NoSetupVariableIsNoTarget", {}, 0x2D, 10200, 10000, {}, true, {}},
    {"StoredTargetZeroIsNoTarget", 0, 0x2D, 10200, 10000, {}, true, {}},
};

void PrintTo(const EndOfPeiCase& c, std::ostream* os) { *os << c.name; }

BACKEND_CASE_FIXTURE(ClockEndOfPei, EndOfPeiCase, ClockRig, rig);

TEST_P(ClockEndOfPei, ReconcilesClock1WithTheHob) {
  const EndOfPeiCase& c = TheCase();
  if (c.target) rig.StoreSetup({{"Clock1Frequency", *c.target}});
  rig.AddClockHob({c.clockStateId, 0x00, 0x1111, 0x2222, c.reduced});
  // A code of 0 becomes a raw divider of 0 and is not converted.
  rig.Chip().SetDivider(1, c.chip ? DividerForCode(c.chip) : 0);
  rig.Boot();
  rig.board.InstallVariablePpi();
  ASSERT_EQ(rig.board.DispatchModule("ClockGenPei"), kSuccess);
  rig.board.InstallSmbusHost();
  // Marked after the SMBus host is installed, so that the transfers of the chip detection stay out
  // of the counts below.
  const size_t mark = rig.Mark();

  rig.board.SignalEndOfPei();

  EXPECT_EQ(rig.Returned("ClockOnEndOfPei", mark), kSuccess);
  EXPECT_EQ(rig.DividerWrites(mark), c.writes);
  const auto traffic = rig.Traffic(kClockChip, mark);
  // One bank select and eight byte reads make 9; a divider write adds its eight bytes, so the case
  // that writes once has 17.
  EXPECT_EQ(traffic.size(), c.chipRead ? 9u + 8u * c.writes.size() : 0u);
  if (c.chipRead) EXPECT_EQ(traffic.front(), "wr CLOCK_GEN_BANK_SELECT 0x01");
  const ClockStateFields hob = rig.ClockHob();
  // 0x1111 is the value seeded into the HOB, so finding it again means the field was not written.
  EXPECT_EQ(hob.clock1Current, c.recorded ? *c.recorded : 0x1111);
  EXPECT_EQ(hob.clock2Current, 0x2222);
  EXPECT_EQ(hob.clock1Reduced, c.reduced);
  EXPECT_FALSE(rig.ResetRequested());
  // A divider write is bracketed by the control sequence; nothing else touches the port.
  EXPECT_EQ(rig.ChangePort().Writes().size(), 3u * c.writes.size());
}

INSTANTIATE_ON_EVERY_BACKEND(Paths, ClockEndOfPei, kEndOfPeiCases);

// Covers which status End-of-PEI returns. Without a write it is the status of the last byte read,
// so a timeout there is passed on even when the HOB was updated. After a divider write the result
// is success, and the earlier read failure is not reported.
TEST_P(ClockModule, EndOfPeiStatuses) {
  struct Case {
    const char* name;
    bool smbusHost, hob;
    uint16_t chip;
    std::optional<Status> lastByteFault;
    Status expected;
    bool hobWritten;
  };
  const Case cases[] = {
      {"NoSmbusHost", false, true, 10000, {}, kNotFound, false},
      {"NoClockStateHob", true, false, 10000, {}, kNotFound, false},
      {"NothingToDoReturnsTheReadStatus", true, true, 10300, kTimeout, kTimeout, false},
      {"ZeroDividerReturnsTheFailingRead", true, true, 0, kDeviceError, kDeviceError, false},
      {"AlreadyReducedReturnsTheReadStatus", true, true, 10200, kTimeout, kTimeout, true},
      {"AWriteMakesItASuccess", true, true, 10000, kTimeout, kSuccess, true},
  };
  for (const Case& c : cases) {
    ClockRig r(GetParam());
    r.StoreSetup({{"Clock1Frequency", 10300}});
    if (c.hob) r.AddClockHob({0x2D, 0x00, 0x1111, 0x2222, 10200});
    r.Chip().SetDivider(1, c.chip ? DividerForCode(c.chip) : 0);
    // The failing read of register 0xE7 still leaves the byte the chip holds.
    const uint64_t divider = c.chip ? DividerForCode(c.chip) : 0;
    // The fault supplies the divider's own top byte, so the value read is still right and only the
    // status differs. The choice between leaving, recording and writing is therefore the same as
    // without the fault.
    if (c.lastByteFault)
      r.board.smbus.Faults().Add({kClockChip, 0xE7, smbus::kReadByte, 1, *c.lastByteFault, {uint8_t(divider >> 56)}});
    r.Boot();
    r.board.InstallVariablePpi();
    r.board.DispatchModule("ClockGenPei");
    if (c.smbusHost) r.board.InstallSmbusHost();
    const size_t mark = r.Mark();
    r.board.SignalEndOfPei();
    EXPECT_EQ(r.Returned("ClockOnEndOfPei"), c.expected) << c.name;
    // If the host or the HOB is missing, the callback ends before any transfer.
    if (!c.hob || !c.smbusHost) EXPECT_TRUE(r.Events(EventKind::Smbus, mark).empty()) << c.name;
    // Only a rig that was given a HOB has one to read back.
    if (c.hob) EXPECT_EQ(r.ClockHob().clock1Current, c.hobWritten ? 10300 : 0x1111) << c.name;
  }
}

// --- a whole boot ---

TEST_P(ClockModule, WholeBootWithAConsumerOfBothServices) {
  // The stored target matters only at End-of-PEI; the service calls take their frequencies from
  // the record placed further down.
  rig.StoreSetup({{"Clock1Frequency", 10500}});
  // The 0x11 exempts this boot from the reset, so the run goes on after the dividers are written
  // and reaches End-of-PEI.
  rig.AddClockHob({0x2D, 0x11, 0, 0, 0});
  rig.Cmos().SetByte(kCmosClock2Policy, 0x20);
  rig.Cmos().SetByte(kCmosSpreadPolicy, 0x2D);
  rig.Cmos().SetByte(kCmosChipFlags, 0x40);
  rig.Chip().SetSpreadControl(0x01);
  EXPECT_EQ(Dispatch(), kSuccess);
  rig.board.InstallSmbusHost();
  ASSERT_TRUE(rig.board.pei.IsInstalled(kClockGenPpiGuid));
  // Detection adds bit 3 to the 0x40 already there.
  EXPECT_EQ(rig.Cmos().Byte(kCmosChipFlags), 0x48);

  // The consumer's record: clock 1 reduced by 300 from 10500, clock 2 up by 40, spread on.
  SetupRecord setup;
  setup.Set("Clock1Frequency", 10500);
  setup.Set("Clock1Reduction", 300);
  setup.Set("Clock2Frequency", 10040);
  setup.Set("SpreadEnable", 1);
  setup.Set("SpreadAmount", 50);
  const Addr record = rig.PlaceRecord(setup);
  EXPECT_EQ(rig.ProgramFrequencies(record), kSuccess);
  EXPECT_EQ(rig.ProgramSpread(record), kSuccess);
  // Separates the consumer's writes from those of End-of-PEI, of which there must be none.
  const size_t endOfPei = rig.Mark();
  rig.board.SignalEndOfPei();
  rig.board.Finish();

  // 10500 less 300 is 10200, written in one step; clock 2 needs one step of 25 and a rest of 15 to
  // reach 10040.
  EXPECT_EQ(rig.DividerWrites(), Writes(1, {10200}) + Writes(2, {10025, 10040}));
  EXPECT_EQ(rig.Chip().Divider(1), DividerForCode(10200));
  EXPECT_EQ(rig.Chip().Divider(2), DividerForCode(10040));
  EXPECT_EQ(rig.Chip().SpreadControl(), 0x02);
  EXPECT_EQ(rig.Chip().SpreadAmount(), 480);
  EXPECT_EQ(*rig.RecordAt(record).Get("Clock1Frequency"), 10200u);
  // End-of-PEI finds clock 1 at the reduced frequency: nothing written, the target recorded.
  EXPECT_TRUE(rig.DividerWrites(endOfPei).empty());
  EXPECT_EQ(rig.Returned("ClockOnEndOfPei"), kSuccess);
  // Clock1Current ends as 10500, the stored target, while the chip still runs at the reduced 10200
  // kept in the last field.
  EXPECT_EQ(rig.ClockHob(), (ClockStateFields{0x2D, 0x11, 10500, 10040, 10200}));
  EXPECT_FALSE(rig.ResetRequested());
  EXPECT_EQ(rig.Calls(), (std::vector<std::string>{"ClockGenPeiEntryPoint", "ClockOnSmbusHostReady",
                                                   "ProgramClockFrequencies", "ProgramSpreadSpectrum",
                                                   "ClockOnEndOfPei"}));
  // The final state shows the HOB and the chip.
  const TraceEvent& state = rig.board.trace().Events().back();
  // The state event must be the last one, so Finish has to come before this. The assertion keeps
  // the JSON lookups below from running on another kind of event.
  ASSERT_EQ(state.kind, EventKind::State);
  const auto j = nlohmann::json::parse(Trace::ToJson(state));
  EXPECT_EQ(j["clockStateHobs"][0]["Clock1Current"], 10500);
  char divider[24];
  // The cast matches the format's argument type on each platform; the prefix, 16 digits and the
  // NUL take 19 of the 24 bytes.
  std::snprintf(divider, sizeof divider, "0x%016llX", (unsigned long long)DividerForCode(10040));
  EXPECT_EQ(j["devices"]["0xD2"]["CLOCK2_DIVIDER"], divider);
  EXPECT_EQ(j["devices"]["0xD2"]["kind"], "clock-generator");
}

INSTANTIATE_TEST_SUITE_P(Backends, ClockModule, ::testing::ValuesIn(Backends()));

}  // namespace
}  // namespace sim::test
