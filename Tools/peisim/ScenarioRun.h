// Running a scenario for the commands that show a run (run, diff, html): which backend runs it,
// and its trace as events, read back as `show` reads a trace file.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Scenario/Scenario.h"

namespace peisim {

struct BackendChoice {
  std::string backend;  // "image", "volume" or "host"
  std::string note;     // why the host build stands in, when it does
  std::string error;    // the requested backend is not part of this build
};

// `requested` "" chooses the images, or the host build when the build lacks the image backend or
// an image the scenario dispatches.
BackendChoice ChooseBackend(const std::string& requested, const sim::Scenario& scenario);

struct ScenarioRunResult {
  std::string lines;                           // the trace as JSON lines
  std::vector<nlohmann::ordered_json> events;  // the same, read back
  std::string error;                           // the trace broke its own contract (a fault of the simulator)
};

ScenarioRunResult RunScenarioOn(const sim::Scenario& scenario, const std::string& backend);

}  // namespace peisim
