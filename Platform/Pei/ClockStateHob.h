// CLOCK_STATE_HOBs for the simulated HOB list: built by field (with any data size or stored
// length, for short and odd ones) and read back from guest memory for the final state and tests.
#pragma once

#include <optional>
#include <vector>

#include "../GuestMemory.h"
#include "HobList.h"
#include "PiGuids.h"

namespace sim {

constexpr size_t kClockStateDataSize = 0x18E;  // data bytes up to the last clock field
constexpr uint16_t kClockStateMinLength = 0x1A6;

// The fields the clock module reads and writes (data offsets 0x000, 0x007, 0x188, 0x18A, 0x18C).
struct ClockStateFields {
  uint8_t clockStateId = 0x2D;  // clock programming allowed
  uint8_t resetExempt = 0x00;
  uint16_t clock1Current = 0;
  uint16_t clock2Current = 0;
  uint16_t clock1Reduced = 0;
  bool operator==(const ClockStateFields& o) const {
    return clockStateId == o.clockStateId && resetExempt == o.resetExempt && clock1Current == o.clock1Current &&
           clock2Current == o.clock2Current && clock1Reduced == o.clock1Reduced;
  }
};

// The HOB's data part holding `fields` (fields that do not fit in `dataSize` are left out).
std::vector<uint8_t> ClockStateHobData(const ClockStateFields& fields, size_t dataSize = kClockStateDataSize);
// Appends a CLOCK_STATE_HOB (or one under another name) to the list.
void AddClockStateHob(HobListBuilder& hobs, const ClockStateFields& fields, std::optional<uint16_t> exactLength = {},
                      size_t dataSize = kClockStateDataSize, const GuidBytes& name = guid::kClockStateHob);

struct ClockStateHobAt {
  uint32_t offset;  // from the start of the list
  uint16_t length;
  ClockStateFields fields;
};
// Every well-formed CLOCK_STATE_HOB (long enough for its fields) of the list in guest memory.
std::vector<ClockStateHobAt> ReadClockStateHobs(GuestMemory& memory, Addr list, size_t size);

}  // namespace sim
