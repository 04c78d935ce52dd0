// The fields of CLOCK_STATE_HOB by name, at their offsets from the start of the HOB: a scenario
// sets them by name, and the board's state shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct HobField {
  const char* name;
  uint32_t offset;  // from the start of the HOB
  uint8_t width;    // bytes
};

const std::vector<HobField>& ClockStateHobFields();
const HobField* FindClockStateHobField(const std::string& name);
constexpr uint32_t kClockStateHobDataSize = 0x18E;  // the data part the module relies on

}  // namespace sim
