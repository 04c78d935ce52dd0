// A module's TE image as a firmware volume holds it, to run in place: found by the file's
// user-interface name, and checked to have been rebased to the flash address where it lies when
// the volume is mapped at its base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FirmwareVolume.h"

namespace fv {

struct InPlaceImage {
  uint32_t teOffset = 0;  // of the TE header in the volume
  image::TeImage te;
};

// nullopt with `error` empty: the volume holds no file of that name. nullopt with `error` set: the
// volume or the module's file is malformed, or its image was not rebased for `volumeBase`.
std::optional<InPlaceImage> FindInPlaceImage(const Bytes& volume, uint64_t volumeBase, const std::string& module,
                                             std::string& error);

}  // namespace fv
