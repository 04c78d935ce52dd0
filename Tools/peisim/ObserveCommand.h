// peisim observe FIRMWARE.fd [--vars VARS.fd] [--trace FILE] [SCENARIO]: boots a firmware image
// that holds the modules (made with Ffs insert) in QEMU under gdb, and prints the account of what
// the modules did on that boot, from a trace that keeps the trace contract.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace peisim {

struct ObserveOptions {
  std::string firmware, vars, trace, scenario, logs;
  unsigned seconds = 300;
  bool quiet = false;
};

CLI::App* AddObserveCommand(CLI::App& app, ObserveOptions& options);
// Exit 0 the boot was observed, 1 it was but the account shows a halt or an error, 2 bad usage,
// bad input, or a boot that could not be observed (QEMU, gdb or python3 missing, no module in the
// firmware, a boot that did not get through in time).
int RunObserve(const ObserveOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peisim
