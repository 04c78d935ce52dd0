// A typed state event of a run (initial or final) as JSON values, the same that its trace line
// reads back as, built from the board state without writing the text and reading it again.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/Trace.h"

namespace peisim {

// `event` is an initial, a state or a boot event.
nlohmann::ordered_json StateEventJson(const sim::TraceEvent& event);

}  // namespace peisim
