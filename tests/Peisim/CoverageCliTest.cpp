// peisim coverage: the report accounts for every instruction of the shipped images (covered, or
// listed), the --check holds the uncovered code against a list and fails on anything unlisted or
// listed in vain, a saved record reports the same as the runs it came from, and the lcov output
// is read by lcov itself with the same totals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/CommandRun.h"

namespace {

using testcmd::Peisim;
using testcmd::Result;
using testcmd::Shell;
using testcmd::Slurp;
using testcmd::TempPath;

// The "total" rows: covered and all instructions, covered and all directions, per module.
std::vector<std::array<unsigned, 4>> Totals(const std::string& report) {
  std::vector<std::array<unsigned, 4>> totals;
  const std::regex row(R"(\n  total +(\d+)/(\d+) .* (\d+)/(\d+) )");
  for (std::sregex_iterator it(report.begin(), report.end(), row), end; it != end; ++it)
    totals.push_back({unsigned(std::stoul((*it)[1])), unsigned(std::stoul((*it)[2])), unsigned(std::stoul((*it)[3])),
                      unsigned(std::stoul((*it)[4]))});
  return totals;
}

// The coverage report reads the IA32 images: a host-only build has none to report on.
class PeisimCoverage : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(PEI_HAVE_IMAGES)
    GTEST_SKIP() << "this build has no IA32 images";
#endif
  }
};

TEST_F(PeisimCoverage, AccountsForEveryInstructionAsCoveredOrListed) {
  Result r = Peisim("coverage scenarios/default.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto totals = Totals(r.out);
  ASSERT_EQ(totals.size(), 3u) << r.out;  // one per shipped image
  // Each module: the accounting line adds up, and the instructions listed are as many as it says.
  const std::regex accounted(R"(Accounted: (\d+) instructions in \d+ functions = (\d+) covered \+ (\d+) listed below)");
  std::smatch m;
  std::string rest = r.out;
  size_t module = 0;
  while (std::regex_search(rest, m, accounted)) {
    ASSERT_LT(module, totals.size());
    EXPECT_EQ(std::stoul(m[1]), totals[module][1]);
    EXPECT_EQ(std::stoul(m[2]), totals[module][0]);
    EXPECT_EQ(std::stoul(m[2]) + std::stoul(m[3]), std::stoul(m[1]));
    // This module's part of the report: up to the next module's heading ("Name (image path)").
    const std::string after = m.suffix().str();
    std::smatch next;
    const std::string section =
        std::regex_search(after, next, std::regex(R"(\n\w+ \(/)")) ? after.substr(0, size_t(next.position(0))) : after;
    const std::regex listedInstruction(R"(\n          0x[0-9A-F]{4}  )");
    EXPECT_EQ(size_t(std::distance(std::sregex_iterator(section.begin(), section.end(), listedInstruction), std::sregex_iterator())),
              std::stoul(m[3]));
    rest = m.suffix();
    module++;
  }
  EXPECT_EQ(module, 3u);
  EXPECT_NE(r.out.find("Instructions never executed, by source line:"), std::string::npos);
  EXPECT_NE(r.out.find("Branch directions never taken:"), std::string::npos);
}

TEST_F(PeisimCoverage, TheCheckFailsOnUncoveredCodeTheListLacksAndOnWhatItListsInVain) {
  const std::string empty = TempPath("empty.md");
  std::ofstream(empty) << "<!-- uncovered-code -->\n<!-- /uncovered-code -->\n";
  Result lacking = Peisim("coverage scenarios/default.json --check '" + empty + "'");
  EXPECT_EQ(lacking.exitCode, 1);
  // The keys it names make the list that passes.
  std::set<std::string> keys;
  const std::regex named("not covered and not listed in [^:]*: [a-z ]+ `([^`]+)`");
  for (std::sregex_iterator it(lacking.err.begin(), lacking.err.end(), named), end; it != end; ++it) keys.insert((*it)[1]);
  ASSERT_FALSE(keys.empty()) << lacking.err;
  std::string list = "Some text\n| `not a key outside the list` | x |\n<!-- uncovered-code -->\n| Code | Why |\n|---|---|\n";
  for (const std::string& k : keys) list += "| `" + k + "` | cannot be reached |\n";
  list += "<!-- /uncovered-code -->\n";
  const std::string full = TempPath("full.md");
  std::ofstream(full) << list;
  Result passes = Peisim("coverage scenarios/default.json --check '" + full + "'");
  EXPECT_EQ(passes.exitCode, 0) << passes.err;
  EXPECT_NE(passes.out.find("Coverage check: every instruction and branch direction not covered is listed"), std::string::npos);

  std::ofstream(full, std::ios::app) << "<!-- uncovered-code -->\n| `VrConfigPei VrOnEndOfPei+0x0 push` | stale |\n<!-- /uncovered-code -->\n";
  Result stale = Peisim("coverage scenarios/default.json --check '" + full + "'");
  EXPECT_EQ(stale.exitCode, 1);
  EXPECT_NE(stale.err.find("lists `VrConfigPei VrOnEndOfPei+0x0 push`, which the runs now cover"), std::string::npos) << stale.err;
}

TEST_F(PeisimCoverage, ASavedRecordReportsAsItsRunsAndLcovReadsTheSameTotals) {
  const std::string saved = TempPath("saved.cov"), info = TempPath("saved.info");
  Result direct = Peisim("coverage scenarios/clock-change-reset.json scenarios/no-setup.json --save '" + saved + "'");
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  Result fromFile = Peisim("coverage --data '" + saved + "' --lcov '" + info + "'");
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  const auto a = Totals(direct.out), b = Totals(fromFile.out);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a, b);
  EXPECT_LT(a[0][0], a[0][1]) << "two scenarios cover VrConfigPei whole?";
#if defined(LCOV_PATH)
  // lcov's own reading: functions, lines and branches found and hit; branches are the directions.
  Result summary = Shell(std::string("'") + LCOV_PATH + "' --rc lcov_branch_coverage=1 --summary '" + info + "'");
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  const std::string text = summary.out + summary.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(branches\.*: [0-9.]+% \((\d+) of (\d+) branches\))"))) << text;
  EXPECT_EQ(std::stoul(m[1]), a[0][2] + a[1][2] + a[2][2]);
  EXPECT_EQ(std::stoul(m[2]), a[0][3] + a[1][3] + a[2][3]);
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(lines\.*: [0-9.]+% \((\d+) of (\d+) lines\))"))) << text;
#endif
}

}  // namespace
