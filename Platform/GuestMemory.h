// The memory that module code sees. On the host backend guest addresses are host pointers; on the
// image backend they are addresses in the emulator. The board builds its tables (services table,
// PPIs, HOB list, variable data) through this interface and so works with either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

using Addr = uint64_t;

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  // 4 on the image backend, 8 on a 64-bit host.
  virtual unsigned PointerSize() const = 0;
  // Board-owned memory, zero-filled, alive until the machine is reset.
  virtual Addr Allocate(size_t size, size_t align = 16) = 0;
  // Access to any address the module hands over (its stack, its image data, board memory). An
  // address the backend cannot reach ends the run as an error of the module.
  virtual void Read(Addr address, void* out, size_t size) = 0;
  virtual void Write(Addr address, const void* in, size_t size) = 0;

  uint8_t Read8(Addr a) { uint8_t v; Read(a, &v, 1); return v; }
  uint16_t Read16(Addr a) { uint8_t b[2]; Read(a, b, 2); return uint16_t(b[0] | b[1] << 8); }
  uint32_t Read32(Addr a) { uint8_t b[4]; Read(a, b, 4); return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
  uint64_t Read64(Addr a) { return Read32(a) | uint64_t(Read32(a + 4)) << 32; }
  void Write8(Addr a, uint8_t v) { Write(a, &v, 1); }
  void Write16(Addr a, uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; Write(a, b, 2); }
  void Write32(Addr a, uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; Write(a, b, 4); }
  void Write64(Addr a, uint64_t v) { Write32(a, uint32_t(v)); Write32(a + 4, uint32_t(v >> 32)); }
  // A pointer-sized (UINTN) field.
  Addr ReadPointer(Addr a) { return PointerSize() == 4 ? Read32(a) : Read64(a); }
  void WritePointer(Addr a, Addr v) { if (PointerSize() == 4) Write32(a, uint32_t(v)); else Write64(a, v); }
  Addr AllocateCopy(const void* data, size_t size, size_t align = 16) {
    Addr a = Allocate(size, align);
    if (size) Write(a, data, size);
    return a;
  }
};

}  // namespace sim
