// The C platform module (PlatformConsumerPei.c), run as its TE image after the two modules, reaches
// them through the PPIs it locates, and what the modules do for it is exactly what they do for the
// same calls made as scenario steps (OnInstall notifications at the same point of the boot).
#include <nlohmann/json.hpp>

#include "Consumer/PlatformConsumerSteps.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

const char* const kBoard = R"(
  "description": "the C consumer", "expect": "completed",
  "setup": {"fields": {"Vr0Droop": "0x00F0", "Clock1Frequency": 10000, "Clock2Frequency": 10000}},
  "hobs": [{"clockState": {"ClockStateId": "0x2D", "Clock1Current": 10000, "Clock2Current": 10000}}],
  "cmos": {"0xC0": "0x2D", "0xC2": "0x20"},)";

std::string Steps() {
  return R"({"action": "OnInstall", "ppi": "VR_VOLTAGE_PPI", "actions": [
             {"action": "SetRailVoltage", "slaveAddress": )" + std::to_string(CONSUMER_RAIL_SLAVE_ADDRESS) +
         R"(, "page": )" + std::to_string(CONSUMER_RAIL_PAGE) + R"(, "voutCommand": )" +
         std::to_string(CONSUMER_RAIL_VOUT_COMMAND) + R"(, "offsetMode": )" + std::to_string(CONSUMER_RAIL_OFFSET_MODE) +
         R"(, "offset": )" + std::to_string(CONSUMER_RAIL_OFFSET) + R"(}]},
           {"action": "OnInstall", "ppi": "CLOCK_GEN_PPI", "actions": [
             {"action": "ProgramClockFrequencies", "record": "consumer"},
             {"action": "ProgramSpreadSpectrum", "record": "consumer"}]})";
}

std::string Record() {
  return R"("records": {"consumer": {"fields": {"Clock1Frequency": )" + std::to_string(CONSUMER_CLOCK1_FREQUENCY) +
         R"(, "Clock2Frequency": )" + std::to_string(CONSUMER_CLOCK2_FREQUENCY) + R"(, "SpreadEnable": )" +
         std::to_string(CONSUMER_SPREAD_ENABLE) + R"(, "SpreadAmount": )" + std::to_string(CONSUMER_SPREAD_AMOUNT) + "}}},";
}

bool IsConsumerFunction(const std::string& fn) {
  return fn == "PlatformConsumerPeiEntryPoint" || fn == "ConsumerOnVrVoltage" || fn == "ConsumerOnClockGen";
}

struct BootTrace {
  std::vector<std::string> modules;  // the trace without what the consumer itself did, one JSON line each
  std::vector<std::string> consumer; // what it did: its calls and the services it asked for
};

// Runs `actions` on the standard board. The modules' part of the trace leaves out the consumer's
// own calls and the PEI services it called, the scenario's consumer steps, and the callers'
// records (the C module keeps its record on its stack, where the state does not show it).
BootTrace Boot(const std::string& backend, const std::string& actions, bool withRecord) {
  ScenarioRead r = ParseScenario("{" + std::string(kBoard) + (withRecord ? Record() : "") + R"("actions": [)" + actions + "]}",
                                 "consumer.json");
  EXPECT_TRUE(r.scenario) << r.error;
  BootTrace run;
  if (!r.scenario) return run;
  std::unique_ptr<Machine> machine = MakeMachine(backend);
  Board board;
  RunScenario(*r.scenario, board, *machine);
  std::vector<std::string> open;
  for (const TraceEvent& e : board.trace().Events()) {
    const bool inConsumer = !open.empty() && IsConsumerFunction(open.back());
    if (e.kind == EventKind::Call) open.push_back(e.name);
    if (e.kind == EventKind::Return && !open.empty()) open.pop_back();
    if ((e.kind == EventKind::Call || e.kind == EventKind::Return) && IsConsumerFunction(e.name)) {
      run.consumer.push_back((e.kind == EventKind::Call ? "call " : "return ") + e.name);
      continue;
    }
    if (e.kind == EventKind::Pei && inConsumer) {
      run.consumer.push_back(e.name + " " + GuidToString(e.guid) + " " + StatusName(e.status));
      continue;
    }
    if (inConsumer && e.kind == EventKind::Call) run.consumer.push_back("calls " + e.name);
    if (e.kind == EventKind::Action && (e.name == "OnInstall" || e.name == "Notified" || e.name == "SetRailVoltage" ||
                                        e.name == "ProgramClockFrequencies" || e.name == "ProgramSpreadSpectrum"))
      continue;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(Trace::ToJson(e));
    j.erase("records");
    run.modules.push_back(j.dump());
  }
  return run;
}

