// The scenario reader on any text: it reads a scenario or refuses the file with a message, and a
// scenario it accepts runs on the host backend to its end, writes a trace that keeps the trace
// contract, and is rendered as peisim's account.
#include <string>

#include "Machines/MachineFactory.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Tools/peisim/Account.h"
#include "TraceFiles/TraceReader.h"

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
  // The trace keeps the contract show checks, and is complete.
  peisim::TraceRead trace = peisim::ReadTrace(board.trace().ToJsonLines(), "trace");
  if (!trace.error.empty() || !trace.complete) __builtin_trap();
  peisim::AccountHeader header{"fuzz.json", read.scenario->description, "host", "", read.scenario->expect};
  peisim::RenderAccount(header, trace.events, false);
  return 0;
}
