// Where the build put each module's TE image and its link map.
#pragma once

#include <optional>
#include <string>

namespace sim::emu {

struct ImageFiles {
  std::string image;    // the TE file
  std::string linkMap;  // the linker's map of the PE32 it was made from
};

// The files of a module the build makes ("VrConfigPei", "ClockGenPei"); nullopt for another name.
std::optional<ImageFiles> BuiltImageFiles(const std::string& module);

}  // namespace sim::emu
