// Helpers of the packaging tests: the built files, and the PI firmware file system read by hand
// (offsets and sums written out here, independent of the packaging tool's own reader).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "ImagePaths.h"

namespace ffstest {

using Bytes = std::vector<uint8_t>;

inline Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t Le(const Bytes& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | b[at + i];
  return v;
}

inline uint8_t Sum8(const Bytes& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; i++) s = uint8_t(s + b[i]);
  return s;
}

// The header checksum rule: the 24 header bytes sum to 0 with the file checksum and state as 0.
inline uint8_t HeaderSum(const Bytes& b, size_t file) {
  return uint8_t(Sum8(b, file, file + 24) - b[file + 0x11] - b[file + 0x17]);
}

// The registry form of a GUID stored at `at`.
inline std::string GuidAt(const Bytes& b, size_t at) {
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string s;
  char hex[3];
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    std::snprintf(hex, sizeof hex, "%02X", b[at + order[i]]);
    s += hex;
  }
  return s;
}

struct Section {
  uint8_t type;
  size_t offset;  // of the header
  size_t size;    // with the header
};

// The sections of the file at `file` (size from its header), each 4-byte aligned in the file.
inline std::vector<Section> Sections(const Bytes& b, size_t file) {
  std::vector<Section> out;
  const size_t end = file + Le(b, file + 0x14, 3);
  for (size_t at = file + 24; at + 4 <= end;) {
    Section s{b[at + 3], at, Le(b, at, 3)};
    if (s.size < 4 || at + s.size > end) break;
    out.push_back(s);
    at = file + ((at - file + s.size + 3) & ~size_t(3));
  }
  return out;
}

inline Bytes Utf16z(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) out.insert(out.end(), {uint8_t(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

struct Module {
  const char* name;
  const char* guid;
  const char* te;
  const char* ffs;
};

inline void PrintTo(const Module& m, std::ostream* os) { *os << m.name; }

#if defined(PEI_FFS_VRCONFIGPEI) && defined(PEI_FFS_CLOCKGENPEI)
inline const std::array<Module, 3>& Modules() {
  static const std::array<Module, 3> modules = {{
      {"VrConfigPei", "3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60", PEI_IMAGE_VRCONFIGPEI, PEI_FFS_VRCONFIGPEI},
      {"ClockGenPei", "D284A753-9272-4D8B-97A9-65629B0FEF0E", PEI_IMAGE_CLOCKGENPEI, PEI_FFS_CLOCKGENPEI},
      {"SmbusBridgePei", "5C0B7E61-3D2A-4F8E-9B14-A7E2C6D95F03", PEI_IMAGE_SMBUSBRIDGEPEI, PEI_FFS_SMBUSBRIDGEPEI},
  }};
  return modules;
}
#endif

}  // namespace ffstest
