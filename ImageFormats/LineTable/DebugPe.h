// The line-table twin of a module image: the same link as the shipped PE32 with DWARF kept
// (lld-link /debug:dwarf). Only what the line mapping needs is read: the sections under their full
// names (the DWARF sections have long names, stored in the COFF string table as "/<offset>"), the
// entry point, the image base and the HIGHLOW relocations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "TeImage.h"

namespace image {

struct DebugPe {
  uint32_t imageBase = 0;
  uint32_t entryPoint = 0;
  std::vector<Section> sections;
  std::vector<uint32_t> fixups;  // RVAs of the HIGHLOW relocations, in table order
  Bytes file;

  const Section* Find(const std::string& name) const;
  // The section's bytes in the file (its raw data, at most its virtual size).
  Bytes Contents(const Section& s) const;
};

// Parses the twin; nullopt and a message naming what is wrong otherwise.
std::optional<DebugPe> ParseDebugPe(const Bytes& file, std::string& error);

}  // namespace image
