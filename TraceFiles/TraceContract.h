// The trace contract, checked event by event: for each kind of event the keys it must have and
// the type and range of every key it may have (README, "The trace"). Keys the contract does not
// know are allowed (new keys may be added to an event); an unknown kind of event is not. Extend the
// table in TraceContract.cpp when the trace gains an event or a key.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace peisim {

// "" when `event` keeps the contract, else what is wrong and where, e.g.
// "at /guids/0: expected a GUID such as \"2BFEED9C-AAE8-4D99-84F9-FAD77CE898AB\", found 5".
std::string CheckTraceEvent(const nlohmann::ordered_json& event);

// Kinds of event that may follow a boot's `state` event: the outcome, or the next boot.
bool MayFollowFinalState(const std::string& ev);

}  // namespace peisim
