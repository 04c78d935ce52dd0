// The scenario reader on any text: it reads a scenario or refuses the file with a message, and a
// scenario it accepts runs on the host backend to its end and is rendered as peisim's account.
#include <string>

#include "Machines/MachineFactory.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Tools/peisim/Account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::ScenarioRead read = sim::ParseScenario(text, "fuzz.json");
  if (!read.scenario) {
    if (read.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::unique_ptr<sim::Machine> machine = sim::MakeMachine("host");
  sim::Board board;
  sim::RunScenario(*read.scenario, board, *machine);
  std::vector<nlohmann::ordered_json> events;
  for (const sim::TraceEvent& e : board.trace().Events()) events.push_back(nlohmann::ordered_json::parse(sim::Trace::ToJson(e)));
  peisim::AccountHeader header{"fuzz.json", read.scenario->description, "host", "", read.scenario->expect};
  peisim::RenderAccount(header, events, false);
  return 0;
}
