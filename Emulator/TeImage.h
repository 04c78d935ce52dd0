// A TE image as the emulator loads it: the header, the section table, the base relocations and the
// port-I/O site table, read from the file and checked; and the image laid out at a load address
// with its HIGHLOW fixups applied, the way a firmware-volume builder rebases an XIP image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::emu {

struct TeSection {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;  // PE file offset, as in the section table
  uint32_t characteristics = 0;
};

// A marked stretch of code: [start, end] RVAs, end being the address of the closing marker.
struct SiteRegion {
  uint32_t start = 0;
  uint32_t end = 0;
};

class TeImage {
 public:
  // Reads and checks a TE file; nullopt with `error` saying what is wrong.
  static std::optional<TeImage> Parse(const std::vector<uint8_t>& file, std::string* error);
  static std::optional<TeImage> ReadFile(const std::string& path, std::string* error);

  // Header fields.
  uint16_t machine = 0;
  uint8_t subsystem = 0;
  uint16_t strippedSize = 0;
  uint32_t entryPoint = 0;  // RVA
  uint32_t baseOfCode = 0;  // RVA
  uint64_t imageBase = 0;
  uint32_t relocRva = 0, relocSize = 0;
  uint32_t debugRva = 0, debugSize = 0;
  std::vector<TeSection> sections;

  // The port-I/O site table (directly after the debug directory).
  uint32_t siteTableRva = 0;
  std::vector<SiteRegion> regions;
  uint32_t codeStart = 0, codeLength = 0;  // the module's own code, runtime routines outside

  // RVAs of the HIGHLOW fixups.
  std::vector<uint32_t> fixups;

  uint32_t fileSize() const { return uint32_t(file_.size()); }
  // Bytes between RVA 0 and the TE header in memory (StrippedSize - 40).
  uint32_t headerShift() const { return strippedSize - 40u; }
  // The extent of the image in memory, from RVA 0.
  uint32_t imageSize() const;
  // Raw bytes of code and of initialised data, by section characteristics.
  uint32_t codeBytes() const;
  uint32_t dataBytes() const;

  // The image as it lies in memory when RVA 0 is at `base`: the file at base + headerShift(),
  // zero-filled tails, fixups applied for the move from imageBase to `base`.
  std::vector<uint8_t> LayOut(uint32_t base) const;

 private:
  std::vector<uint8_t> file_;
};

}  // namespace sim::emu
