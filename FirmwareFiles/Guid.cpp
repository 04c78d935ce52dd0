#include "Guid.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fv {

namespace {
// Byte positions of the 32 hex digits: the first three fields are little-endian.
constexpr int kByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kDashes[4] = {8, 13, 18, 23};
}  // namespace

const Guid kFileSystem2Guid = *Guid::Parse("8C8CE578-8A3D-4F1C-9935-896185C32DD3");

std::string Guid::ToString() const {
  std::string out;
  char hex[3];
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(hex, sizeof hex, "%02X", bytes[kByteOrder[i]]);
    out += hex;
  }
  return out;
}

std::optional<Guid> Guid::Parse(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  for (int d : kDashes)
    if (text[d] != '-') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits += text[i];
  }
  Guid g;
  for (int i = 0; i < 16; i++) g.bytes[kByteOrder[i]] = uint8_t(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return g;
}

Guid Guid::FromBytes(const uint8_t* at) {
  Guid g;
  std::memcpy(g.bytes.data(), at, 16);
  return g;
}

}  // namespace fv
