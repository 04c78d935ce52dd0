// `run --quiet` takes the summary's facts from the run's typed events in memory, the full account
// from the trace as written and read back: for every shipped scenario on every backend of the
// build, both give the same facts, and the quiet output is the full account's summary with its
// lists left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Machines/MachineFactory.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Tools/peisim/Account.h"
#include "Tools/peisim/Commands.h"
#include "Tools/peisim/JsonSummary.h"
#include "Tools/peisim/RunFacts.h"
#include "Tools/peisim/ScenarioRun.h"

namespace {

std::vector<std::string> ShippedScenarios() {
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(PEI_SOURCE_DIR "/scenarios"))
    if (f.path().extension() == ".json") files.push_back(f.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

struct Output {
  int exitCode;
  std::string out, err;
};

Output Peisim(std::vector<std::string> args) {
  args.insert(args.begin(), "peisim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  const int rc = peisim::Main(int(argv.size()), argv.data(), out, err);
  return {rc, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The full account's note and summary as --quiet shows them: without the time by module and by
// call, and the changes counted instead of listed.
std::string QuietFormOf(const std::string& account) {
  const std::vector<std::string> lines = Lines(account);
  std::string out;
  if (lines.size() > 1 && lines[1].rfind("note: ", 0) == 0) out += lines[1] + "\n";
  size_t at = 0;
  while (at < lines.size() && lines[at] != "Summary") at++;
  if (at == lines.size()) return out + "(no summary)\n";
  out += "\nSummary\n";
  bool skipping = false;  // the list under the line just kept
  for (size_t i = at + 1; i < lines.size(); i++) {
    const std::string& line = lines[i];
    if (skipping && line.rfind("    ", 0) == 0) continue;
    skipping = false;
    if (line.rfind("  Real-hardware time", 0) == 0) {
      out += line + "\n";
      skipping = true;
    } else if (line.rfind("  Settings of the regulator module (", 0) == 0) {
      const size_t open = line.find('(') + 1;
      out += "  Settings: " + line.substr(open, line.rfind(')') - open) + " (listed without --quiet)\n";
      skipping = true;
    } else if (line.rfind("  Changed (", 0) == 0) {
      out += "  Changed: " + line.substr(11, line.find(')') - 11) + " registers, bytes and fields (listed without --quiet)\n";
      skipping = true;
    } else {
      out += line + "\n";
    }
  }
  return out;
}

TEST(QuietSummary, IsTheFullAccountsSummaryForEveryScenarioAndBackend) {
  const std::vector<std::string> scenarios = ShippedScenarios();
  ASSERT_GT(scenarios.size(), 10u);
  for (const std::string& backend : sim::AvailableBackends())
    for (const std::string& scenario : scenarios) {
      SCOPED_TRACE(backend + " " + scenario);
      const Output full = Peisim({"run", "--backend", backend, scenario});
      const Output quiet = Peisim({"run", "--quiet", "--backend", backend, scenario});
      EXPECT_EQ(quiet.exitCode, full.exitCode);
      EXPECT_EQ(quiet.err, full.err);
      EXPECT_EQ(quiet.out, QuietFormOf(full.out));
      EXPECT_EQ(Peisim({"run", "--quiet", "--check", "--backend", backend, scenario}).exitCode,
                Peisim({"run", "--check", "--backend", backend, scenario}).exitCode);
    }
}

TEST(QuietSummary, TypedEventsAndTheWrittenTraceGiveTheSameFacts) {
  for (const std::string& backend : sim::AvailableBackends())
    for (const std::string& scenario : ShippedScenarios()) {
      SCOPED_TRACE(backend + " " + scenario);
      const sim::ScenarioRead read = sim::ReadScenarioFile(scenario);
      ASSERT_TRUE(read.scenario) << read.error;
      const peisim::ScenarioRunResult run =
          peisim::RunScenarioOn(*read.scenario, backend, peisim::kRunFacts | peisim::kTraceEvents);
      ASSERT_EQ(run.error, "");
      ASSERT_TRUE(run.facts);
      const peisim::RunFacts& typed = *run.facts;
      const peisim::RunFacts written = peisim::CollectRunFacts(run.events);
      const peisim::AccountHeader header{scenario, "", backend, "", ""};
      // Calls, totals, time by module and by call, warnings, changes, outcome.
      EXPECT_EQ(peisim::JsonSummary(header, typed).dump(1), peisim::JsonSummary(header, written).dump(1));
      // How the run ended, its results and what it is, as the summary shows them.
      EXPECT_EQ(peisim::RenderSummary(header, typed), peisim::RenderSummary(header, written));
      EXPECT_EQ(typed.description, read.scenario->description);
      EXPECT_EQ(typed.expect, read.scenario->expect);
      EXPECT_FALSE(typed.results.empty());
    }
}

}  // namespace
