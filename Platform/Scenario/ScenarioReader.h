// Reads a scenario file (JSON) and validates all of it before anything runs. A malformed file
// gets one message that names the file, the place in it (a JSON Pointer, or line and column for
// a syntax error) and what is expected there.
#pragma once

#include <optional>
#include <string>

#include "FileIo/InputKinds.h"
#include <nlohmann/json.hpp>

#include "Scenario.h"

namespace sim {

constexpr size_t kMaxScenarioBytes = fileio::kScenarioInput.maxBytes;
constexpr int kMaxScenarioDepth = 12;          // deeper than any valid scenario nests

struct ScenarioRead {
  std::optional<Scenario> scenario;
  std::string error;  // "scenarios/x.json: at /devices/0xC6/pageCount: expected ..."
  nlohmann::ordered_json merged;  // the document as read, merged over its bases ("base" taken out)
};

// A "base" is looked up next to the file first, then among the shipped scenarios.
ScenarioRead ReadScenarioFile(const std::string& path);
// `name` stands for the file in messages; a "base" can only name a shipped scenario.
ScenarioRead ParseScenario(const std::string& text, const std::string& name);

}  // namespace sim
