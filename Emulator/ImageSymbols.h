// The symbols of an image from the linker's map, under the names the module's source gives them.
// On this target extern "C" names carry a leading underscore ("_SetRailVoltage") and C++ names
// are decorated ("?mVrVoltagePpi@@3U...@B"); both are reduced to the plain identifier so that
// they equal the names the host build registers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "LinkMap.h"

namespace sim::emu {

class ImageSymbols {
 public:
  ImageSymbols() = default;
  explicit ImageSymbols(const image::LinkMap& map);

  // Plain name -> RVA (the first definition of a name wins).
  const std::map<std::string, uint32_t>& ByName() const { return byName_; }
  // The name of the symbol at exactly this RVA, or "".
  std::string NameAt(uint32_t rva) const;
  // The symbol at or below this RVA ("" if none) and the distance from it.
  std::pair<std::string, uint32_t> Nearest(uint32_t rva) const;

  // "_Name" -> "Name", "?Name@@..." -> "Name"; other names unchanged.
  static std::string PlainName(const std::string& linkerName);

 private:
  std::map<std::string, uint32_t> byName_;
  std::map<uint32_t, std::string> byRva_;
};

}  // namespace sim::emu
