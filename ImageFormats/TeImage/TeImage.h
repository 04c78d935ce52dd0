// A TE image as the image tools and the emulator see it: header fields, sections, the base
// relocations (as the RVAs of their 32-bit fixups) and the port-I/O site table. ParseTe checks
// every field it reads against the file and refuses anything it cannot trust.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "FileIo/InputKinds.h"
#include "FileIo/OutputFile.h"

namespace image {

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;
};

// One marked region: start and end RVA (for a NOP-bracketed access, the two NOPs).
struct SiteRegion {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const SiteRegion& o) const { return start == o.start && end == o.end; }
};

struct SiteTable {
  uint32_t rva = 0;  // the table header, directly after the debug directory entry
  uint32_t regionListRva = 0;
  std::vector<SiteRegion> regions;
  uint32_t codeRangeRva = 0;
  uint32_t codeStart = 0;   // RVA of the module's first code byte (its entry point)
  uint32_t codeLength = 0;  // bytes of the module's own code
};

struct TeImage {
  uint16_t machine = 0;
  uint8_t subsystem = 0;
  uint16_t strippedSize = 0;
  uint32_t entryPoint = 0;
  uint32_t baseOfCode = 0;
  uint64_t imageBase = 0;
  DataDirectory relocationDirectory;
  DataDirectory debugDirectory;
  std::vector<Section> sections;
  std::vector<uint32_t> fixups;  // RVAs of the HIGHLOW relocations, in table order
  SiteTable siteTable;
  Bytes file;

  // TE file offset = RVA - Adjust() (and PE file offset - Adjust()).
  uint32_t Adjust() const { return strippedSize - kTeHeaderSizeValue; }
  // End of the highest section in memory.
  uint32_t SizeOfImage() const;
  // The section holding an RVA, or nullptr.
  const Section* SectionAt(uint32_t rva) const;
  // Copies length bytes at an RVA out of the file; false if they are not all file-backed.
  bool ReadRva(uint32_t rva, uint32_t length, Bytes& out) const;
  uint32_t Read32Rva(uint32_t rva) const;

  static constexpr uint32_t kTeHeaderSizeValue = 40;
};

// Parses a TE file; on failure returns nullopt and a message that says what is wrong.
std::optional<TeImage> ParseTe(const Bytes& file, std::string& error);
// The 40-byte section header at `at` (PE and TE share it); the caller checks that it fits.
Section ReadSectionHeader(const Bytes& file, size_t at);

// The file rebased so that the image (RVA 0) lies at newImageBase: every HIGHLOW fixup moved by
// the difference to the current image base, and the header's image base updated. For a TE file
// executed in place at flash address H, newImageBase = H - Adjust().
Bytes Rebase(const TeImage& image, uint64_t newImageBase);

// The tools' file routines (FileIo/) under the names the image code uses: a regular file of at most
// the kind's size, and a write through a temporary file and a rename that never replaces anything
// but a regular file.
inline bool ReadFile(const std::string& path, Bytes& out, std::string& error,
                     const fileio::InputKind& kind = fileio::kTeImageInput) {
  return fileio::ReadInputFile(path, kind, out, error);
}
inline bool WriteFileAtomically(const std::string& path, const Bytes& data, std::string& error) {
  return fileio::WriteOutputFile(path, data, error);
}

}  // namespace image
