#include "ScenarioRun.h"

#include <algorithm>
#include <cstdint>

#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Platform/Trace.h"
#include "TraceFiles/TraceReader.h"

namespace peisim {

BackendChoice ChooseBackend(const std::string& requested, const sim::Scenario& scenario) {
  BackendChoice c;
  const std::vector<std::string> available = sim::AvailableBackends();
  auto has = [&](const std::string& b) { return std::find(available.begin(), available.end(), b) != available.end(); };
  c.backend = requested.empty() ? "image" : requested;
  if (!has(c.backend)) {
    if (!requested.empty()) {
      c.error = "the " + c.backend + " backend is not part of this build (available: ";
      for (size_t i = 0; i < available.size(); i++) c.error += (i ? ", " : "") + available[i];
      c.error += ")";
      return c;
    }
    c.backend = "host";
    c.note = "this build has no image backend (it needs unicorn, capstone and the IA32 images); this run uses the host build of the modules";
  } else if (requested.empty()) {
    // Without a choice given, a build that has the emulator but not every image the scenario
    // dispatches runs the host build too, and says so.
    std::unique_ptr<sim::Machine> probe = sim::MakeMachine(c.backend);
    std::string missing;
    for (const auto& a : scenario.actions) {
      if (a.kind != sim::ScenarioAction::Kind::DispatchModule) continue;
      std::optional<sim::LoadedModule> m = probe->Load(a.module);
      if ((!m || m->entryPoint == 0) && missing.find(a.module) == std::string::npos)
        missing += (missing.empty() ? "" : ", ") + a.module;
    }
    if (!missing.empty()) {
      c.backend = "host";
      c.note = "this build has no image of " + missing + "; this run uses the host build of the modules";
    }
  }
  return c;
}

ScenarioRunResult RunScenarioOn(const sim::Scenario& scenario, const std::string& backend, unsigned outputs) {
  ScenarioRunResult r;
  std::unique_ptr<sim::Machine> machine = sim::MakeMachine(backend);
  sim::Board board;
  sim::RunScenario(scenario, board, *machine);
  const std::vector<sim::TraceEvent>& events = board.trace().Events();
  r.end = !events.empty() && events.back().kind == sim::EventKind::Outcome ? events.back().name : "error";
  if (outputs & kRunFacts) r.facts = CollectRunFacts(events);
  if (!(outputs & kTraceEvents)) return r;
  r.lines = board.trace().ToJsonLines();
  // What the commands show comes from the trace as written, nothing else, read as show reads it.
  TraceRead written = ReadTrace(r.lines, "the trace of this run", SIZE_MAX);  // its own run: no limit on events
  if (!written.error.empty()) r.error = "its trace breaks the trace contract: " + written.error;
  r.events = std::move(written.events);
  return r;
}

}  // namespace peisim
