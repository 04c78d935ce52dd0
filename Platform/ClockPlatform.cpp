// The clock side of the standard board: the clock generator at SMBus 0xD2, the clock-change control
// register at port 0x1854, the reset control port 0xCF9 and the platform control register at
// 0xFE001048. The final state shows their contents and every CLOCK_STATE_HOB of the list.
#include <cstdio>

#include "Board.h"
#include "Bus/ClockGeneratorChip.h"
#include "Io/ClockChangePort.h"
#include "Io/PlatformControlRegister.h"
#include "Io/ResetControlPort.h"
#include "Pei/ClockStateHob.h"
#include "Platform/Hex.h"

namespace sim {

namespace {
using sim::Hex;
}  // namespace

void AddStandardClockPlatform(Board& board) {
  board.smbus.Attach(kClockGeneratorAddress, std::make_shared<ClockGeneratorChip>());
  board.ports.Map(ClockChangePort::kPort, ClockChangePort::kPort + 3, std::make_shared<ClockChangePort>());
  board.ports.Map(ResetControlPort::kPort, ResetControlPort::kPort,
                  std::make_shared<ResetControlPort>([&board](uint8_t value) { board.RequestReset(value); }));
  auto control = std::make_shared<PlatformControlRegister>();
  board.mmio[PlatformControlRegister::kAddress] = control;

  board.snapshotHooks.push_back([&board, control](BoardState& state) {
    BoardState::ClockSide& clock = state.clock.emplace();
    if (auto* port = board.ports.Get<ClockChangePort>()) clock.clockChangeControl = port->Value();
    clock.platformControl = control->Value();
    if (auto* reset = board.ports.Get<ResetControlPort>()) clock.resets = reset->Resets();
    if (board.pei.HobListAddress() == 0) return;
    clock.clockStateHobs =
        ReadClockStateHobs(board.machine().Memory(), board.pei.HobListAddress(), board.pei.HobListSize());
  });
}

}  // namespace sim
