#include "FirmwareVolume.h"

#include <cstdio>
#include <set>

#include "FfsLayout.h"
#include "Platform/Hex.h"

namespace fv {

namespace {

using image::AlignUp;
using image::Read16;
using image::Read32;
using image::Read64;
using image::Write16;
using image::Write32;
using image::Write64;

constexpr uint32_t kHeaderLength = kFvBlockMap + 2 * kFvBlockMapEntrySize;  // one block map entry and the terminator
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;                       // IA32 flash lies below 4 GiB

using sim::Hex;

uint32_t Read24(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (uint32_t(b[at + 2]) << 16); }

uint16_t HeaderSum(const Bytes& v, uint32_t length) {
  uint16_t sum = 0;
  for (uint32_t at = 0; at + 1 < length; at += 2) sum = uint16_t(sum + Read16(v, at));
  return sum;
}

unsigned Log2(uint32_t powerOfTwo) {
  unsigned n = 0;
  while ((1u << n) < powerOfTwo) n++;
  return n;
}

// A pad file over [at, at + size): header only, data erased.
void WritePadFile(Bytes& volume, uint32_t at, uint32_t size) {
  for (uint32_t i = 0; i < kFileHeaderSize; i++) volume[at + i] = 0;
  volume[at + kFileType] = kFileTypePad;
  volume[at + kFileAttributes] = 0;
  volume[at + kFileSize] = uint8_t(size);
  volume[at + kFileSize + 1] = uint8_t(size >> 8);
  volume[at + kFileSize + 2] = uint8_t(size >> 16);
  volume[at + kFileState] = kStateValidFileErased1;
  SealFile(volume, at);
}

bool AllErased(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; i++)
    if (b[i] != 0xFF) return false;
  return true;
}

constexpr uint32_t kTopFileSize = kFileHeaderSize + sizeof kHaltingResetVector;

}  // namespace

const Guid kVolumeTopFileGuid = *Guid::Parse("1BA0062E-C779-4582-8566-336AE8F78F09");

