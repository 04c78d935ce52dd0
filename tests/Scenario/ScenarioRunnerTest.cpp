// A scenario builds the board it describes and drives it: every setting reaches the board, the
// records live where the services read them, and the trace opens and closes with the state.
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Io/ClockChangePort.h"
#include "Platform/Io/PlatformControlRegister.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include <nlohmann/json.hpp>

#include "Support/Rig.h"

namespace sim::test {
namespace {

TEST(ScenarioRunner, EverySettingReachesTheBoard) {
  const Scenario s = ReadScenario(R"({
    "bootMode": "BOOT_ON_S3_RESUME", "cmos": {"0x0E": "0x80", "0xCA": "0xF7"},
    "setup": {"size": 100}, "interrupts": false, "resetEndsRun": false,
    "devices": {"0xC0": {"PAGE": 1, "pages": [{}, {"VOUT_MAX": "0x0123"}], "ext": {"0xEA3C": 7}},
                "0xC6": "absent", "0xD2": {"CLOCK_GEN_ID": "0x1234", "CLOCK2_DIVIDER": "0x00288DF000000063"},
                "0x50": {"kind": "regulator", "pageCount": 1}},
    "smbusFaults": [{"address": "0xC0"}], "serviceFaults": [{"service": "GetBootMode"}],
    "ports": {"0x1854": "0x00000400"}, "mmio": {"0xFE001048": "0x00000001"},
    "hobs": [{"raw": "01 02"}]})");
  Board board;
  ApplyScenario(s, board);
  EXPECT_EQ(board.pei.bootMode, 0x11u);
  EXPECT_EQ(board.ports.Get<RtcCmos>()->Byte(0x0E), 0x80);
  EXPECT_EQ(board.ports.Get<RtcCmos>()->Byte(0xCA), 0xF7);
  const StoredVariable* setup = board.pei.variables.Find(u"Setup", {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                                                                   0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9});
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->data.size(), 100u);
  EXPECT_FALSE(board.interruptsEnabled);
  EXPECT_FALSE(board.resetEndsRun);
  auto* vr0 = board.smbus.Get<VoltageRegulator>(0xC0);
  ASSERT_NE(vr0, nullptr);
  EXPECT_EQ(vr0->PageCount(), 2u);
  EXPECT_EQ(vr0->Page(), 1);
  EXPECT_EQ(vr0->Get(1, pmbus::kVoutMax), 0x0123);
  EXPECT_EQ(vr0->Ext(0xEA3C), 7u);
  EXPECT_EQ(board.smbus.DeviceAt(0xC6), nullptr);
  ASSERT_NE(board.smbus.Get<VoltageRegulator>(0x50), nullptr);
  EXPECT_EQ(board.smbus.Get<VoltageRegulator>(0x50)->PageCount(), 1u);
  auto* clock = board.smbus.Get<ClockGeneratorChip>(0xD2);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->Id(), 0x1234);
  EXPECT_EQ(clock->Divider(1), clk::kPowerOnDivider);
  EXPECT_EQ(clock->Divider(2), 0x00288DF000000063u);
  EXPECT_NE(board.smbus.Faults().Match(0xC0, 0x98, 0x82), nullptr);
  ASSERT_EQ(board.pei.faults.size(), 1u);
  EXPECT_EQ(board.pei.faults[0].service, "GetBootMode");
  EXPECT_EQ(board.ports.Get<ClockChangePort>()->Value(), 0x400u);
  auto* control = dynamic_cast<PlatformControlRegister*>(board.mmio.at(0xFE001048).get());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->Value(), 1u);
  EXPECT_EQ(board.pei.hobs.Count(), 1u);
}

