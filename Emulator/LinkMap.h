// The symbols of an image from the linker's map: every public and static symbol with its RVA,
// under the name the module's source gives it. On this target extern "C" names carry a leading
// underscore ("_SetRailVoltage") and C++ names are decorated ("?mVrVoltagePpi@@3U...@B"); both
// are reduced to the plain identifier so that they equal the names the host build registers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim::emu {

class LinkMap {
 public:
  static std::optional<LinkMap> ReadFile(const std::string& path, std::string* error);
  static LinkMap Parse(const std::string& text);

  // Plain name -> RVA (the first definition of a name wins).
  const std::map<std::string, uint32_t>& Symbols() const { return byName_; }
  std::optional<uint32_t> Find(const std::string& name) const;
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
