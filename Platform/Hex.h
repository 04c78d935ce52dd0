// Hex text for messages, traces and listings: "0x" and the value in upper-case hex digits, padded
// with zeros to `digits` (0: as many digits as the value needs).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string Hex(uint64_t value, int digits = 0) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace sim
