// Firmware volumes: building one from firmware files, with each TE image rebased to the address
// it executes in place at, and reading one back.
//
// Layout: the volume header with a one-entry block map, then the files in the order given, each
// header 8-byte aligned and each file's data at the alignment its attributes declare (a pad file
// fills a gap where one is needed), then erased space (0xFF) to the end. The volume's attributes
// say it is memory-mapped with the erase polarity set, so file states read as written in flash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareFile.h"

namespace fv {

struct VolumeLayout {
  uint64_t base = 0;  // flash address of the volume header
  uint32_t size = 0;  // a multiple of the block size
  uint32_t blockSize = 0x1000;
  // End the volume with a volume top file whose reset vector (the last 16 bytes, at 0xFFFFFFF0)
  // clears the interrupt flag and halts: the volume is then the top of flash and must end at
  // 4 GiB. It gives readers the flash address of every byte, and a processor reset into the
  // volume stops instead of running erased flash.
  bool haltingTopFile = false;
};

// Where a file landed, for reports and tests.
struct Placement {
  Guid name;
  std::string userInterfaceName;
  uint32_t offset = 0;        // of the file header in the volume
  uint32_t size = 0;
  bool hasTe = false;
  uint32_t teOffset = 0;      // of the TE header in the volume
  uint64_t imageBase = 0;     // the TE image's new base: TE header address - stripped bytes
};

// The volume, or nullopt and a message naming the fault (a malformed file, a duplicate name, a
// volume too small, a base the files' alignment does not allow). `fileNames` (one per file, e.g. the
// paths) name the files in messages; without them a file is "input file N".
std::optional<Bytes> BuildVolume(const std::vector<Bytes>& files, const VolumeLayout& layout, std::string& error,
                                 std::vector<Placement>* placements = nullptr,
                                 const std::vector<std::string>* fileNames = nullptr);

// The name of the file that ends a volume at the top of flash.
extern const Guid kVolumeTopFileGuid;
// The reset vector of the halting top file: CLI; HLT; JMP back to the HLT; the rest zero.
constexpr uint8_t kHaltingResetVector[16] = {0xFA, 0xF4, 0xEB, 0xFD};

struct VolumeFile {
  uint32_t offset = 0;  // of the file header in the volume
  FirmwareFile file;
};

struct FirmwareVolume {
  uint64_t length = 0;
  uint32_t attributes = 0;
  uint32_t headerLength = 0;
  uint32_t blockSize = 0;
  uint32_t blocks = 0;
  std::vector<VolumeFile> files;  // pad files included

  // The file with this user-interface name, or nullptr.
  const VolumeFile* FindByName(const std::string& userInterfaceName) const;
};

// Reads a volume with all the checks of ParseFirmwareFile on each file; the space after the last
// file must be erased.
std::optional<FirmwareVolume> ParseVolume(const Bytes& volume, std::string& error);

}  // namespace fv
