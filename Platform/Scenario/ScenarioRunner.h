// Runs a scenario on a board: builds the board it describes, boots it on a machine, lays the
// callers' records in guest memory, and performs the actions in order until the end or a stop
// (halt, reset, error of the run). The trace then opens with the initial state and closes with
// the final state. A scenario that goes on after a reset (bootsAfterReset) runs its actions again
// in the next boot, on a fresh machine from the given one's NextBoot and on what the reset kept of
// the board; each boot ends with its state, and each after the first begins with a boot event.
#pragma once

#include "Board.h"
#include "Scenario.h"

namespace sim {

// Configures a fresh board as the scenario describes (before the boot).
void ApplyScenario(const Scenario& scenario, Board& board);
// ApplyScenario, the boot, the actions, the final state.
void RunScenario(const Scenario& scenario, Board& board, Machine& machine);

}  // namespace sim
