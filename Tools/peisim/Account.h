// The readable account of a run, rendered from its trace alone (the JSON-lines events, nothing
// else): module entries, notifications and service calls with their status, the bus traffic
// (decoded by BusDecoder under the board's own names), port and CMOS accesses, halt or reset, and
// a summary of everything that changed between the initial and the final state. This file lays
// the account out; what the traffic means is the decoder's, what the run amounts to (the
// summary's facts) RunFacts'.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

struct RunFacts;  // RunFacts.h

struct AccountHeader {
  std::string scenario;     // file name, or the built-in default board
  std::string description;  // the scenario's own description
  std::string backend;      // "image" or "host"
  std::string note;         // e.g. why the host build stands in for the images
  std::string expect;       // how the scenario says the run ends ("halt", ...), "" if it does not say
};

// `events`: the trace, one JSON object per event, as --trace writes them. `quiet`: the summary
// alone, as RenderSummary gives it for the facts of these events.
std::string RenderAccount(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events, bool quiet);

// The summary alone (--quiet), from the facts of a run however they were collected.
std::string RenderSummary(const AccountHeader& header, const RunFacts& facts);

}  // namespace peisim
