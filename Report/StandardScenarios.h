// The standard scenarios: whole boots and service calls a platform sees, on the standard board.
// The cost report measures them and the backend comparison runs them on every backend.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Board.h"

namespace sim {

struct StandardScenario {
  std::string name;
  std::vector<std::string> modules;          // images the scenario needs
  std::function<void(Board&)> configure;     // devices, variables, HOBs, CMOS: before the boot
  std::function<void(Board&)> run;           // the actions, after the boot
  bool wholeBoot = false;                    // dispatch to End-of-PEI
};

const std::vector<StandardScenario>& StandardScenarios();
const StandardScenario* FindStandardScenario(const std::string& name);

// Runs a scenario on a fresh board with `machine` and closes the trace (Board::Finish).
void RunStandardScenario(const StandardScenario& scenario, Board& board, Machine& machine);

}  // namespace sim
