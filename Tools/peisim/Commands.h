// The peisim command line: run, show, show-scenario, registers, check, report, coverage, diff, html, observe. Exit codes:
//   0  the run completed (a platform reset that ends the run is a normal end), or the command succeeded
//   1  the run did not complete (for show: the trace shows so): the module halted the machine, or an
//      error of the run stopped it
//      (for check: the image failed the check)
//   2  bad usage or bad input: unknown option, unreadable or malformed scenario, unwritable trace file
//   3  run --check: the run did not end as the scenario's "expect" says (0 when it did)
#pragma once

#include <iosfwd>
#include <string>

namespace peisim {

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotExpected = 3;  // run --check: the run did not end as the scenario expects

int Main(int argc, char** argv, std::ostream& out, std::ostream& err);
// The account of a trace file (`show`): 0, 1 when it shows a halt or an error, 2 for a file that
// is no trace or an incomplete one.
int ShowTrace(const std::string& path, bool quiet, std::ostream& out, std::ostream& err);

}  // namespace peisim