// A board where nothing decodes the clock-change register (an emulated machine without it): every
// read gives all ones and no write is kept, while each access is still traced.
TEST(ScenarioRunner, AnUndecodedClockChangePortReadsAllOnesAndKeepsNoWrite) {
  Board board;
  ApplyScenario(ReadScenario(R"({"ports": {"0x1854": "undecoded"}})"), board);
  EXPECT_EQ(board.PortIn(0x1854, 4), 0xFFFFFFFFu);
  board.PortOut(0x1854, 4, 0x0040E001);
  EXPECT_EQ(board.PortIn(0x1854, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board.ports.Get<ClockChangePort>()->Writes(), std::vector<uint32_t>{0x0040E001});
  EXPECT_EQ(board.stopReason(), StopReason::None);
  size_t io = 0;
  for (const TraceEvent& e : board.trace().Events()) io += e.kind == EventKind::Io;
  EXPECT_EQ(io, 3u);
}

// The parameter is a backend name, which each test hands to MakeMachine.
class ScenarioRun : public ::testing::TestWithParam<std::string> {};

// Spread spectrum forced on (CMOS 0xC0 is not 0x2D), then a clock change without exemption, with
// the run going on past the reset: the caller's record is rewritten where the services find it,
// the reset is traced, and End-of-PEI still runs after it.
TEST_P(ScenarioRun, ARecordIsRewrittenInPlaceAndTheRunGoesOnPastTheReset) {
  const Scenario s = ReadScenario(R"({
    "resetEndsRun": false,
    "hobs": [{"clockState": {"ClockStateId": "0x2D", "ResetExempt": 0}}],
    "cmos": {"0xC0": "0x00", "0xC2": "0x20"},
    "records": {"caller": {"fields": {"Clock1Frequency": 10100, "Clock2Frequency": 10000}}},
    "actions": ["InstallVariablePpi", {"action": "DispatchModule", "module": "ClockGenPei"}, "InstallSmbusHost",
                {"action": "ProgramSpreadSpectrum", "record": "caller"},
                {"action": "ProgramClockFrequencies", "record": "caller"}, "SignalEndOfPei"]})");
  std::unique_ptr<Machine> machine = MakeMachine(GetParam());
  Board board;
  RunScenario(s, board, *machine);
  const auto& events = board.trace().Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().kind, EventKind::Initial);
  EXPECT_EQ(events[events.size() - 2].kind, EventKind::State);
  EXPECT_EQ(events.back().kind, EventKind::Outcome);
  EXPECT_EQ(Trace::ToJson(events.back()), R"({"ev":"outcome","end":"completed"})");
  size_t reset = events.size(), endOfPei = 0;
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == EventKind::Reset && reset == events.size()) reset = i;
    if (events[i].kind == EventKind::Call && events[i].name == "ClockOnEndOfPei") endOfPei = i;
  }
  ASSERT_LT(reset, events.size()) << board.trace().ToJsonLines();
  EXPECT_GT(endOfPei, reset);
  EXPECT_EQ(board.stopReason(), StopReason::None);
  const nlohmann::json initial = nlohmann::json::parse(Trace::ToJson(events.front()));
  const nlohmann::json final = nlohmann::json::parse(Trace::ToJson(events[events.size() - 2]));
  EXPECT_EQ(initial["records"]["caller"]["Clock1Frequency"], 10100);
  EXPECT_EQ(initial["records"]["caller"]["SpreadEnable"], 0);
  EXPECT_EQ(final["records"]["caller"]["SpreadEnable"], 1);
  EXPECT_EQ(final["clockStateHobs"][0]["Clock1Current"], 10000);  // read from the chip; the reset came before the targets
  EXPECT_EQ(final["devices"]["0xD2"]["CLOCK1_DIVIDER"], "0x00288DF000000063");
}

