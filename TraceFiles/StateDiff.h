#pragma once
// The leaves that differ between two board states (the initial and final state of a trace).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

struct StateLeafChange {
  std::vector<std::string> path;  // the keys and array indexes down to the leaf
  nlohmann::ordered_json before, after;  // null where the leaf is absent on that side
};

// Every leaf of `before` and `after` whose value differs, in the order of `before` and then of
// the members only `after` has. Linear in the size of the states, however many members an object has.
std::vector<StateLeafChange> DiffStates(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);
// Every leaf of either, the same or not, in the same order.
std::vector<StateLeafChange> StateLeaves(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);

// "/devices/0xC0/pages/0/VOUT_MAX"
std::string JsonPointer(const std::vector<std::string>& path);

}  // namespace peisim
