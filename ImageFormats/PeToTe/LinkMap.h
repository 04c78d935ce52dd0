// The linker's map file (lld-link /map): the symbols the image build needs from it, each with
// its RVA and the object (or library:object) it came from. Local labels are listed too, which is
// how the port-I/O markers reach the site table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

struct MapSymbol {
  std::string name;
  uint32_t rva = 0;
  std::string object;  // "file.obj" or "library.lib:file.obj"
  uint16_t section = 0;  // 1-based output section number
  uint32_t offset = 0;   // offset within that section
};

// One line of the map's section table: an input section's place in an output section.
struct MapContribution {
  uint16_t section = 0;  // 1-based output section number
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string name;      // ".text", ".rdata", ...
};

struct LinkMap {
  uint64_t preferredBase = 0;
  uint16_t entrySection = 0;
  uint32_t entryOffset = 0;
  std::vector<MapSymbol> symbols;
  std::vector<MapContribution> contributions;

  const MapSymbol* Find(const std::string& name) const;
};

// Parses the map text; nullopt and a message if it is not an lld-link map.
std::optional<LinkMap> ParseLinkMap(const std::string& text, std::string& error);

}  // namespace image
