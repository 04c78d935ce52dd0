// Little-endian field access on byte buffers, bounds-checked by the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

using Bytes = std::vector<uint8_t>;

inline uint16_t Read16(const Bytes& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
inline uint32_t Read32(const Bytes& b, size_t at) { return (uint32_t)Read16(b, at) | ((uint32_t)Read16(b, at + 2) << 16); }
inline uint64_t Read64(const Bytes& b, size_t at) { return (uint64_t)Read32(b, at) | ((uint64_t)Read32(b, at + 4) << 32); }

inline void Write16(Bytes& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void Write32(Bytes& b, size_t at, uint32_t v) {
  Write16(b, at, (uint16_t)v);
  Write16(b, at + 2, (uint16_t)(v >> 16));
}
inline void Write64(Bytes& b, size_t at, uint64_t v) {
  Write32(b, at, (uint32_t)v);
  Write32(b, at + 4, (uint32_t)(v >> 32));
}

inline bool Fits(const Bytes& b, uint64_t at, uint64_t length) { return at <= b.size() && length <= b.size() - at; }

constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace image
