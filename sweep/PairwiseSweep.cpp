// The pairwise sweep: the default scenario (scenarios/default.json) on the host build, once for
// every pair of the single-fault sweep's faults (SMBus transfers failed each way, PEI service calls
// failed), both injected in the same run. Every run must keep the rules of RunChecks and write no
// register beyond those the fault-free run writes and those either failure path may lead to.
// Prints the number of runs, of distinct traces and of distinct paths. Takes --shard K/N; the
// pairs are also split into parts (one test each) so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

#include "Platform/Scenario/ScenarioReader.h"
#include "SweepRuns.h"

namespace sim::reliability {
namespace {

constexpr unsigned kParts = 8;

struct Totals {
  size_t runs = 0;
  std::unordered_set<uint64_t> traces, paths;
};
Totals& Figures() {
  static Totals t;
  return t;
}

class PairwiseSweep : public ::testing::TestWithParam<unsigned> {};

TEST_P(PairwiseSweep, EveryPairOfFaultsKeepsTheRules) {
  const unsigned part = GetParam();
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  ASSERT_TRUE(read.scenario) << read.error;
  const Scenario& scenario = *read.scenario;
  const Outcome clean = RunOnce(scenario, nullptr, "host");
  ASSERT_TRUE(clean.problems.empty()) << "without faults: " << clean.problems.front();
  const std::vector<Fault> faults = FaultsFor(clean);
  ASSERT_GT(faults.size(), 1u);

  std::map<std::string, size_t> kinds;
  size_t problems = 0, runs = 0;
  auto report = [&](const std::string& where, const std::string& what) {
    problems++;
    if (kinds[what]++ < 3) ADD_FAILURE() << where << ": " << what;
  };
  std::unordered_set<uint64_t> traces, paths;
  size_t item = 0;
  for (size_t a = 0; a < faults.size(); a++) {
    for (size_t b = a + 1; b < faults.size(); b++, item++) {
      if (a % kParts != part || !SweepShard().Takes(item)) continue;
      const Outcome o = RunOnce(scenario, {&faults[a], &faults[b]}, "host", TraceKeyKept::No);
      runs++;
      traces.insert(o.traceDigest);
      paths.insert(o.pathDigest);
      const std::string where = faults[a].label + " with " + faults[b].label;
      for (const auto& p : o.problems) report(where, p);
      std::set<std::string> allowed = AllowedBeyond(faults[a], o);
      for (const auto& r : AllowedBeyond(faults[b], o)) allowed.insert(r);
      for (const auto& r : o.written)
        if (!clean.written.count(r) && !allowed.count(r))
          report(where, "wrote " + r + ", which neither the fault-free run nor these failure paths write");
    }
  }
  EXPECT_EQ(problems, 0u) << kinds.size() << " kind(s) of problem";
  Totals& totals = Figures();
  totals.runs += runs;
  totals.traces.insert(traces.begin(), traces.end());
  totals.paths.insert(paths.begin(), paths.end());
  std::printf("[ pairwise ] part %u of %u: %zu pairs of %zu faults, %zu distinct traces, %zu distinct paths\n", part + 1, kParts,
              runs, faults.size(), traces.size(), paths.size());
}

INSTANTIATE_TEST_SUITE_P(Parts, PairwiseSweep, ::testing::Range(0u, kParts));

class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    const Totals& t = Figures();
    if (t.runs)
      std::printf("[ pairwise ] total: %zu runs, %zu distinct traces, %zu distinct paths\n", t.runs, t.traces.size(),
                  t.paths.size());
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
}  // namespace sim::reliability
