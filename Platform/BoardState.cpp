/*
 * Compares board states member by member, down to single registers and HOB fields, and splits a
 * record's raw bytes into named numbers for the state writer.
 */
#include "BoardState.h"


#include "Pei/SetupRecord.h"

namespace sim {

bool RegisterValue::operator==(const RegisterValue& o) const {
  // Compares the text of the names; comparing the pointers could call equal names from different
  // places unequal. The digit count matters too, as it changes how the value is shown.
  return value == o.value && hexDigits == o.hexDigits && std::string_view(name) == o.name;
}

bool DeviceState::operator==(const DeviceState& o) const {
  return address == o.address && kind == o.kind && registers == o.registers && headCount == o.headCount &&
         hasPages == o.hasPages && pageCount == o.pageCount && perPage == o.perPage && hasExt == o.hasExt && ext == o.ext;
}

bool ClockSideState::operator==(const ClockSideState& o) const {
  if (clockChangeControl != o.clockChangeControl || platformControl != o.platformControl || resets != o.resets ||
      clockStateHobs.has_value() != o.clockStateHobs.has_value())
    return false;
  // Both sides are known to agree on having the list, so an absent one here is absent on both.
  if (!clockStateHobs) return true;
  if (clockStateHobs->size() != o.clockStateHobs->size()) return false;
  for (size_t i = 0; i < clockStateHobs->size(); i++) {
    const ClockStateHobAt &a = (*clockStateHobs)[i], &b = (*o.clockStateHobs)[i];
    if (a.offset != b.offset || a.length != b.length || !(a.fields == b.fields)) return false;
  }
  return true;
}

bool BoardState::operator==(const BoardState& o) const {
  return about == o.about && devices == o.devices && cmos == o.cmos && interrupts == o.interrupts && clock == o.clock &&
         scenario == o.scenario && records == o.records;
}

std::vector<std::pair<const char*, uint32_t>> RecordFields(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<const char*, uint32_t>> out;
  for (const SetupField& f : SetupFields()) {
    // A field that reaches past the end is left out whole: with 5 bytes, a 2-byte field at offset
    // 4 is skipped.
    if (f.offset + f.width > bytes.size()) continue;
    uint32_t v = 0;
    // The lowest byte comes first, so the bytes 34 12 give 0x1234.
    for (unsigned i = 0; i < f.width; i++) v |= uint32_t(bytes[f.offset + i]) << (8 * i);
    out.emplace_back(f.name, v);
  }
  return out;
}

}  // namespace sim