std::optional<Bytes> BuildVolume(const std::vector<Bytes>& files, const VolumeLayout& layout, std::string& error,
                                 std::vector<Placement>* placements, const std::vector<std::string>* fileNames) {
  auto fileName = [fileNames](size_t i) {
    return fileNames && i < fileNames->size() ? (*fileNames)[i] : "input file " + std::to_string(i + 1);
  };
  if (layout.blockSize == 0 || (layout.blockSize & (layout.blockSize - 1)) != 0) {
    error = "the block size " + Hex(layout.blockSize) + " is not a power of two";
    return std::nullopt;
  }
  if (layout.size < kHeaderLength || layout.size % layout.blockSize != 0) {
    error = "the volume size " + Hex(layout.size) + " is not a whole number of " + Hex(layout.blockSize) + "-byte blocks";
    return std::nullopt;
  }
  if (layout.base % layout.blockSize != 0 || layout.base + layout.size > kAddressSpaceEnd) {
    error = "the volume at " + Hex(layout.base) + " must start on a block boundary and end at or below 4 GiB";
    return std::nullopt;
  }
  if (layout.haltingTopFile && layout.base + layout.size != kAddressSpaceEnd) {
    error = "a volume with the top file must end at 4 GiB; " + Hex(layout.base) + " + " + Hex(layout.size) + " does not";
    return std::nullopt;
  }
  const uint32_t filesEnd = layout.haltingTopFile ? layout.size - kTopFileSize : layout.size;
  std::vector<FirmwareFile> parsed;
  std::set<Guid> names;
  for (size_t i = 0; i < files.size(); i++) {
    std::optional<FirmwareFile> f = ParseFirmwareFile(files[i], error);
    if (!f) {
      error = fileName(i) + ": " + error;
      return std::nullopt;
    }
    if (f->type == kFileTypePad) {
      error = fileName(i) + " is a pad file; the volume builder places its own";
      return std::nullopt;
    }
    if (!names.insert(f->name).second || (layout.haltingTopFile && f->name == kVolumeTopFileGuid)) {
      error = "two input files are named " + f->name.ToString();
      return std::nullopt;
    }
    parsed.push_back(std::move(*f));
  }

  Bytes volume(layout.size, 0xFF);
  uint32_t cursor = AlignUp(kHeaderLength, kFileAlignmentInVolume);
  uint32_t volumeAlignment = kFileAlignmentInVolume;
  std::vector<Placement> placed;
  for (const FirmwareFile& f : parsed) {
    const std::string who = "file " + f.name.ToString() + " (" + f.UserInterfaceName() + ")";
    const uint32_t alignment = f.dataAlignment < kFileAlignmentInVolume ? kFileAlignmentInVolume : f.dataAlignment;
    if (layout.base % alignment != 0) {
      error = who + " needs its data " + Hex(alignment) + "-byte aligned; the volume base " + Hex(layout.base) + " is not";
      return std::nullopt;
    }
    if (alignment > volumeAlignment) volumeAlignment = alignment;
    uint64_t start = AlignUp(cursor + kFileHeaderSize, alignment) - kFileHeaderSize;
    while (start > cursor && start - cursor < kFileHeaderSize) start += alignment;  // room for a pad file
    const uint32_t size = uint32_t(f.bytes.size());
    if (start + size > filesEnd) {
      error = "the volume of " + Hex(layout.size) + " bytes" + (layout.haltingTopFile ? " (with its top file)" : "") +
              " has no room for " + who + " (" + Hex(size) + " bytes at offset " +
              Hex(start) + ")";
      return std::nullopt;
    }
    if (start > cursor) WritePadFile(volume, cursor, uint32_t(start - cursor));
    std::copy(f.bytes.begin(), f.bytes.end(), volume.begin() + start);
    volume[start + kFileState] = kStateValidFileErased1;  // the state for this volume's erase polarity

    Placement p{f.name, f.UserInterfaceName(), uint32_t(start), size};
    if (const FileSection* section = f.Find(kSectionTe)) {
      Bytes teFile(f.bytes.begin() + section->DataOffset(), f.bytes.begin() + section->offset + section->size);
      std::optional<image::TeImage> te = image::ParseTe(teFile, error);
      if (!te) {
        error = who + ": its TE section is not a usable image: " + error;
        return std::nullopt;
      }
      p.hasTe = true;
      p.teOffset = uint32_t(start) + section->DataOffset();
      p.imageBase = layout.base + p.teOffset - te->Adjust();
      const uint32_t imageAlignment = alignment;
      if (p.imageBase % imageAlignment != 0) {
        error = who + ": placed at " + Hex(layout.base + p.teOffset) + " the image would start at " + Hex(p.imageBase) +
                ", not on the " + Hex(imageAlignment) + "-byte boundary the file's data alignment promises";
        return std::nullopt;
      }
      const Bytes rebased = image::Rebase(*te, p.imageBase);
      std::copy(rebased.begin(), rebased.end(), volume.begin() + p.teOffset);
      SealFile(volume, uint32_t(start));
    }
    placed.push_back(p);
    cursor = AlignUp(uint32_t(start) + size, kFileAlignmentInVolume);
  }

  if (layout.haltingTopFile) {
    const uint32_t at = layout.size - kTopFileSize;  // 8-aligned: the size is a whole number of blocks
    // Readers take erased space as the end of the files: the space below the top file is a pad
    // file (its data erased) so that the top file is still found.
    if (cursor < at) {
      if (at - cursor < kFileHeaderSize) {
        error = "the files leave " + std::to_string(at - cursor) + " bytes below the top file, too few for a pad file";
        return std::nullopt;
      }
      WritePadFile(volume, cursor, at - cursor);
    }
    std::fill(volume.begin() + at, volume.begin() + at + kFileHeaderSize, 0);
    std::copy(kVolumeTopFileGuid.bytes.begin(), kVolumeTopFileGuid.bytes.end(), volume.begin() + at + kFileName);
    volume[at + kFileType] = kFileTypeRaw;
    volume[at + kFileSize] = uint8_t(kTopFileSize);
    volume[at + kFileState] = kStateValidFileErased1;
    std::copy(std::begin(kHaltingResetVector), std::end(kHaltingResetVector), volume.begin() + at + kFileHeaderSize);
    SealFile(volume, at);
  }

  Bytes header(kHeaderLength, 0);
  std::copy(kFileSystem2Guid.bytes.begin(), kFileSystem2Guid.bytes.end(), header.begin() + kFvFileSystemGuid);
  Write64(header, kFvLength, layout.size);
  Write32(header, kFvSignature, kFvSignatureValue);
  Write32(header, kFvAttributes,
          kFvbReadEnabledCap | kFvbReadStatus | kFvbStickyWrite | kFvbMemoryMapped | kFvbErasePolarity |
              (Log2(volumeAlignment) << kFvbAlignmentShift));
  Write16(header, kFvHeaderLength, uint16_t(kHeaderLength));
  header[kFvRevision] = kFvRevisionValue;
  Write32(header, kFvBlockMap, layout.size / layout.blockSize);
  Write32(header, kFvBlockMap + 4, layout.blockSize);
  Write16(header, kFvChecksum, uint16_t(-HeaderSum(header, kHeaderLength)));
  std::copy(header.begin(), header.end(), volume.begin());
  if (placements) *placements = std::move(placed);
  return volume;
}

const VolumeFile* FirmwareVolume::FindByName(const std::string& name) const {
  for (const VolumeFile& f : files)
    if (f.file.type != kFileTypePad && f.file.UserInterfaceName() == name) return &f;
  return nullptr;
}

