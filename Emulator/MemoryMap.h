// The emulated machine's address space (IA32, below 4 GiB). Everything not listed is unmapped: a
// module that reads, writes or jumps there ends its run with an error.
#pragma once

#include <cstdint>

namespace sim::emu {

// Flash: each module's image runs in place in its own 64 KiB slot, read and execute only.
constexpr uint32_t kFlashBase = 0xFFF00000;
constexpr uint32_t kFlashSlotSize = 0x00010000;
// A firmware volume (the "volume" backend) is flash of its own, read and execute only, at the
// address it was built for (the test volume: 0xFFFF0000 up to 4 GiB); its images run in place in it.

// Board entry points: one 16-byte slot per board function, and the return address of every call
// the board makes into module code. Each slot holds a jump to itself and a code hook: at a board
// function's slot the hook services the call and emulation goes on at the return address; at the
// return address emulation stops. (The engine's exit addresses would cost a fresh translation at
// every resume, a fetch fault a failed one.)
constexpr uint32_t kThunkBase = 0xFFFE0000;
constexpr uint32_t kThunkStride = 16;
constexpr uint32_t kReturnToBoard = 0xFFFE0F00;
constexpr uint32_t kThunkPageSize = 0x1000;

// Board memory: services table, PPIs, HOB list, variable data, caller records.
constexpr uint32_t kRamBase = 0x00100000;
constexpr uint32_t kRamSize = 0x00100000;

// Stack: its own region; nothing is mapped below it (the guard) or between it and board memory.
constexpr uint32_t kStackBase = 0x00070000;
constexpr uint32_t kStackSize = 0x00008000;
constexpr uint32_t kStackTop = kStackBase + kStackSize;

// The page of memory-mapped platform registers; accesses go to the board.
constexpr uint32_t kMmioPage = 0xFE001000;
constexpr uint32_t kPageSize = 0x1000;

}  // namespace sim::emu
