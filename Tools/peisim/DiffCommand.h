// peisim diff A B: what changes between two runs (two scenarios, run here, or two traces written
// by `run --trace`), in the account's terms: every place where the traffic differs, with the lines
// around it, the accounts lined up again after each; how each run ended; the differences of the
// boards before the boot, and what the runs left differently after it.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace peisim {

struct DiffOptions {
  std::string a, b;
  std::string backend;
  unsigned context = 3;
};

CLI::App* AddDiffCommand(CLI::App& app, DiffOptions& options);
// Exit 0 when the two runs are the same, 1 when they differ, 2 for bad usage or input.
int RunDiff(const DiffOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peisim
