// The board benchmark: how fast whole boots of the default board run on each backend, against
// the raw engine doing a workload of the same shape, measured in one run with the measures
// interleaved (round after round, each measure in turn) so that a change of machine load touches
// them all alike. Measured and printed, never asserted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Scenario/Scenario.h"

namespace sim {

// What a default boot on the image backend asks of the engine: the raw ceiling runs this much.
struct BootShape {
  uint64_t instructions = 0;  // guest instructions of every call into module code
  uint64_t portWrites = 0;
  uint64_t portReads = 0;
  uint64_t loads = 0;         // guest memory loads and stores (stack, board memory, images)
  uint64_t stores = 0;
  uint64_t starts = 0;        // times emulation starts: each call into module code and each resume after a board call
};

// One measure over the rounds: its rate in each round.
struct BenchFigure {
  std::string name;   // "host", "image", "volume", "raw", "fuzz vr_boot", ...
  std::string unit;   // "boots/s", "exec/s", "runs/s"
  double goal = 0;    // the figure it should reach (0: none)
  bool atMost = false;  // the goal is a ceiling (a time), not a floor (a rate)
  std::vector<double> rounds;
  std::string note;   // why it was not measured
  double Min() const;
  double Median() const;
  double Max() const;
};

struct BenchOptions {
  unsigned rounds = 5;
  double secondsPerMeasure = 0.25;
  // The libFuzzer executables (fuzz_<target>) to time; empty: none. Each runs this long a round.
  std::string fuzzDir;
  std::string corpusDir;  // fuzz/corpus
  double fuzzSeconds = 2;
  // peisim, timed as a whole process (`run --quiet --backend host`); empty: not timed.
  std::string peisimPath;
  unsigned processRuns = 10;  // a round
  std::string only;  // measure only this one ("host", "image", "raw", "fuzz vr_boot", ...)
  // The single-fault sweep's runs over the default scenario a second for about the given seconds
  // (given by a build that has the sweep; unset: not measured).
  std::function<double(double seconds)> sweepRunsPerSecond;
};

struct BenchReport {
  BootShape shape;
  std::vector<BenchFigure> figures;
  std::vector<std::string> notes;
  const BenchFigure* Find(const std::string& name) const;
};

// The fuzz targets that boot the board (their goal is a rate), and every fuzz target.
const std::vector<std::string>& BoardFuzzTargets();
const std::vector<std::string>& FuzzTargets();

// Boots of `scenario` per second on `backend` for about `seconds` (0 if the backend is missing).
double BootsPerSecond(const Scenario& scenario, const std::string& backend, double seconds);
// The shape of one boot of `scenario` on the image backend (all zero without it).
BootShape MeasureBootShape(const Scenario& scenario);
// The raw engine running a program of that shape, as runs per second.
double RawEngineRunsPerSecond(const BootShape& shape, double seconds);

BenchReport RunBenchmark(const Scenario& scenario, const BenchOptions& options);
std::string RenderBenchmark(const BenchReport& report);

// Goals.
constexpr double kHostBootsGoal = 50000;
constexpr double kImageBootsGoal = 3000;
constexpr double kBoardFuzzGoal = 5000;
constexpr double kCeilingRatioGoal = 2;
constexpr double kPeisimHostMillisecondsGoal = 10;
// Five times the single-fault sweep's rate over the default scenario before the speed work
// (commit c9afe51, on the development machine: 623 runs, host and images, in 1.46 s).
constexpr double kSweepBaselineRunsPerSecond = 425;
constexpr double kSweepRunsGoal = 5 * kSweepBaselineRunsPerSecond;

}  // namespace sim
