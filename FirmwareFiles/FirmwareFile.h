// PI firmware files: building the PEIM file of a module's TE image, reading a file back with
// every check a volume builder relies on, and sealing (re-checksumming) a file after a change.
//
// A PEIM file holds, in this order: an optional raw filler section, the TE section, the PEI
// dependency expression, the user-interface name and the version. The filler puts the TE image
// where, with the file data at its declared alignment, the image itself (TE header address
// minus the stripped header bytes) is aligned as the file data is: to the smallest alignment a
// file can declare that covers the image's section alignment. A volume builder that honours the
// declared alignment thereby places the image correctly. Our converter lays out an 8-byte aligned
// image so that it needs no filler (ImageLayout.h): the file's data then opens with the TE
// section, the only form of a PEIM's sections a platform's file builder takes as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "Guid.h"
#include "TeImage.h"

namespace fv {

using image::Bytes;

struct PeimFileContents {
  Guid name;
  std::string userInterfaceName;  // ASCII
  std::string versionString;      // ASCII
  uint16_t buildNumber = 0;
  Bytes dependencyExpression;
  // The section alignment the image was linked with (a TE header does not record it); 0 derives
  // a safe one from the section RVAs, which may be larger than needed.
  uint32_t imageAlignment = 0;
};

// The dependency expression that is satisfied at once: TRUE, END.
Bytes TrueDependencyExpression();

// The alignment an image needs in memory: the largest power of two (up to 64 KiB) that divides
// every section's RVA.
uint32_t ImageAlignment(const image::TeImage& te);

// The PEIM file of a TE image; nullopt and a message if the image is malformed or the file
// cannot hold it.
std::optional<Bytes> BuildPeimFile(const Bytes& teFile, const PeimFileContents& contents, std::string& error);

struct FileSection {
  uint8_t type = 0;
  uint32_t offset = 0;  // of the section header, from the start of the file
  uint32_t size = 0;    // including the header
  uint32_t DataOffset() const { return offset + 4; }
  uint32_t DataSize() const { return size - 4; }
};

struct FirmwareFile {
  Guid name;
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;
  uint32_t dataAlignment = 1;
  std::vector<FileSection> sections;  // empty for a pad file and a raw file
  Bytes bytes;                        // the whole file, header included

  const FileSection* Find(uint8_t sectionType) const;
  // The user-interface name (ASCII part of the UTF-16 string), or "" without one.
  std::string UserInterfaceName() const;
};

// Where a file's state byte was read: a file on its own (an input of a volume builder: a complete
// valid file in either polarity, 0x07 as a file builder writes it or 0xF8), or a file inside one of
// our volumes, whose erase polarity is 1 (0xF8 only).
enum class FileState { Standalone, InErasedOnesVolume };

// Reads a file (its header's size must be the size of `file`): header checksum, file checksum,
// size, state (by `state`), alignment attributes, and for a file with sections the section list.
std::optional<FirmwareFile> ParseFirmwareFile(const Bytes& file, std::string& error,
                                              FileState state = FileState::Standalone);

// The header checksum byte that makes the header sum to 0 (state and file checksum counted as 0).
uint8_t HeaderChecksum(const uint8_t* header);
// The checksum byte that makes `size` bytes sum to 0.
uint8_t Checksum8(const uint8_t* data, size_t size);
// Writes both checksums of the file at `at` (its header and size are already in place).
void SealFile(Bytes& buffer, size_t at);

}  // namespace fv