std::optional<FirmwareVolume> ParseVolume(const Bytes& v, std::string& error) {
  FirmwareVolume fv;
  if (v.size() < kFvBlockMap + kFvBlockMapEntrySize) {
    error = "the file is " + std::to_string(v.size()) + " bytes, shorter than a volume header";
    return std::nullopt;
  }
  if (Read32(v, kFvSignature) != kFvSignatureValue) {
    error = "no volume signature \"_FVH\" at offset 0x28";
    return std::nullopt;
  }
  if (Bytes(v.begin() + kFvZeroVector, v.begin() + kFvZeroVector + 16) != Bytes(16, 0)) {
    error = "the volume header's zero vector is not zero";
    return std::nullopt;
  }
  if (Guid::FromBytes(v.data() + kFvFileSystemGuid) != kFileSystem2Guid) {
    error = "the volume's file system is " + Guid::FromBytes(v.data() + kFvFileSystemGuid).ToString() + ", not FFS2";
    return std::nullopt;
  }
  fv.length = Read64(v, kFvLength);
  fv.attributes = Read32(v, kFvAttributes);
  fv.headerLength = Read16(v, kFvHeaderLength);
  if (fv.length != v.size()) {
    error = "the header gives a volume length of " + Hex(fv.length) + " but the file has " + Hex(v.size()) + " bytes";
    return std::nullopt;
  }
  if (fv.headerLength < kHeaderLength || fv.headerLength > v.size() || fv.headerLength % 2 != 0) {
    error = "the header length " + Hex(fv.headerLength) + " is not possible";
    return std::nullopt;
  }
  if (HeaderSum(v, fv.headerLength) != 0) {
    error = "the volume header checksum is wrong";
    return std::nullopt;
  }
  if (v[kFvRevision] != kFvRevisionValue || Read16(v, kFvExtHeaderOffset) != 0) {
    error = "the volume header is not revision 2 without an extended header";
    return std::nullopt;
  }
  if (!(fv.attributes & kFvbErasePolarity)) {
    error = "the volume's erase polarity is 0; these tools read volumes with erased bytes 0xFF";
    return std::nullopt;
  }
  uint64_t mapped = 0;
  uint32_t at = kFvBlockMap;
  for (;; at += kFvBlockMapEntrySize) {
    if (at + kFvBlockMapEntrySize > fv.headerLength) {
      error = "the block map has no terminating entry inside the header";
      return std::nullopt;
    }
    const uint32_t blocks = Read32(v, at), length = Read32(v, at + 4);
    if (blocks == 0 && length == 0) break;
    if (fv.blocks == 0) {
      fv.blocks = blocks;
      fv.blockSize = length;
    }
    mapped += uint64_t(blocks) * length;
  }
  if (mapped != fv.length) {
    error = "the block map covers " + Hex(mapped) + " bytes, the volume has " + Hex(fv.length);
    return std::nullopt;
  }

  for (uint32_t offset = AlignUp(fv.headerLength, kFileAlignmentInVolume); offset < v.size();) {
    if (v.size() - offset < kFileHeaderSize || AllErased(v, offset, offset + kFileHeaderSize)) {
      // Free space: erased up to the end, or up to a file at the top of the volume.
      uint32_t next = offset;
      while (next < v.size() && v[next] == 0xFF) next++;
      next = next / kFileAlignmentInVolume * kFileAlignmentInVolume;
      if (next + kFileHeaderSize > v.size() || next <= offset) {
        if (!AllErased(v, offset, v.size())) {
          error = "the free space from offset " + Hex(offset) + " is not erased";
          return std::nullopt;
        }
        break;
      }
      offset = next;
      continue;
    }
    const uint32_t size = Read24(v, offset + kFileSize);
    if (size < kFileHeaderSize || size > v.size() - offset) {
      error = "the file at offset " + Hex(offset) + " has a size of " + Hex(size) + ", which does not fit the volume";
      return std::nullopt;
    }
    std::optional<FirmwareFile> f =
        ParseFirmwareFile(Bytes(v.begin() + offset, v.begin() + offset + size), error, FileState::InErasedOnesVolume);
    if (!f) {
      error = "at offset " + Hex(offset) + ": " + error;
      return std::nullopt;
    }
    if ((offset + kFileHeaderSize) % f->dataAlignment != 0) {
      error = "at offset " + Hex(offset) + ": the data of file " + f->name.ToString() + " is not " +
              Hex(f->dataAlignment) + "-byte aligned";
      return std::nullopt;
    }
    fv.files.push_back({offset, std::move(*f)});
    const uint32_t next = AlignUp(offset + size, kFileAlignmentInVolume);
    if (!AllErased(v, offset + size, next < v.size() ? next : v.size())) {
      error = "the bytes after the file at offset " + Hex(offset) + " are not erased";
      return std::nullopt;
    }
    offset = next;
  }
  return fv;
}

}  // namespace fv
