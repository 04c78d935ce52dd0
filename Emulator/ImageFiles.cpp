#include "ImageFiles.h"

namespace sim::emu {

std::optional<ImageFiles> BuiltImageFiles(const std::string& module) {
  if (module != "VrConfigPei" && module != "ClockGenPei") return std::nullopt;
  const std::string dir = PEI_IMAGE_DIR;
  return ImageFiles{dir + "/" + module + ".te", dir + "/" + module + ".map"};
}

}  // namespace sim::emu
