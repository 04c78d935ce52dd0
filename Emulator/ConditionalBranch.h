// Conditional branches of IA32 code, by their bytes: Jcc (short and near), JCXZ/JECXZ and the LOOP
// forms. Shared by the coverage recorder and the coverage report, so both count the same branches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim::emu {

// The target of the conditional branch encoded at `p` (`size` bytes, the whole instruction, at
// `address`), or nullopt if it is no conditional branch. The other direction is address + size.
inline std::optional<uint64_t> ConditionalBranchTarget(const uint8_t* p, size_t size, uint64_t address) {
  size_t i = 0;
  while (i < size && (p[i] == 0x2E || p[i] == 0x3E)) i++;  // branch hints
  if (i >= size) return std::nullopt;
  const uint64_t next = address + size;
  const uint8_t op = p[i];
  if (((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3)) && i + 2 == size)
    return next + uint64_t(int64_t(int8_t(p[i + 1])));
  if (op == 0x0F && i + 6 == size && p[i + 1] >= 0x80 && p[i + 1] <= 0x8F) {
    const int32_t rel = int32_t(uint32_t(p[i + 2]) | uint32_t(p[i + 3]) << 8 | uint32_t(p[i + 4]) << 16 | uint32_t(p[i + 5]) << 24);
    return uint32_t(next + uint64_t(int64_t(rel)));
  }
  return std::nullopt;
}

}  // namespace sim::emu
