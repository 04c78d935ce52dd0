// Where the build put each module's TE image and its link map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::emu {

struct ImageFiles {
  std::string image;    // the TE file
  std::string linkMap;  // the linker's map of the PE32 it was made from
};

// The files of an image the build made ("VrConfigPei", "ClockGenPei", test fixtures); nullopt if
// the build has no such image.
std::optional<ImageFiles> BuiltImageFiles(const std::string& module);

// The firmware volume the build made with both modules, and the flash address it is built for.
struct VolumeFiles {
  std::string volume;
  uint32_t base = 0;
};
// nullopt if this build makes no volume.
std::optional<VolumeFiles> BuiltVolume();

}  // namespace sim::emu
