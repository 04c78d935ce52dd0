// The PE32-to-TE converter: turns the linker's PE32 image of a module into the TE image that runs
// in place from flash, carrying the empty debug directory entry and the port-I/O site table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "LinkMap.h"
#include "TeImage.h"

namespace image {

// The parts of a PE32 file the converter uses, after validation.
struct PeImage {
  uint32_t peOffset = 0;
  uint32_t sectionTableOffset = 0;  // the TE StrippedSize, less the bytes that align the image (ImageLayout.h)
  uint16_t subsystem = 0;
  uint32_t entryPoint = 0;
  uint32_t baseOfCode = 0;
  uint32_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  DataDirectory relocations;
  std::vector<Section> sections;
  std::vector<Bytes> rawHeaders;  // the 40 header bytes of each section, as linked
  Bytes file;
};

// Checks a PE32 file for everything the conversion relies on; nullopt and a message naming what
// is wrong otherwise (truncated, not IA32, no base relocations, unexpected layout, ...).
std::optional<PeImage> ParsePe(const Bytes& file, std::string& error);

// What the site table records.
struct SiteTableContent {
  std::vector<SiteRegion> regions;  // ascending
  uint32_t codeStart = 0;
  uint32_t codeLength = 0;
};

// Builds the TE file: sections laid out at their RVAs (bss zero-filled), the debug directory
// entry and the site table appended to the last section before .reloc (which is then also marked
// as holding initialised data), .reloc moved after it.
std::optional<Bytes> BuildTe(const PeImage& pe, const SiteTableContent& table, std::string& error);

struct ConvertOptions {
  // Symbol that marks the end of the module's own code (first byte after it).
  std::string codeEndSymbol = "_PeiModuleCodeEnd";
  // Library whose members are the runtime routines (as the map names it, without .lib); they
  // must lie outside the code range.
  std::string runtimeLibrary;
};

// The whole conversion from the linked PE32 and its map: the code range runs from the entry point
// (which must be the first symbol of its section) to the code-end symbol; the regions come from the
// markers in the map. Returns the TE file or nullopt and the reason.
std::optional<Bytes> ConvertPeToTe(const Bytes& pe, const std::string& mapText, const ConvertOptions& options,
                                   std::string& error);

}  // namespace image
