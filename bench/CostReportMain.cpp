// Prints the size and cost report, with the board benchmark on the default board (scenarios/default.json).
// Usage: cost_report [seconds per rate, default 1]
#include <cstdio>
#include <cstdlib>

#include "FileIo/NumberArgument.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Report/CostReport.h"

int main(int argc, char** argv) {
  double seconds = 1.0;
  std::string error;
  if (argc > 2 || (argc == 2 && !fileio::ParseSecondsArgument("seconds per rate", argv[1], 0.01, 3600, seconds, error))) {
    std::fprintf(stderr, "cost_report: %s\nusage: cost_report [seconds per rate, default 1]\n",
                 argc > 2 ? "one argument at most" : error.c_str());
    return 2;
  }
  const sim::ScenarioRead board = sim::ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  if (!board.scenario) std::fprintf(stderr, "cost_report: %s: no board benchmark\n", board.error.c_str());
  std::fputs(sim::RenderCostReport(sim::MeasureCosts(seconds, board.scenario ? &*board.scenario : nullptr)).c_str(), stdout);
  return 0;
}
