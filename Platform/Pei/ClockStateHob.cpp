/*
 * Converts clock-state fields to HOB bytes and back, using one set of data offsets for both
 * directions and little-endian 16-bit values. Writing drops what lies beyond the chosen data size;
 * reading copies the guest list, walks it and takes the HOBs that match by type, name and length.
 */
#include "ClockStateHob.h"

namespace sim {

namespace {
// The 8-byte HOB header and the 16-byte GUID come before the data.
constexpr size_t kDataStart = 0x18;
constexpr size_t kClockStateId = 0x000, kResetExempt = 0x007, kClock1Current = 0x188, kClock2Current = 0x18A,
                 kClock1Reduced = 0x18C;

void Put8(std::vector<uint8_t>& d, size_t at, uint8_t v) {
  if (at < d.size()) d[at] = v;
}
void Put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  Put8(d, at, uint8_t(v));
  // Each byte is checked by itself, so a field can be cut in half: a data size of 0x189 keeps just
  // the low byte of clock1Current.
  Put8(d, at + 1, uint8_t(v >> 8));
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

std::vector<uint8_t> ClockStateHobData(const ClockStateFields& f, size_t dataSize) {
  std::vector<uint8_t> d(dataSize, 0);
  Put8(d, kClockStateId, f.clockStateId);
  Put8(d, kResetExempt, f.resetExempt);
  Put16(d, kClock1Current, f.clock1Current);
  Put16(d, kClock2Current, f.clock2Current);
  Put16(d, kClock1Reduced, f.clock1Reduced);
  return d;
}

void AddClockStateHob(HobListBuilder& hobs, const ClockStateFields& fields, std::optional<uint16_t> exactLength,
                      size_t dataSize, const GuidBytes& name) {
  hobs.AddGuidHob(name, ClockStateHobData(fields, dataSize), exactLength);
}

std::vector<ClockStateHobAt> ReadClockStateHobs(GuestMemory& memory, Addr list, size_t size) {
  std::vector<uint8_t> bytes(size);
  if (size) memory.Read(list, bytes.data(), size);
  std::vector<ClockStateHobAt> out;
  for (const HobInfo& h : WalkHobs(bytes)) {
    if (h.type != 0x0004 || !h.hasName || h.name != guid::kClockStateHob) continue;
    // The minimum is 0x18 + 0x18E = 0x1A6. The stored length may claim more than the list holds,
    // so the second test keeps the field reads inside `bytes`.
    if (h.length < kClockStateMinLength || h.offset + size_t(kClockStateMinLength) > size) continue;
    const size_t d = h.offset + kDataStart;
    ClockStateFields f;
    f.clockStateId = bytes[d + kClockStateId];
    f.resetExempt = bytes[d + kResetExempt];
    f.clock1Current = Get16(bytes, d + kClock1Current);
    f.clock2Current = Get16(bytes, d + kClock2Current);
    f.clock1Reduced = Get16(bytes, d + kClock1Reduced);
    out.push_back({h.offset, h.length, f});
  }
  return out;
}

}  // namespace sim
