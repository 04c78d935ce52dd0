// A GUID as the firmware file system stores it (16 bytes: u32, u16, u16 little-endian, then
// 8 bytes in order) and as people write it ("8C8CE578-8A3D-4F1C-9935-896185C32DD3").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fv {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  bool operator==(const Guid& o) const { return bytes == o.bytes; }
  bool operator!=(const Guid& o) const { return bytes != o.bytes; }
  bool operator<(const Guid& o) const { return bytes < o.bytes; }

  // Upper-case registry form.
  std::string ToString() const;
  // The registry form (either case, no braces); nullopt if it is not one.
  static std::optional<Guid> Parse(const std::string& text);
  static Guid FromBytes(const uint8_t* at);
};

// The file system of every volume these tools build: FFS2.
extern const Guid kFileSystem2Guid;

}  // namespace fv
