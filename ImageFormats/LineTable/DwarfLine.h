// A reader of DWARF line tables (.debug_line, versions 2 to 4, 32-bit format): the rows of each
// sequence, with the file as a path (its include directory joined to its name) and the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"

namespace image {

struct LineRow {
  uint64_t address = 0;
  uint32_t file = 0;  // index into LineProgram::files (the table's own numbering: 1 is the first)
  uint32_t line = 0;
};

// Addresses [start, end): one contiguous piece of code (with one section per function, a function).
struct LineSequence {
  uint64_t start = 0;
  uint64_t end = 0;
  std::vector<LineRow> rows;  // ascending addresses; each row holds from its address to the next
};

struct LineProgram {
  std::vector<std::string> files;  // files[0] unused (DWARF numbers files from 1)
  std::vector<LineSequence> sequences;
};

// All line programs of the section; nullopt and a message naming the offset of what is wrong.
std::optional<std::vector<LineProgram>> ParseDebugLine(const Bytes& section, std::string& error);

}  // namespace image