TEST(CConsumer, ItsCallsDoWhatTheSameScenarioStepsDo) {
  const std::string modules =
      R"("InstallVariablePpi", {"action": "DispatchModule", "module": "VrConfigPei"}, {"action": "DispatchModule", "module": "ClockGenPei"})";
  const std::string consumer = R"({"action": "DispatchConsumer", "module": "PlatformConsumerPei"})";
  struct Case {
    const char* name;
    std::string withConsumer, withSteps;
    bool callbacksInsideEntry;
  };
  // Dispatched before the SMBus host, its callbacks run inside the modules' own callbacks, as
  // soon as each PPI is installed; dispatched after, at once inside its NotifyPpi.
  const Case cases[] = {
      {"before the SMBus host", modules + ", " + consumer + R"(, "InstallSmbusHost", "SignalEndOfPei")",
       modules + ", " + Steps() + R"(, "InstallSmbusHost", "SignalEndOfPei")", false},
      {"after the SMBus host", modules + R"(, "InstallSmbusHost", )" + consumer + R"(, "SignalEndOfPei")",
       modules + R"(, "InstallSmbusHost", )" + Steps() + R"(, "SignalEndOfPei")", true},
  };
  // What the consumer itself does: each callback locates its PPI and calls through it.
  const std::vector<std::string> callbacks = {
      "call ConsumerOnVrVoltage",
      "LocatePpi 50129D0A-2DC3-4D8B-BE84-466EB3A7C2F3 EFI_SUCCESS",
      "calls SetRailVoltage",
      "return ConsumerOnVrVoltage",
      "call ConsumerOnClockGen",
      "LocatePpi 4A5D85C5-4A8A-43EF-B784-4384FDA8457E EFI_SUCCESS",
      "calls ProgramClockFrequencies",
      "calls ProgramSpreadSpectrum",
      "return ConsumerOnClockGen",
  };
  std::vector<std::string> emulated;
  for (const std::string& b : Backends())
    if (b != "host") emulated.push_back(b);
  ASSERT_FALSE(emulated.empty());
  for (const std::string& backend : emulated) {
    for (const Case& c : cases) {
      SCOPED_TRACE(backend + ", " + c.name);
      const BootTrace withConsumer = Boot(backend, c.withConsumer, false);
      const BootTrace withSteps = Boot(backend, c.withSteps, true);
      std::vector<std::string> consumerWithoutNotify;
      for (const auto& line : withConsumer.consumer)
        if (line.rfind("NotifyPpi", 0) != 0) consumerWithoutNotify.push_back(line);
      std::vector<std::string> expected = {"call PlatformConsumerPeiEntryPoint"};
      if (c.callbacksInsideEntry) expected.insert(expected.end(), callbacks.begin(), callbacks.end());
      expected.push_back("return PlatformConsumerPeiEntryPoint");
      if (!c.callbacksInsideEntry) expected.insert(expected.end(), callbacks.begin(), callbacks.end());
      EXPECT_EQ(consumerWithoutNotify, expected);
      ASSERT_EQ(withConsumer.modules.size(), withSteps.modules.size());
      for (size_t i = 0; i < withConsumer.modules.size(); i++)
        ASSERT_EQ(withConsumer.modules[i], withSteps.modules[i]) << "line " << i;
    }
  }
}

}  // namespace
}  // namespace sim::test
