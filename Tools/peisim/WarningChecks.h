// Each board-safety warning held against the trace of the run it comes with: what its text says
// happened is looked up in the trace anew, apart from the code that made the warning (a warning
// that a clock is left as it is while the trace writes its divider is a contradiction). The
// sweeps hold every run's warnings to it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

struct RunFacts;

// One message for each warning of `facts` that the trace `events` (as `show` reads it) does not
// bear out, or that no check here knows how to confirm; empty when all agree.
std::vector<std::string> WarningsAgainstTrace(const RunFacts& facts, const std::vector<nlohmann::ordered_json>& events);

}  // namespace peisim
