// The size and cost report: what each image costs in flash, what each entry point, callback and
// service costs in the standard scenarios (stack, instructions, bus transfers, port writes), and
// how many whole boots a second each backend runs, every figure held against its budget. A miss
// is a finding to explain, not an error: the report only measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Report/Benchmark.h"

namespace sim {

struct ImageCost {
  std::string module;
  uint32_t fileBytes = 0;   // the TE file
  uint32_t codeBytes = 0;   // the module's own code and the runtime routines
  uint32_t moduleCode = 0;  // ... of which the module's own code (the site table's code range)
  uint32_t dataBytes = 0;   // constants, the site table and alignment (everything else but .reloc)
  uint32_t relocations = 0;
  uint32_t regions = 0;
  uint32_t budget = 0;
};

struct CallCostFigures {
  std::string scenario;
  std::string call;
  unsigned depth = 0;         // 1 for a callback run inside a service the caller called
  uint32_t ownStack = 0;      // bytes of stack the call used itself
  uint32_t wholeStack = 0;    // ... with the calls nested in it
  uint32_t stackBudget = 0;
  uint64_t instructions = 0;  // with nested calls
  unsigned smbusTransfers = 0;
  unsigned portWrites = 0;
  bool completed = true;      // false if the boot ended inside (halt, reset)
  bool nextBoot = false;      // ... and a reset inside it started the run's next boot
};

struct RunRate {
  std::string backend;
  std::string scenario;
  double runsPerSecond = 0;
  double budget = 0;
};

struct CostReport {
  std::vector<ImageCost> images;
  std::vector<CallCostFigures> calls;
  std::vector<RunRate> rates;
  std::vector<std::string> notes;  // what could not be measured, and why
  std::optional<BenchReport> bench;  // the board benchmark on the default board, where given
  bool ofScenarios = false;  // the calls and rates are those of scenarios given, not the standard ones
};

// A scenario to measure instead of the standard scenarios: a file of the user's, as it runs.
struct ReportScenario {
  std::string name;
  const Scenario* scenario = nullptr;  // outlives the measuring
};

// Measures everything; each rate is timed for about `secondsPerRate` on the calling thread.
// With `benchBoard`, the board benchmark (boots a second of that board on each backend and the
// raw engine's ceiling; the fuzz targets and peisim as a process are left to bench/board_bench) is
// measured too and printed next to the rate budgets. With `scenarios`, their calls and their runs
// a second are measured in place of the standard scenarios' (each run as its file says: a boot
// that ends early, or several boots, is measured as it is).
CostReport MeasureCosts(double secondsPerRate = 1.0, const Scenario* benchBoard = nullptr,
                        const std::vector<ReportScenario>& scenarios = {});
std::string RenderCostReport(const CostReport& report);

// Budgets (each image's size budget is in the modules' table, cmake/PeiModules.cmake).
constexpr uint32_t kSetupBufferBytes = 0x1362;
constexpr uint32_t kCallStackBudget = 384;
constexpr double kImageRunsBudget = 1000;
constexpr double kHostRunsBudget = 20000;

}  // namespace sim
