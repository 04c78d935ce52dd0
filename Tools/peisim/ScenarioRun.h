// Running a scenario for the commands that show a run (run, diff, html): which backend runs it,
// and its trace as events, read back as `show` reads a trace file, or only the facts of the run
// (for the summary alone).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Scenario/Scenario.h"
#include "RunFacts.h"

namespace peisim {

struct BackendChoice {
  std::string backend;  // "image", "volume" or "host"
  std::string note;     // why the host build stands in, when it does
  std::string error;    // the requested backend is not part of this build
};

// `requested` "" chooses the images, or the host build when the build lacks the image backend or
// an image the scenario dispatches.
BackendChoice ChooseBackend(const std::string& requested, const sim::Scenario& scenario);

// What a caller wants of a run, any of them.
enum RunOutput : unsigned {
  kTraceEvents = 1,  // the trace as JSON lines, and the lines read back
  kRunFacts = 2,     // the facts, from the typed events in memory
};

struct ScenarioRunResult {
  std::string lines;                           // the trace as JSON lines
  std::vector<nlohmann::ordered_json> events;  // the same, read back
  std::optional<RunFacts> facts;
  std::string end;                             // how the run ended, as its last event (the outcome) says; "error" when it does not
  std::string error;                           // the trace broke its own contract (a fault of the simulator)
};

ScenarioRunResult RunScenarioOn(const sim::Scenario& scenario, const std::string& backend, unsigned outputs = kTraceEvents);

}  // namespace peisim
