/*
 * Loads the default scenario once per process, then runs each input's altered copy on a new
 * machine and board, turning a broken rule into an abort that libFuzzer reports as a crash.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "Machines/MachineFactory.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "RunChecks/RunChecks.h"

namespace sim::fuzz {

const Scenario& DefaultScenario() {
  static const Scenario scenario = [] {
    ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
    if (!read.scenario) {
      std::fprintf(stderr, "%s\n", read.error.c_str());
      std::abort();
    }
    return *read.scenario;
  }();
  return scenario;
}

Scenario& FreshDefaultScenario() {
  static Scenario scenario;
  // Overwrites the whole object, so changes made for the previous input do not reach this one.
  scenario = DefaultScenario();
  return scenario;
}

std::string FuzzBackend() {
  const char* backend = std::getenv("PEI_FUZZ_BACKEND");
  // A variable set to an empty string counts as unset.
  return backend && *backend ? backend : "host";
}

void RunAndCheck(const Scenario& scenario, bool consumerMayMissPpi) {
  std::unique_ptr<Machine> machine = MakeMachine(FuzzBackend());
  Board board;
  RunScenario(scenario, board, *machine);
  reliability::RunFacts facts;
  // Both HOB lists are taken after the run, hobBefore included, so the board must outlive
  // RunScenario.
  facts.hobBefore = reliability::HobListAtBoot(board);
  facts.hobAfter = reliability::HobListNow(board);
  facts.consumerMayMissPpi = consumerMayMissPpi;
  const std::vector<std::string> problems = reliability::CheckRun(board, facts);
  if (problems.empty()) return;
  for (const auto& p : problems) std::fprintf(stderr, "rule broken: %s\n", p.c_str());
  std::fputs(board.trace().ToJsonLines().c_str(), stderr);
  std::abort();
}

}  // namespace sim::fuzz
