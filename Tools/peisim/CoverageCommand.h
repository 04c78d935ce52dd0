// peisim coverage: what a set of runs covered of the shipped images (see CoverageCommand.cpp).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace peisim {

struct CoverageOptions {
  std::vector<std::string> scenarios;
  bool sweep = false;
  bool suite = false;
  std::vector<std::string> corpora;
  std::vector<std::string> data;
  std::vector<std::string> skipLabels;  // of tests --suite leaves out, besides "coverage"
  std::string save, lcov, check;
  unsigned jobs = 2;
};

// Adds the command and its options to the command line.
CLI::App* AddCoverageCommand(CLI::App& app, CoverageOptions& options);
int RunCoverage(const CoverageOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peisim
