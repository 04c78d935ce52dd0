// The image check: decodes a TE image's own code and proves its port-I/O site table.
//
// For every region: a bracketed region is one NOP (0x90), the loads of port and value, one IN or
// OUT, and one closing NOP, with start and end on those two NOPs; a region that does not open with
// a NOP is an unbracketed stretch and holds no IN or OUT. No IN or OUT of the module's own code lies
// outside a bracketed region. The code range starts at the entry point, lies in executable code,
// and (given the link map) excludes the runtime routines. The debug directory entry in front of
// the table is the empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LinkMap.h"
#include "TeImage.h"

namespace image {

struct Instruction {
  uint32_t rva = 0;
  std::vector<uint8_t> bytes;
  std::string text;  // "mov dx, 0xeb"
  bool portIo = false;
};

struct RegionReport {
  SiteRegion region;
  bool bracketed = false;  // opens with a NOP; otherwise an unbracketed stretch
  std::vector<Instruction> instructions;  // start through end inclusive
  std::vector<std::string> problems;
};

struct ImageCheckResult {
  std::string name;
  uint32_t entryPoint = 0;
  uint32_t codeStart = 0;
  uint32_t codeLength = 0;
  size_t instructionCount = 0;
  size_t portIoCount = 0;  // IN/OUT instructions in the code range
  std::vector<RegionReport> regions;
  std::vector<Instruction> unmarkedPortIo;
  bool runtimeChecked = false;  // the link map was given
  size_t runtimeRoutines = 0;   // runtime symbols found in the map
  std::vector<std::string> problems;  // every finding, regions' included

  bool Ok() const { return problems.empty(); }
};

// Checks a parsed image. With a link map, also checks that no runtime routine (a member of
// runtimeLibrary, e.g. "PeiRuntime") lies inside the code range.
ImageCheckResult CheckImage(const TeImage& image, const LinkMap* map = nullptr,
                            const std::string& runtimeLibrary = "PeiRuntime");

// Reads and checks a TE file; the map is read from mapPath, or from the file next to the image
// with the extension .map when mapPath is empty and that file exists. nullopt and a message if the
// file cannot be read or is not a valid TE image.
std::optional<ImageCheckResult> CheckImageFile(const std::string& tePath, const std::string& mapPath,
                                               std::string& error);

// A readable account: the image, the code range, each region with its decoded instructions, the
// findings and the verdict.
std::string FormatCheck(const ImageCheckResult& result);

// Number of regions in a TE file's site table, or -1 if the file is not a valid TE image.
int CountSiteRegions(const std::string& tePath);

}  // namespace image
