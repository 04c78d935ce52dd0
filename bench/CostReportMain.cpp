// Prints the size and cost report, with the board benchmark on the default board (scenarios/default.json).
// Usage: cost_report [seconds per rate, default 1]
#include <cstdio>
#include <cstdlib>

#include "Platform/Scenario/ScenarioReader.h"
#include "Report/CostReport.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: cost_report [seconds per rate > 0]\n");
    return 2;
  }
  const sim::ScenarioRead board = sim::ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  if (!board.scenario) std::fprintf(stderr, "cost_report: %s: no board benchmark\n", board.error.c_str());
  std::fputs(sim::RenderCostReport(sim::MeasureCosts(seconds, board.scenario ? &*board.scenario : nullptr)).c_str(), stdout);
  return 0;
}
