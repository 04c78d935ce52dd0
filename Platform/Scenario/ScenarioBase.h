// Scenarios built on another one. A scenario's "base" names the scenario it starts from; the
// scenario is merged over it: objects merge key by key, arrays and other values replace, and a
// key given as "absent" is taken out (the key's default applies again). Two places read "absent"
// as a value of their own and keep it: "setup" (no variable) and a device address under
// "devices" (no device there). Keys that are numbers ("0xC2", "194") match by their value.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

constexpr size_t kMaxBaseChain = 8;  // bases on bases: deeper than any real board family

// `over` merged onto `base` by the rule above; `over`'s "base" key is not carried over.
nlohmann::ordered_json MergeScenarioOver(const nlohmann::ordered_json& base, const nlohmann::ordered_json& over);

// The scenarios shipped in scenarios/, compiled in, by file name ("default.json").
struct ShippedScenario {
  const char* name;
  const char* text;
};
const std::vector<ShippedScenario>& ShippedScenarios();
const ShippedScenario* FindShippedScenario(const std::string& name);

}  // namespace sim
