// Prints the size and cost report. Usage: cost_report [seconds per rate, default 1]
#include <cstdio>
#include <cstdlib>

#include "Report/CostReport.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: cost_report [seconds per rate > 0]\n");
    return 2;
  }
  std::fputs(sim::RenderCostReport(sim::MeasureCosts(seconds)).c_str(), stdout);
  return 0;
}
