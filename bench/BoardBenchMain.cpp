// Prints the board benchmark: boots a second of the default board on each backend, the raw
// engine's ceiling on a boot-shaped workload and the ratio to it, the fuzz targets' executions a
// second (the libFuzzer build's, under its sanitizers), the single-fault sweep's runs a second,
// and peisim as a whole process, measured round after round with the measures interleaved.
//   board_bench [--rounds N] [--seconds S] [--fuzz-build DIR | --no-fuzz] [--fuzz-seconds S] [--no-process] [--no-sweep]
//               [--only MEASURE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FileIo/NumberArgument.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Report/Benchmark.h"
#include "sweep/SweepRuns.h"

namespace {
// The runs of the single-fault sweep over `scenario` as the sweep makes them (each fault on the
// host build and on the images, the traces compared, the run rules checked), a second.
double SweepRunsPerSecond(const sim::Scenario& scenario, double seconds) {
  using namespace sim::reliability;
  using Clock = std::chrono::steady_clock;
  static const std::vector<Fault> faults = FaultsFor(RunOnce(scenario, nullptr, "host"));
  static size_t next = 0;
  size_t runs = 0, differ = 0;
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  do {
    const Fault& fault = faults[next++ % faults.size()];
    const Outcome host = RunOnce(scenario, &fault, "host");
    const Outcome image = RunOnce(scenario, &fault, "image");
    runs += 2;
    differ += !SameTrace(host, image);
  } while (elapsed() < seconds);
  if (differ) std::fprintf(stderr, "board_bench: %zu sweep run(s) gave different traces on the two backends\n", differ);
  return runs / elapsed();
}
}  // namespace

int main(int argc, char** argv) {
  sim::BenchOptions o;
  o.corpusDir = std::string(PEI_SOURCE_DIR) + "/fuzz/corpus";
  const std::string defaultFuzz = std::string(PEI_SOURCE_DIR) + "/build-fuzz/fuzz";
  if (std::filesystem::is_directory(defaultFuzz)) o.fuzzDir = defaultFuzz;
  o.peisimPath = PEISIM_BINARY;
  bool sweep = true;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool takesValue = a == "--rounds" || a == "--seconds" || a == "--fuzz-build" || a == "--fuzz-seconds" || a == "--only";
    if (takesValue && i + 1 >= argc) {
      std::fprintf(stderr, "board_bench: %s needs a value\n", a.c_str());
      return 2;
    }
    std::string error;
    uint64_t rounds = 0;
    if (a == "--rounds") {
      if (!fileio::ParseNumberArgument({"--rounds", "a number", 1, 1000}, argv[++i], rounds, error)) {
        std::fprintf(stderr, "board_bench: %s\n", error.c_str());
        return 2;
      }
      o.rounds = unsigned(rounds);
    } else if (a == "--seconds" || a == "--fuzz-seconds") {
      double& seconds = a == "--seconds" ? o.secondsPerMeasure : o.fuzzSeconds;
      if (!fileio::ParseSecondsArgument(a.c_str(), argv[++i], 0.01, 3600, seconds, error)) {
        std::fprintf(stderr, "board_bench: %s\n", error.c_str());
        return 2;
      }
    } else if (a == "--fuzz-build") o.fuzzDir = argv[++i];
    else if (a == "--no-fuzz") o.fuzzDir.clear();
    else if (a == "--no-process") o.peisimPath.clear();
    else if (a == "--no-sweep") sweep = false;
    else if (a == "--only") o.only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: board_bench [--rounds N] [--seconds S] [--fuzz-build DIR | --no-fuzz] [--fuzz-seconds S] "
                   "[--no-process] [--no-sweep] [--only MEASURE]\n");
      return 2;
    }
  }
  const sim::ScenarioRead read = sim::ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  if (!read.scenario) {
    std::fprintf(stderr, "board_bench: %s\n", read.error.c_str());
    return 2;
  }
  const sim::Scenario& scenario = *read.scenario;
  if (sweep) o.sweepRunsPerSecond = [&scenario](double seconds) { return SweepRunsPerSecond(scenario, seconds); };
  const sim::BenchReport report = sim::RunBenchmark(scenario, o);
  if (!o.only.empty() && !report.Find(o.only)) {
    std::string names;
    for (const sim::BenchFigure& f : report.figures) names += (names.empty() ? "" : ", ") + ("\"" + f.name + "\"");
    std::fprintf(stderr, "board_bench: --only %s: no such measure in this run (measures: %s)\n", o.only.c_str(),
                 names.c_str());
    return 2;
  }
  std::printf("Board benchmark: the default board (scenarios/default.json), %u rounds, %.2f s a measure%s\n", o.rounds,
              o.secondsPerMeasure, o.fuzzDir.empty() ? "" : (", fuzz targets from " + o.fuzzDir).c_str());
  std::fputs(sim::RenderBenchmark(report).c_str(), stdout);
  return 0;
}
