// The line table of a shipped TE image, taken from its twin (the same link with DWARF kept).
// MatchTwin first proves that the twin holds exactly the image's code and data: the twin's code
// section starts later (its section table is longer), so every RVA differs by one distance, and
// the 32-bit fixups hold addresses moved by it; with that taken out the bytes are the same, the
// fixups and the entry point are the same, and what the twin has beyond is only its own debug
// directory. The line table then describes the shipped bytes, at RVAs of the shipped image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DebugPe.h"
#include "TeImage.h"

namespace image {

// Source position of the instructions in [start, end) (RVAs of the shipped image).
struct CodeLine {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string file;
  uint32_t line = 0;
};

// One sequence of the line table: a function, with one section per function.
struct CodePiece {
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<CodeLine> lines;  // ascending, covering [start, end) where the table gives a line
};

struct ImageLines {
  uint32_t distance = 0;   // twin RVA - shipped RVA
  uint32_t dataEnd = 0;    // end of the shipped code and data compared (the debug directory entry's RVA)
  std::vector<CodePiece> pieces;  // ascending; a piece folded onto another's code is dropped
};

// Checks the twin against the image and gives its line table in the image's RVAs; nullopt and a
// message naming the first difference otherwise.
std::optional<ImageLines> MatchTwin(const DebugPe& twin, const TeImage& te, std::string& error);

// Reads both files and matches them.
std::optional<ImageLines> LoadImageLines(const std::string& twinPath, const std::string& tePath, TeImage* te,
                                         std::string& error);

}  // namespace image
