// The code of a shipped image as a coverage report counts it: every function the line table
// describes (the module's own and the runtime routines), decoded instruction by instruction with
// Capstone from the image's own bytes, each instruction with its source line and, for a
// conditional branch, its two directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageLines.h"
#include "TeImage.h"

namespace coverage {

struct Instruction {
  uint32_t rva = 0;
  uint8_t size = 0;
  std::string text;  // "jne 0x2f0"
  bool conditional = false;
  uint32_t target = 0;  // of a conditional branch (taken); not taken is rva + size
  const image::CodeLine* line = nullptr;  // null: the line table gives none
};

struct Function {
  std::string name;
  uint32_t start = 0, end = 0;
  bool runtime = false;  // a runtime routine, after the module's own code
  std::vector<Instruction> instructions;
};

// Instructions point at the lines they hold, so an ImageCode is moved, never copied.
struct ImageCode {
  ImageCode() = default;
  ImageCode(ImageCode&&) = default;
  ImageCode& operator=(ImageCode&&) = default;
  ImageCode(const ImageCode&) = delete;
  ImageCode& operator=(const ImageCode&) = delete;

  std::string module;
  std::string imagePath;
  uint64_t identity = 0;  // of the image file (as emu::ImageIdentity)
  image::TeImage te;
  image::ImageLines lines;
  std::vector<Function> functions;
  uint32_t paddingBytes = 0;  // INT3 between functions, which no function holds
};

struct ImagePaths {
  std::string module, image, map, twin;
};

// Reads the image, its link map and its line-table twin, and decodes every function; nullopt and a
// message naming the file and the fault otherwise (a byte between functions that is no padding,
// an instruction that does not decode or runs past its function).
std::optional<ImageCode> LoadImageCode(const ImagePaths& paths, std::string& error);

}  // namespace coverage
