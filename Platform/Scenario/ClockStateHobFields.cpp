/*
 * Describes chosen CLOCK_STATE_HOB fields in a table built once, taking offsets from the structure
 * itself, and finds them by exact name.
 */
#include "ClockStateHobFields.h"

#include <cstddef>

#include "Guid/ClockStateHob.h"

namespace sim {

const std::vector<HobField>& ClockStateHobFields() {
  static const std::vector<HobField> fields = {
      {"ClockStateId", offsetof(CLOCK_STATE_HOB, ClockStateId), 1},
      {"ResetExempt", offsetof(CLOCK_STATE_HOB, ResetExempt), 1},
      {"Clock1Current", offsetof(CLOCK_STATE_HOB, Clock1Current), 2},
      {"Clock2Current", offsetof(CLOCK_STATE_HOB, Clock2Current), 2},
      {"Clock1Reduced", offsetof(CLOCK_STATE_HOB, Clock1Reduced), 2},
  };
  return fields;
}

const HobField* FindClockStateHobField(const std::string& name) {
  for (const auto& f : ClockStateHobFields())
    if (name == f.name) return &f;
  return nullptr;
}

// The data follows the first 0x18 bytes, so the structure must be 0x18 + 0x18E = 0x1A6 bytes for
// the build to succeed.
static_assert(sizeof(CLOCK_STATE_HOB) == 0x18 + kClockStateHobDataSize, "the data part of CLOCK_STATE_HOB");

}  // namespace sim
