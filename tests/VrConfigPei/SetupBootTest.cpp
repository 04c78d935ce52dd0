// Whole VrConfigPei boots on the standard board: the exact traffic each regulator sees from
// dispatch to End-of-PEI, and the state it is left in, for a default boot without Setup, a
// normal boot with a stored record, a default-settings boot and a boot after RTC power loss.
#include <functional>

#include "Support/BackendCases.h"
#include "VrBoot.h"
#include "VrExpect.h"

namespace sim::test {
namespace {

using namespace pmbus;
constexpr uint8_t kAux = vr::kMfrCurrentLimitAux;
constexpr uint8_t kCmosDiagnostic = 0x0E;

// A record with a user value in every regulator field.
const std::map<std::string, uint32_t> kUserRecord = {
    {"Vr0Droop", 0},  // 0 is a value, not automatic
    {"Vr0ControlMode", 1},
    {"Vr0ControlValue", 1000},  // 1000 * 1000 / 3225 = 310 -> 0x044D8008
    {"Vr0RegEA3C", 0x0123},
    {"Vr0OcLimit", 600},
    {"Vr0SwitchFrequency", 800},
    {"Vr0OtLimit", 100},
    {"Vr0RegE422", 0x2A},
    {"Vr1Droop", 0xF0},  // automatic
    {"Vr1RegEA43", 0x0200},
    {"Vr1OcLimit", 700},
    {"Vr1SwitchFrequency", 0x0400},
    {"Vr1OtLimit", 0x5A},
    {"Vr1Page1Droop", 0x0100},
};

struct BootCase {
  const char* name;
  uint32_t bootMode;
  uint8_t cmos0E;
  bool storeRecord;
  std::map<std::string, uint32_t> record;
  bool cmosRead;
  std::function<void(VoltageRegulator& vr0, VoltageRegulator& vr1)> before;
  std::function<VrExpect()> vr0, vr1;
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// Regulators as the cases find them: Vr0 with the window-enable bit left set (and another bit),
// VOUT_DROOP at 120 and VOUT_MAX already at its value; Vr1 left on page 2.
void UsedRegulators(VoltageRegulator& vr0, VoltageRegulator& vr1) {
  vr0.SetExtEnable(0x05);
  vr0.Set(0, kVoutDroop, 120);
  vr0.Set(0, kVoutMax, 2300);
  vr0.SetExt(0xE422, 0x11);
  vr0.SetExt(0xEA1D, 0x80003800);
  vr1.SetPage(2);
  vr1.Set(0, kFrequencySwitch, 0x0400);
}

// The defaults on Vr0 (table 1), with the control mode given by the caller.
VrExpect Vr0Defaults(const std::function<void(VrExpect&)>& controlMode) {
  VrExpect e(0, 0x05);
  e.Revision().Revision().Page(0).CloseWindow().Word(kVoutDroop, 120, 120);
  controlMode(e);
  e.Ext(0xEA3C, 0, 400)
      .Word(kIoutOcFaultLimit, 0, 5500)
      .Word(kAux, 0, 5200)
      .Word(kFrequencySwitch, 0, 500)
      .Word(kOtFaultLimit, 0, 125)
      .Ext(0xE422, 0x11, 0)
      .Fixed(kVoutMax, 2300)
      .Revision();
  return e;
}

VrExpect Vr1Defaults() {
  VrExpect e(2, 0);
  return e.Revision()
      .Revision()
      .Page(0)
      .CloseWindow()
      .Page(0)
      .Word(kVoutDroop, 0, 430)
      .Ext(0xEA43, 0, 400)
      .Word(kIoutOcFaultLimit, 0, 650)
      .Word(kAux, 0, 600)
      .Word(kFrequencySwitch, 0x0400, 650)
      .Word(kOtFaultLimit, 0, 125)
      .Fixed(kVoutMax, 1550)
      .Page(1)
      .Word(kVoutDroop, 0, 590)
      .Fixed(kVoutMax, 2000)
      .Page(2)
      .Fixed(kVoutMax, 2000)
      .Revision();
}

void Mode0(VrExpect& e) { e.Ext(0xEA1D, 0x80003800, 0x80000000).Ext(0xEA0B, 0, 0x00000008); }
void Mode1(VrExpect& e, uint32_t m) { e.Ext(0xEA0B, 0, m).Ext(0xEA1D, 0x80003800, 0x80003800); }

const BootCase kBootCases[] = {
    {"DefaultBootWithoutSetup", 0x00, 0x00, false, {}, true, UsedRegulators,
     [] { return Vr0Defaults(Mode0); },  // the zero-filled record selects mode 0
     Vr1Defaults},
    {"StoredRecordOnNormalBoot", 0x00, 0x7F /* only bit 7 counts */, true, kUserRecord, true, UsedRegulators,
     [] {
       VrExpect e(0, 0x05);
       e.Revision().Revision().Page(0).CloseWindow().Word(kVoutDroop, 120, 0);
       Mode1(e, 0x044D8008);
       return e.Ext(0xEA3C, 0, 0x0123)
           .Word(kIoutOcFaultLimit, 0, 600)
           .Word(kAux, 0, 5600)  // a user limit raises the auxiliary limit, whatever its size
           .Word(kFrequencySwitch, 0, 800)
           .Word(kOtFaultLimit, 0, 100)
           .Ext(0xE422, 0x11, 0x2A)
           .Fixed(kVoutMax, 2300)
           .Revision();
     },
     [] {
       VrExpect e(2, 0);
       return e.Revision()
           .Revision()
           .Page(0)
           .CloseWindow()
           .Page(0)
           .Word(kVoutDroop, 0, 430)
           .Ext(0xEA43, 0, 0x0200)
           .Word(kIoutOcFaultLimit, 0, 700)
           .Word(kAux, 0, 620)
           .Word(kFrequencySwitch, 0x0400, 0x0400)
           .Word(kOtFaultLimit, 0, 0x5A)
           .Fixed(kVoutMax, 1550)
           .Page(1)
           .Word(kVoutDroop, 0, 0x0100)
           .Fixed(kVoutMax, 2000)
           .Page(2)
           .Fixed(kVoutMax, 2000)
           .Revision();
     }},
    {"DefaultSettingsBootKeepsTheRecordsControlMode", 0x04, 0x00, true,
     [] {
       auto r = kUserRecord;
       r["Vr0ControlValue"] = 1;
       return r;
     }(),
     false, UsedRegulators, [] { return Vr0Defaults([](VrExpect& e) { Mode1(e, 0x04000008); }); }, Vr1Defaults},
    {"RtcPowerLossBootKeepsTheRecordsControlMode", 0x00, 0x80, true, kUserRecord, true, UsedRegulators,
     [] { return Vr0Defaults([](VrExpect& e) { Mode1(e, 0x044D8008); }); }, Vr1Defaults},
};

BACKEND_CASE_FIXTURE(SetupBoot, BootCase, VrBoot, boot);

TEST_P(SetupBoot, ProgramsBothRegulatorsInTableOrder) {
  const BootCase& c = TheCase();
  boot.rig.board.pei.bootMode = c.bootMode;
  boot.rig.Cmos().SetByte(kCmosDiagnostic, c.cmos0E);
  if (c.storeRecord) boot.StoreSetup(c.record);
  c.before(boot.rig.Regulator(kVr0), boot.rig.Regulator(kVr1));

  EXPECT_EQ(boot.Run(), kSuccess);

  EXPECT_EQ(boot.Returned("VrOnSmbusHostReady"), kSuccess);
  EXPECT_EQ(boot.Returned("VrOnEndOfPei"), kSuccess);
  const VrExpect vr0 = c.vr0(), vr1 = c.vr1();
  EXPECT_EQ(boot.rig.Traffic(kVr0), vr0.Lines());
  EXPECT_EQ(boot.rig.Traffic(kVr1), vr1.Lines());
  vr0.ExpectState(boot.rig.Regulator(kVr0), "Vr0");
  vr1.ExpectState(boot.rig.Regulator(kVr1), "Vr1");

  // The RTC access: index 0x0E to 0x74, 15 delay counts (30 writes to the delay port), the data
  // read from 0x75, 15 counts. (The delay after the data may run straight into the next one, so
  // only its first 30 writes are the RTC's.)
  std::vector<std::string> rtc;
  const auto io = boot.rig.Events(EventKind::Io);
  for (size_t i = 0; i < io.size(); i++) {
    const TraceEvent& e = io[i];
    if (e.addr != 0x74 && e.addr != 0x75) continue;
    rtc.push_back((e.write ? "out " : "in ") + std::to_string(e.addr) + " " + std::to_string(e.value));
    size_t delays = 0;
    while (i + 1 + delays < io.size() && io[i + 1 + delays].addr == 0xEB && io[i + 1 + delays].write) delays++;
    rtc.push_back(e.write ? std::to_string(delays) + " delay writes" : delays >= 30 ? "30 delay writes" : std::to_string(delays) + " delay writes");
  }
  if (c.cmosRead) {
    EXPECT_EQ(rtc, (std::vector<std::string>{"out 116 14", "30 delay writes", "in 117 " + std::to_string(c.cmos0E),
                                             "30 delay writes"}));
  } else {
    EXPECT_TRUE(rtc.empty());
  }
}

// The same boot on every backend leaves the same trace, final state included.
class SetupBootOnEveryBackend : public ::testing::TestWithParam<BootCase> {};

TEST_P(SetupBootOnEveryBackend, GivesTheSameTrace) {
  const BootCase& c = GetParam();
  std::vector<std::string> traces;
  for (const std::string& backend : Backends()) {
    VrBoot boot(backend);
    boot.rig.board.pei.bootMode = c.bootMode;
    boot.rig.Cmos().SetByte(kCmosDiagnostic, c.cmos0E);
    if (c.storeRecord) boot.StoreSetup(c.record);
    c.before(boot.rig.Regulator(kVr0), boot.rig.Regulator(kVr1));
    boot.Run();
    boot.rig.board.Finish();
    traces.push_back(boot.rig.board.trace().ToJsonLines());
  }
  ASSERT_NE(traces[0].find("VrOnEndOfPei"), std::string::npos);
  for (size_t i = 1; i < traces.size(); i++) EXPECT_EQ(traces[i], traces[0]) << Backends()[i] << " vs " << Backends()[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupBootOnEveryBackend, ::testing::ValuesIn(kBootCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_ON_EVERY_BACKEND(Cases, SetupBoot, kBootCases);

}  // namespace
}  // namespace sim::test
