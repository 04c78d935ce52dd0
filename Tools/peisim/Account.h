// The readable account of a run, rendered from its trace alone (the JSON-lines events, nothing
// else): module entries, notifications and service calls with their status, the bus traffic
// (decoded by BusDecoder under the board's own names), port and CMOS accesses, halt or reset, and
// a summary of everything that changed between the initial and the final state. This file lays
// the account out; what the traffic means is the decoder's.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

struct AccountHeader {
  std::string scenario;     // file name, or the built-in default board
  std::string description;  // the scenario's own description
  std::string backend;      // "image" or "host"
  std::string note;         // e.g. why the host build stands in for the images
  std::string expect;       // how the scenario says the run ends ("halt", ...), "" if it does not say
};

// `events`: the trace, one JSON object per event, as --trace writes them.
std::string RenderAccount(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events, bool quiet);

}  // namespace peisim