// A consumer's notification runs where the PPI is installed: inside the module's callback when it
// was registered first, at once when the PPI was already there.
TEST_P(ScenarioRun, AConsumersNotificationRunsWhenThePpiIsInstalledOrAtOnce) {
  const std::string onInstall =
      R"({"action": "OnInstall", "ppi": "VR_VOLTAGE_PPI", "actions": [{"action": "SetRailVoltage", "slaveAddress": "0xC0", "voutCommand": "0x0100"}]})";
  struct Case {
    const char* name;
    std::string actions;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"registered before",
       "\"InstallVariablePpi\", " + onInstall + R"(, {"action": "DispatchModule", "module": "VrConfigPei"}, "InstallSmbusHost")",
       {"InstallPpi EFI_PEI_READ_ONLY_VARIABLE2_PPI", "OnInstall VR_VOLTAGE_PPI", "InstallPpi SMBUS_HOST_PPI",
        "call VrOnSmbusHostReady", "pei InstallPpi VR_VOLTAGE_PPI", "Notified VR_VOLTAGE_PPI", "SetRailVoltage",
        "call SetRailVoltage", "return SetRailVoltage EFI_SUCCESS", "return VrOnSmbusHostReady EFI_SUCCESS"}},
      {"registered after",
       R"("InstallVariablePpi", {"action": "DispatchModule", "module": "VrConfigPei"}, "InstallSmbusHost", )" + onInstall,
       {"InstallPpi EFI_PEI_READ_ONLY_VARIABLE2_PPI", "InstallPpi SMBUS_HOST_PPI", "call VrOnSmbusHostReady",
        "pei InstallPpi VR_VOLTAGE_PPI", "return VrOnSmbusHostReady EFI_SUCCESS", "OnInstall VR_VOLTAGE_PPI",
        "Notified VR_VOLTAGE_PPI", "SetRailVoltage", "call SetRailVoltage", "return SetRailVoltage EFI_SUCCESS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scenario s = ReadScenario("{\"actions\": [" + c.actions + "]}");
    std::unique_ptr<Machine> machine = MakeMachine(GetParam());
    Board board;
    RunScenario(s, board, *machine);
    std::vector<std::string> outline;
    for (const auto& e : board.trace().Events()) {
      const bool ours = e.name == "VrOnSmbusHostReady" || e.name == "SetRailVoltage";
      if (e.kind == EventKind::Action) outline.push_back(e.name + (e.detail().empty() ? "" : " " + e.detail()));
      if (e.kind == EventKind::Call && ours) outline.push_back("call " + e.name);
      if (e.kind == EventKind::Return && ours) outline.push_back("return " + e.name + " " + StatusName(e.status));
      if (e.kind == EventKind::Pei && e.name == "InstallPpi") outline.push_back("pei InstallPpi " + GuidName(e.guid));
    }
    EXPECT_EQ(outline, c.expected);
  }
}

// Service faults with a GUID: an InstallPpi fault fires for the PPI it names, and a NotifyPpi fault
// for a list that holds its GUID anywhere (VrConfigPei's list has SMBUS_HOST_PPI second).
TEST_P(ScenarioRun, ServiceFaultsMatchTheirGuidAnywhereInTheList) {
  struct Case {
    const char* fault;
    std::vector<std::string> failed;  // the PEI calls that fail, "service first-guid"
  };
  const Case cases[] = {
      {R"({"service": "InstallPpi", "guid": "CLOCK_GEN_PPI", "status": "EFI_OUT_OF_RESOURCES"})", {"InstallPpi"}},
      {R"({"service": "NotifyPpi", "guid": "SMBUS_HOST_PPI", "status": "EFI_OUT_OF_RESOURCES"})",
       {"NotifyPpi EFI_END_OF_PEI_SIGNAL_PPI", "NotifyPpi SMBUS_HOST_PPI"}},
      {R"({"service": "NotifyPpi", "guid": "EFI_END_OF_PEI_SIGNAL_PPI", "status": "EFI_OUT_OF_RESOURCES", "occurrence": 2})",
       {"NotifyPpi EFI_END_OF_PEI_SIGNAL_PPI"}},  // the second list with it: ClockGenPei's own
  };
  for (const Case& c : cases) {
    const Scenario s = ReadScenario(std::string(R"({"serviceFaults": [)") + c.fault + "]}");
    std::unique_ptr<Machine> machine = MakeMachine(GetParam());
    Board board;
    RunScenario(s, board, *machine);
    std::vector<std::string> failed;
    std::vector<std::string> installed;
    for (const TraceEvent& e : board.trace().Events()) {
      if (e.kind != EventKind::Pei || (e.name != "InstallPpi" && e.name != "NotifyPpi")) continue;
      const GuidBytes* first = !e.guids().empty() ? &e.guids().front() : e.hasGuid ? &e.guid : nullptr;
      if (e.status != kSuccess) failed.push_back(e.name + (first ? " " + GuidName(*first) : ""));
      else if (e.name == "InstallPpi" && first) installed.push_back(GuidName(*first));
    }
    EXPECT_EQ(failed, c.failed) << c.fault;
    if (std::string(c.fault).find("InstallPpi") != std::string::npos)
      EXPECT_EQ(installed, std::vector<std::string>{"VR_VOLTAGE_PPI"}) << "the other module's PPI is still installed";
  }
}

// Runs each test once per backend, with the backend's name as the suffix. GoogleTest needs these
// suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ScenarioRun, ::testing::ValuesIn(Backends()), [](const auto& info) { return info.param; });

}  // namespace
}  // namespace sim::test
