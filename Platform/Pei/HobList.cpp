/*
 * Builds a HOB list as bytes and walks such bytes back into a summary. Added HOBs are kept as
 * separate byte blocks until Build joins them in order behind the handoff HOB. Build needs the
 * final base address because the handoff HOB stores absolute addresses, while WalkHobs follows the
 * stored lengths.
 */
#include "HobList.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i)); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { Put32(b, at, uint32_t(v)); Put32(b, at + 4, uint32_t(v >> 32)); }
constexpr size_t kHandoffSize = 0x38, kEndSize = 8;
}  // namespace

void HobListBuilder::AddGuidHob(const GuidBytes& name, std::vector<uint8_t> data, std::optional<uint16_t> exactLength) {
  // Rounds up to 8: 0x18 + 0x18E = 0x1A6 becomes 0x1A8, with zeros as padding.
  size_t natural = (0x18 + data.size() + 7) & ~size_t(7);
  std::vector<uint8_t> hob(natural, 0);
  Put16(hob, 0, 0x0004);
  // An exact length changes this field alone; the bytes placed keep their natural size, so a
  // walker may land inside or beyond the HOB.
  Put16(hob, 2, exactLength ? *exactLength : uint16_t(natural));
  std::copy(name.begin(), name.end(), hob.begin() + 8);
  std::copy(data.begin(), data.end(), hob.begin() + 0x18);
  hobs_.push_back(std::move(hob));
}

void HobListBuilder::AddRaw(std::vector<uint8_t> bytes) { hobs_.push_back(std::move(bytes)); }

size_t HobListBuilder::Size() const {
  size_t size = kHandoffSize + (omitEnd_ ? 0 : kEndSize);
  for (const auto& h : hobs_) size += h.size();
  return size;
}

std::vector<uint8_t> HobListBuilder::Build(uint64_t base, uint32_t bootMode) const {
  std::vector<uint8_t> out(kHandoffSize, 0);
  out.reserve(Size());
  Put16(out, 0, 0x0001);
  Put16(out, 2, uint16_t(kHandoffSize));
  Put32(out, 8, 0x0009);  // handoff table version
  Put32(out, 12, bootMode);
  for (const auto& h : hobs_) out.insert(out.end(), h.begin(), h.end());
  // Taken before the end HOB is added, so it is that HOB's own address, whereas the free memory
  // bottom below lies past it.
  const uint64_t end = base + out.size();
  if (!omitEnd_) {
    out.resize(out.size() + kEndSize, 0);
    Put16(out, out.size() - kEndSize, 0xFFFF);
    Put16(out, out.size() - kEndSize + 2, uint16_t(kEndSize));
  }
  Put64(out, 0x10, base + 0x100000);  // EfiMemoryTop: a notional 1 MiB of PEI memory
  Put64(out, 0x18, base);             // EfiMemoryBottom
  Put64(out, 0x20, base + 0x100000);  // EfiFreeMemoryTop
  Put64(out, 0x28, base + out.size());
  Put64(out, 0x30, end);              // EfiEndOfHobList
  return out;
}

std::vector<HobInfo> WalkHobs(const std::vector<uint8_t>& list) {
  std::vector<HobInfo> out;
  out.reserve(16);  // a list holds a few
  size_t at = 0;
  while (at + 8 <= list.size()) {
    HobInfo h{};
    h.offset = uint32_t(at);
    h.type = uint16_t(list[at] | list[at + 1] << 8);
    h.length = uint16_t(list[at + 2] | list[at + 3] << 8);
    // A GUID HOB cut off before its 0x18 bytes is still listed, but without a name.
    h.hasName = h.type == 0x0004 && at + 0x18 <= list.size();
    if (h.hasName) std::copy_n(list.begin() + at + 8, 16, h.name.begin());
    out.push_back(h);
    // A length below 8 cannot step over the header, and 0 would loop forever. The HOB is recorded
    // before the walk stops.
    if (h.type == 0xFFFF || h.length < 8) break;
    at += h.length;
  }
  return out;
}

}  // namespace sim
