// The single-fault sweep: every scenario in scenarios/, run without its own faults, then once for
// each SMBus transfer of that run failed in turn (a device error, a timeout, and for reads a
// failed transfer that left garbage in the buffer) and once for each PEI service call failed in
// turn, on the host build and on the images. Every run must keep the rules of RunChecks, write no
// register that the fault-free run did not write unless the failure path leads there, and give
// the same trace on both. Prints the number of runs, of distinct traces and of distinct paths (the
// traces without statuses, data and values: the code paths the faults reached). Takes --shard K/N
// (SweepRuns.h): shard K of N runs every N-th item of each scenario's sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "Machines/MachineFactory.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "RunChecks/RunChecks.h"
#include "SweepRuns.h"

namespace sim::reliability {
namespace {

struct Totals {
  size_t runs = 0;
  size_t faults = 0;
  std::unordered_set<uint64_t> traces, paths;
};
Totals& Figures() {
  static Totals t;
  return t;
}

std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PEI_SOURCE_DIR) + "/scenarios"))
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The items of one scenario's sweep that a shard takes: item 0 is the fault-free run on every
// backend, item n the n-th fault.
struct SweepPlan {
  bool faultFree = false;
  std::vector<const Fault*> faults;
};
SweepPlan PlanSweep(const std::vector<Fault>& faults, const Shard& shard) {
  SweepPlan plan;
  plan.faultFree = shard.Takes(0);
  for (size_t n = 0; n < faults.size(); n++)
    if (shard.Takes(n + 1)) plan.faults.push_back(&faults[n]);
  return plan;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EverySingleFaultKeepsTheRulesOnEveryBackend) {
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + GetParam());
  ASSERT_TRUE(read.scenario) << read.error;
  const Scenario& scenario = *read.scenario;
  // Every fault runs on the host build and on the images; any further backend (the images from
  // the firmware volume, which the scenario tests compare on every scenario) runs the fault-free
  // run only, which keeps the sweep within seconds.
  std::vector<std::string> backends, others;
  for (const std::string& b : AvailableBackends()) (b == "host" || b == "image" ? backends : others).push_back(b);
  Totals& totals = Figures();
  std::unordered_set<uint64_t> traces, paths;
  size_t runs = 0;

  const Outcome clean = RunOnce(scenario, nullptr, backends.front());
  ASSERT_TRUE(clean.problems.empty()) << GetParam() << " without faults: " << clean.problems.front();
  ASSERT_FALSE(clean.transfers.empty()) << GetParam() << " makes no SMBus transfer";
  const std::vector<Fault> faults = FaultsFor(clean);
  const SweepPlan plan = PlanSweep(faults, SweepShard());

  // Each kind of problem is shown for its first few faults; the count covers all of them.
  std::map<std::string, size_t> kinds;
  size_t problems = 0;
  auto report = [&](const std::string& where, const std::string& what) {
    problems++;
    if (kinds[what]++ < 3) ADD_FAILURE() << GetParam() << ": " << where << ": " << what;
  };
  std::vector<std::string> all = backends;
  all.insert(all.end(), others.begin(), others.end());
  for (const std::string& backend : all) {
    if (!plan.faultFree) break;
    const Outcome c = backend == backends.front() ? clean : RunOnce(scenario, nullptr, backend);
    runs++;
    traces.insert(c.traceDigest);
    paths.insert(c.pathDigest);
    if (!SameTrace(c, clean)) report("without faults", "the " + backend + " trace differs from the " + backends.front() + " trace");
  }
  for (const Fault* item : plan.faults) {
    const Fault& fault = *item;
    std::optional<Outcome> first;
    for (const std::string& backend : backends) {
      Outcome o = RunOnce(scenario, &fault, backend);
      runs++;
      traces.insert(o.traceDigest);
      paths.insert(o.pathDigest);
      for (const auto& p : o.problems) report(fault.label + " on " + backend, p);
      if (!first) {
        const std::set<std::string> allowed = AllowedBeyond(fault, o);
        for (const auto& r : o.written)
          if (!clean.written.count(r) && !allowed.count(r))
            report(fault.label, "wrote " + r + ", which neither the fault-free run nor this failure path writes");
        first = std::move(o);
      } else if (!SameTrace(o, *first)) {
        report(fault.label, "the " + backend + " trace differs from the " + backends.front() + " trace");
      }
    }
  }
  EXPECT_EQ(problems, 0u) << GetParam() << ": " << kinds.size() << " kind(s) of problem";
  totals.runs += runs;
  totals.faults += plan.faults.size();
  totals.traces.insert(traces.begin(), traces.end());
  totals.paths.insert(paths.begin(), paths.end());
  std::printf("[ sweep    ] %s: %zu faults, %zu runs, %zu distinct traces, %zu distinct paths\n", GetParam().c_str(),
              plan.faults.size(), runs, traces.size(), paths.size());
}

// Shards of the sweep, put together, are the whole sweep: every item in exactly one shard.
TEST(FaultSweepShards, TogetherTheyAreTheWholeSweep) {
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  ASSERT_TRUE(read.scenario) << read.error;
  const std::vector<Fault> faults = FaultsFor(RunOnce(*read.scenario, nullptr, "host"));
  ASSERT_GT(faults.size(), 10u);
  const SweepPlan whole = PlanSweep(faults, Shard{});
  ASSERT_TRUE(whole.faultFree);
  ASSERT_EQ(whole.faults.size(), faults.size());
  for (unsigned count : {2u, 3u, 7u, unsigned(faults.size() + 5)}) {
    std::map<const Fault*, unsigned> taken;
    unsigned faultFree = 0;
    for (unsigned index = 1; index <= count; index++) {
      const SweepPlan part = PlanSweep(faults, *ParseShard(std::to_string(index) + "/" + std::to_string(count)));
      faultFree += part.faultFree;
      for (const Fault* f : part.faults) taken[f]++;
    }
    EXPECT_EQ(faultFree, 1u) << count << " shards";
    EXPECT_EQ(taken.size(), faults.size()) << count << " shards";
    for (const auto& [fault, times] : taken) EXPECT_EQ(times, 1u) << fault->label << " in " << count << " shards";
  }
  for (const char* bad : {"0/3", "4/3", "1/0", "3", "/3", "1/", "a/b", "-1/3", "1/3/4"})
    EXPECT_FALSE(ParseShard(bad)) << bad;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(ScenarioFiles()),
                         [](const auto& info) {
                           std::string n = info.param.substr(0, info.param.size() - 5);
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The figures for the whole sweep, once every scenario has run.
class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    const Totals& t = Figures();
    if (t.runs)
      std::printf("[ sweep    ] total: %zu faults, %zu runs, %zu distinct traces, %zu distinct paths\n", t.faults, t.runs,
                  t.traces.size(), t.paths.size());
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
}  // namespace sim::reliability
