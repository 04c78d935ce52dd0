// The variable store of a flash image's non-volatile data volume: a firmware volume of the NV-data
// file system whose data starts with an authenticated-variable store header (signature GUID,
// size, "formatted" and "healthy" marks), followed by variables, each a header (start mark 0x55AA,
// state, attributes, monotonic count, time stamp, public-key index, name and data sizes, vendor
// GUID), its UCS-2 name with the terminating zero, and its data; the next header starts at the
// next 4-byte boundary, and the free space after the last one is erased (0xFF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Guid.h"

namespace fv {

struct Variable {
  std::string name;  // ASCII: written as UCS-2
  Guid vendor;
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// The most bytes one variable (header, name and data) may take, as the firmware that reads the
// store allows by default.
constexpr uint32_t kMaxVariableSize = 0x8400;

// `image` with `variable` added to its store: a variable of the same name and GUID is marked
// deleted first. nullopt and a message naming what and where when the image is not such a store,
// the store is damaged or full, or the variable is larger than `maxVariableSize`.
std::optional<std::vector<uint8_t>> SetVariable(const std::vector<uint8_t>& image, const Variable& variable,
                                                uint32_t maxVariableSize, std::string& error);

}  // namespace fv
