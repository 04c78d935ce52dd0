// EFI_STATUS values as the board sees them: always in the IA32 encoding (errors have bit 31 set),
// whatever the pointer size of the module build that called in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

using Status = uint32_t;

constexpr Status kErrorBit = 0x80000000u;
constexpr Status kSuccess = 0;
constexpr Status kInvalidParameter = kErrorBit | 2;
constexpr Status kUnsupported = kErrorBit | 3;
constexpr Status kBufferTooSmall = kErrorBit | 5;
constexpr Status kNotReady = kErrorBit | 6;
constexpr Status kDeviceError = kErrorBit | 7;
constexpr Status kOutOfResources = kErrorBit | 9;
constexpr Status kNotFound = kErrorBit | 14;
constexpr Status kTimeout = kErrorBit | 18;
constexpr Status kNoResponse = kErrorBit | 16;
constexpr Status kAborted = kErrorBit | 21;

constexpr bool IsError(Status s) { return (s & kErrorBit) != 0; }

// "EFI_SUCCESS", "EFI_DEVICE_ERROR", ...; unknown codes as "0x8000002A".
std::string StatusName(Status s);
// The inverse of StatusName (names or hex); nullopt for an unknown name.
std::optional<Status> StatusFromName(const std::string& name);

}  // namespace sim
