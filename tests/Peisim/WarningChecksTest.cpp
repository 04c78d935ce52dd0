// Board-safety warnings held against their run's trace: the warnings of a run agree with it, and a
// warning whose words the trace does not bear out (the clock "left as it is" while the trace ramps
// its divider, another VOUT_MAX, a device that is reached) is named.
#include <gtest/gtest.h>

#include "Platform/Scenario/ScenarioReader.h"
#include "Tools/peisim/RunFacts.h"
#include "Tools/peisim/ScenarioRun.h"
#include "Tools/peisim/WarningChecks.h"

namespace {

TEST(WarningChecks, AWarningTheTraceDoesNotBearOutIsNamed) {
  struct Case {
    const char* scenario;
    const char* kind;
    std::string from, to;  // the warning's text edited so
    const char* why;       // what the check says
  };
  const Case cases[] = {
      {"clock2-below-divider-range.json", "clock-code-too-low", "writes the divider of clock 2 8 times in this run, never for this code",
       "writes no divider of clock 2 from it in this run, the clock stays as the chip holds it",
       "the trace writes the divider of clock 2 8 times for this record"},
      {"unsafe-requests.json", "clock-code-too-low", "writes no divider of clock 1", "writes the divider of clock 1 1 time",
       "the trace writes no divider of clock 1 for this record"},
      {"unsafe-requests.json", "voltage-above-max", "VOUT_MAX 0x08FC", "VOUT_MAX 0x0800", "the regulator holds VOUT_MAX 0x08FC then"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.kind);
    sim::ScenarioRead read = sim::ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + c.scenario);
    ASSERT_TRUE(read.scenario) << read.error;
    const peisim::ScenarioRunResult run = peisim::RunScenarioOn(*read.scenario, "host");
    peisim::RunFacts facts = peisim::CollectRunFacts(run.events);
    EXPECT_EQ(peisim::WarningsAgainstTrace(facts, run.events), std::vector<std::string>{}) << "the run's own warnings agree";
    bool edited = false;
    for (peisim::Warning& w : facts.warnings) {
      const size_t at = w.text.find(c.from);
      if (w.kind != c.kind || at == std::string::npos) continue;
      w.text.replace(at, c.from.size(), c.to);
      edited = true;
    }
    ASSERT_TRUE(edited);
    const std::vector<std::string> found = peisim::WarningsAgainstTrace(facts, run.events);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(c.why), std::string::npos) << found[0];
  }
  // A claim the trace contradicts: the device the warning says no transfer reaches is Vr0.
  sim::ScenarioRead read = sim::ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/unsafe-requests.json");
  ASSERT_TRUE(read.scenario);
  const peisim::ScenarioRunResult run = peisim::RunScenarioOn(*read.scenario, "host");
  peisim::RunFacts facts = peisim::CollectRunFacts(run.events);
  for (peisim::Warning& w : facts.warnings)
    if (w.kind == "device-never-addressed") w.claim["address"] = 0xC0;
  const std::vector<std::string> found = peisim::WarningsAgainstTrace(facts, run.events);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("a transfer of the run reaches it"), std::string::npos) << found[0];
}

}  // namespace
