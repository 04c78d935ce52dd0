/*
 * Translates status codes to names and back with one table that both directions search, so a new
 * entry serves both. A code missing from the table is written as hex text, which StatusFromName
 * reads back to the same value.
 */
#include "Status.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {
struct NamedStatus {
  Status value;
  const char* name;
};
constexpr NamedStatus kNames[] = {
    {kSuccess, "EFI_SUCCESS"},           {kErrorBit | 1, "EFI_LOAD_ERROR"},
    {kInvalidParameter, "EFI_INVALID_PARAMETER"}, {kUnsupported, "EFI_UNSUPPORTED"},
    {kErrorBit | 4, "EFI_BAD_BUFFER_SIZE"},       {kBufferTooSmall, "EFI_BUFFER_TOO_SMALL"},
    {kNotReady, "EFI_NOT_READY"},                 {kDeviceError, "EFI_DEVICE_ERROR"},
    {kErrorBit | 8, "EFI_WRITE_PROTECTED"},       {kOutOfResources, "EFI_OUT_OF_RESOURCES"},
    {kNotFound, "EFI_NOT_FOUND"},                 {kNoResponse, "EFI_NO_RESPONSE"},
    {kTimeout, "EFI_TIMEOUT"},                    {kErrorBit | 21, "EFI_ABORTED"},
    {kErrorBit | 27, "EFI_CRC_ERROR"},
};
}  // namespace

std::string StatusName(Status s) {
  for (const auto& n : kNames) {
    if (n.value == s) return n.name;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", s);
  return buf;
}

std::optional<Status> StatusFromName(const std::string& name) {
  for (const auto& n : kNames) {
    if (name == n.name) return n.value;
  }
  // The size test turns away a bare "0x", which would otherwise parse as 0 and pass for success.
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(name.c_str() + 2, &end, 16);
    // Trailing characters, as in "0x12G", leave `end` short of the terminator and the text is
    // refused.
    if (*end == '\0' && v <= 0xFFFFFFFFul) return static_cast<Status>(v);
  }
  return std::nullopt;
}

}  // namespace sim
