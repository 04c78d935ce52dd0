// The settings table: for each register the regulator module programs, the value it means to give
// (by the rule that chose it) and whether it landed, from the run's trace.
#include <gtest/gtest.h>

#include "Platform/Scenario/ScenarioReader.h"
#include "Tools/peisim/Account.h"
#include "Tools/peisim/RunFacts.h"
#include "Tools/peisim/ScenarioRun.h"

namespace {

peisim::RunFacts FactsOf(const std::string& text) {
  sim::ScenarioRead read = sim::ParseScenario(text, "t.json");
  EXPECT_TRUE(read.scenario) << read.error;
  if (!read.scenario) return {};
  return *peisim::RunScenarioOn(*read.scenario, "host", peisim::kRunFacts).facts;
}

const peisim::SettingFact* Find(const peisim::RunFacts& f, uint8_t address, std::optional<unsigned> page, const std::string& reg) {
  for (const auto& s : f.settings)
    if (s.address == address && s.page == page && s.reg == reg) return &s;
  return nullptr;
}

// Each rule of the module: automatic values and defaults take the built-in value, a stored value
// is written as given, a user's current limit raises the auxiliary limit.
TEST(Settings, EachValueComesFromItsRule) {
  struct Case {
    const char* setup;  // fields over the default board's
    uint8_t address;
    std::optional<unsigned> page;
    const char* reg;
    uint64_t intended;
    const char* rule;  // how the rule's text begins
  };
  const Case cases[] = {
      {R"("Vr0Droop": "0xF0")", 0xC0, 0, "VOUT_DROOP", 120, "built-in 120: 0xF0 means automatic"},
      {R"("Vr0Droop": "0xEF")", 0xC0, 0, "VOUT_DROOP", 0xEF, "the stored value"},
      {R"("Vr0Droop": "0xF1")", 0xC0, 0, "VOUT_DROOP", 0xF1, "the stored value"},
      {R"("Vr0OcLimit": 0)", 0xC0, 0, "IOUT_OC_FAULT_LIMIT", 5500, "built-in 5500: 0x00 means automatic"},
      {R"("Vr0OcLimit": 0)", 0xC0, 0, "MFR_CURRENT_LIMIT_AUX", 5200, "built-in 5200"},
      {R"("Vr0OcLimit": 6000)", 0xC0, 0, "IOUT_OC_FAULT_LIMIT", 6000, "the stored value"},
      {R"("Vr0OcLimit": 6000)", 0xC0, 0, "MFR_CURRENT_LIMIT_AUX", 5600, "raised limit 5600 in place of the built-in 5200"},
      {R"("Vr1Page1Droop": 300)", 0xC6, 1, "VOUT_DROOP", 300, "the stored value"},
      {R"("Vr0RegEA3C": 500)", 0xC0, std::nullopt, "ext 0xEA3C", 500, "the stored value"},
      {R"("Vr0ControlMode": 1, "Vr0ControlValue": 100)", 0xC0, std::nullopt, "ext 0xEA0B", 0x0407C008, "control mode 1, its value from Vr0ControlValue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const peisim::RunFacts f = FactsOf(std::string(R"({"base": "default.json", "setup": {"fields": {)") + c.setup + "}}}");
    const peisim::SettingFact* s = Find(f, c.address, c.page, c.reg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->intended, c.intended);
    EXPECT_EQ(s->rule.rfind(c.rule, 0), 0u) << s->rule;
    EXPECT_EQ(s->notLanded, "");
    EXPECT_EQ(s->landed, c.intended);
  }
  // Defaults, and why: the stored value is what the record holds, the built-in value is given.
  const peisim::RunFacts rtc = FactsOf(R"({"base": "default.json", "cmos": {"0x0E": "0x80"}, "setup": {"fields": {"Vr0Droop": "0xEF"}}})");
  const peisim::SettingFact* droop = Find(rtc, 0xC0, 0, "VOUT_DROOP");
  ASSERT_NE(droop, nullptr);
  EXPECT_EQ(droop->stored, 0xEFu);
  EXPECT_EQ(droop->intended, 120u);
  EXPECT_EQ(droop->rule, "built-in 120: defaults, bit 7 of CMOS 0x0E: the RTC lost power");
}

// A setting that does not reach the device is marked, with why, and counted in the outcome.
TEST(Settings, ASettingThatDidNotLandIsMarked) {
  struct Case {
    const char* scenario;
    uint8_t address;
    std::optional<unsigned> page;
    const char* reg;
    const char* why;
    size_t notLanded;
  };
  const Case cases[] = {
      {R"({"base": "droop-write-nak.json"})", 0xC0, 0, "VOUT_DROOP", "write failed (EFI_DEVICE_ERROR)", 1},
      {R"({"base": "default.json", "devices": {"0xC6": "absent"}})", 0xC6, 1, "VOUT_DROOP", "no device at 0xC6", 10},
      {R"({"base": "default.json", "smbusFaults": [{"address": "0xC6", "command": "PMBUS_REVISION"}]})", 0xC6, 0, "VOUT_MAX",
       "the regulator did not answer its presence check: not programmed", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const peisim::RunFacts f = FactsOf(c.scenario);
    EXPECT_EQ(f.SettingsNotLanded(), c.notLanded);
    const peisim::SettingFact* s = Find(f, c.address, c.page, c.reg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->notLanded, c.why);
    const std::string summary = peisim::RenderSummary({"t.json", "", "host", "", ""}, f);
    EXPECT_NE(summary.find("  Outcome: completed, " + std::to_string(c.notLanded) + (c.notLanded == 1 ? " setting" : " settings") +
                           " not landed"),
              std::string::npos)
        << summary;
  }
}

}  // namespace

namespace {

// "settingsLanded" in expect: met when every setting landed, not met naming those that did not.
TEST(Settings, AnExpectationCanRequireThatAllLanded) {
  const peisim::RunFacts landed = FactsOf(R"({"base": "default.json", "expect": {"settingsLanded": true}})");
  ASSERT_EQ(landed.expectations.size(), 1u);
  EXPECT_TRUE(landed.expectations[0].met);
  EXPECT_TRUE(landed.AsExpected());
  const peisim::RunFacts nak = FactsOf(R"({"base": "droop-write-nak.json", "expect": {"settingsLanded": true}})");
  ASSERT_EQ(nak.expectations.size(), 1u);
  EXPECT_FALSE(nak.AsExpected());
  EXPECT_EQ(nak.expectations[0].found, "1 not landed: Vr0 page 0 VOUT_DROOP (write failed (EFI_DEVICE_ERROR))");
}

}  // namespace

namespace {

// A setting the module wrote that a later write changed: marked with the function that changed it
// (from a hand-written trace: no shipped path writes a setting twice).
TEST(Settings, ASettingWrittenOverLaterIsMarked) {
  using Json = nlohmann::ordered_json;
  auto device = [](unsigned droop) {
    return Json{{"0xC0", {{"PAGE", 0}, {"pages", Json::array({Json{{"VOUT_DROOP", droop}}})}, {"kind", "regulator"}}}};
  };
  const std::vector<Json> events = {
      Json{{"ev", "initial"}, {"devices", device(0)}, {"cmos", Json::array()}, {"interrupts", 1},
           {"setup", {{"size", 4962}, {"fields", {{"Vr0Droop", 0xEF}}}}}},
      Json::parse(R"({"ev":"call","fn":"VrOnSmbusHostReady"})"),
      Json::parse(R"({"ev":"pei","service":"GetBootMode","value":0,"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"pei","service":"LocatePpi","guid":"2AB86EF5-ECB5-4134-B556-3854CA1FE1B4","status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"pei","service":"GetVariable","name":"Setup","value":4962,"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":152,"op":130,"len":1,"data":[34],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":0,"op":130,"len":1,"data":[0],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":40,"op":3,"len":2,"data":[239,0],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"return","fn":"VrOnSmbusHostReady","status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"call","fn":"SetRailVoltage"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":40,"op":3,"len":2,"data":[16,0],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"return","fn":"SetRailVoltage","status":"EFI_SUCCESS"})"),
      Json{{"ev", "state"}, {"devices", device(0x10)}, {"cmos", Json::array()}, {"interrupts", 1}},
  };
  const peisim::RunFacts f = peisim::CollectRunFacts(events);
  const peisim::SettingFact* droop = Find(f, 0xC0, 0, "VOUT_DROOP");
  ASSERT_NE(droop, nullptr);
  EXPECT_EQ(droop->intended, 0xEFu);
  EXPECT_EQ(droop->notLanded, "overwritten later by SetRailVoltage");
}

}  // namespace

namespace {

// A trace that does not show the stored "Setup" the module read (a real boot observed without its
// scenario) claims nothing about the settings, rather than judge them against a record of zeros.
TEST(Settings, ATraceWithoutTheStoredSetupClaimsNoSettings) {
  using Json = nlohmann::ordered_json;
  const Json device = {{"0xC0", {{"PAGE", 0}, {"pages", Json::array({Json{{"VOUT_DROOP", 120}}})}, {"kind", "regulator"}}}};
  std::vector<Json> events = {
      Json{{"ev", "initial"}, {"devices", device}, {"cmos", Json::array()}, {"interrupts", 1}},
      Json::parse(R"({"ev":"call","fn":"VrOnSmbusHostReady"})"),
      Json::parse(R"({"ev":"pei","service":"GetBootMode","value":0,"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"pei","service":"LocatePpi","guid":"2AB86EF5-ECB5-4134-B556-3854CA1FE1B4","status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"pei","service":"GetVariable","name":"Setup","value":4962,"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":152,"op":130,"len":1,"data":[34],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":40,"op":3,"len":2,"data":[120,0],"status":"EFI_SUCCESS"})"),
      Json::parse(R"({"ev":"return","fn":"VrOnSmbusHostReady","status":"EFI_SUCCESS"})"),
      Json{{"ev", "state"}, {"devices", device}, {"cmos", Json::array()}, {"interrupts", 1}},
  };
  const peisim::RunFacts unknown = peisim::CollectRunFacts(events);
  EXPECT_TRUE(unknown.settings.empty());
  EXPECT_EQ(unknown.SettingsNotLanded(), 0u);
  // The same trace showing the record it read: the droop of 0xF0 is the built-in 120, landed.
  events.front()["setup"] = {{"size", 4962}, {"fields", {{"Vr0Droop", 0xF0}}}};
  const peisim::RunFacts shown = peisim::CollectRunFacts(events);
  const peisim::SettingFact* droop = Find(shown, 0xC0, 0, "VOUT_DROOP");
  ASSERT_NE(droop, nullptr);
  EXPECT_EQ(droop->intended, 120u);
  EXPECT_EQ(droop->notLanded, "");
}

}  // namespace
