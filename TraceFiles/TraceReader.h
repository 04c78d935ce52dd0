// Reading a trace file (`run --trace`) for `show`: every line one event that keeps the trace
// contract (TraceContract.h), the initial state first, the final state last, calls nested no deeper
// than a run nests them, and no more events than a run writes. A run of several boots closes each
// boot with its state and opens the next with a `boot` event right after it. One message names the
// line and the key at fault.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Trace.h"

namespace peisim {

using sim::kMaxCallDepth;    // Platform/Trace.h: what a run may trace, so what a trace may hold
using sim::kMaxTraceEvents;
constexpr int kMaxEventDepth = 8;           // JSON nesting within one event (the state nests 5 deep)

struct TraceRead {
  std::vector<nlohmann::ordered_json> events;
  std::string error;      // "NAME:LINE: at /addr: expected ..."; empty when the text is a trace
  bool complete = false;  // the final state event is there (of the last boot begun)
  size_t lines = 0;       // lines read
};

// `name` stands for the file in messages. `maxEvents` bounds a file a user gives; a run reading its
// own trace passes SIZE_MAX.
TraceRead ReadTrace(const std::string& text, const std::string& name, size_t maxEvents = kMaxTraceEvents);

}  // namespace peisim
