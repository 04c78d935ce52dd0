/*
 * Turns a module name or build-time macros into file paths, reading no contents.
 */
#include "ImageFiles.h"

#include <filesystem>

#include "ImagePaths.h"

namespace sim::emu {

std::optional<ImageFiles> BuiltImageFiles(const std::string& module) {
  // A separator or dot could lead outside PEI_IMAGE_DIR, as "../x" would.
  if (module.empty() || module.find_first_of("/\\.") != std::string::npos) return std::nullopt;
  const std::string stem = std::string(PEI_IMAGE_DIR) + "/" + module;
  ImageFiles files{stem + ".te", stem + ".map"};
  std::error_code ec;
  // Only the image is checked; a missing link map shows when it is read.
  if (!std::filesystem::is_regular_file(files.image, ec)) return std::nullopt;
  return files;
}

std::optional<VolumeFiles> BuiltVolume() {
#if defined(PEI_VOLUME)
  return VolumeFiles{PEI_VOLUME, PEI_VOLUME_BASE};
#else
  return std::nullopt;
#endif
}

}  // namespace sim::emu
