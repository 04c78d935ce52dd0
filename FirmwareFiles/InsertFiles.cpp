#include "InsertFiles.h"

#include <algorithm>
#include <set>

#include "FfsLayout.h"
#include "Lzma.h"
#include "Platform/Hex.h"
#include "Platform/PrintableText.h"

namespace fv {

namespace {

using image::AlignUp;
using sim::Hex;

constexpr size_t kVolumeHeaderMin = kFvBlockMap + 2 * kFvBlockMapEntrySize;
constexpr size_t kLargeFileHeaderSize = 32;
constexpr uint8_t kFileTypePeiCore = 0x04;
constexpr uint8_t kFileTypeFreeform = 0x02;
constexpr uint8_t kSectionGuidDefined = 0x02;
constexpr uint8_t kSectionCompression = 0x01;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionFirmwareVolume = 0x17;
constexpr uint16_t kGuidedProcessingRequired = 0x01;
// What the compressed sections of one image may unpack to, all together: 16 times the image's size
// (a whole firmware unpacks to about 7 times its size), and never more than 64 MiB.
constexpr uint64_t kUnpackPerImageByte = 16;
constexpr uint64_t kUnpackCap = 64ull << 20;
// Volumes and the encapsulating sections in them (compressed or GUID-defined) nest at most this
// deep: a firmware nests 3 or 4 levels.
constexpr unsigned kMaxDepth = 12;
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;

const char* const kFileSystem3Guid = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A";

uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get24(const uint8_t* p) { return p[0] | p[1] << 8 | uint32_t(p[2]) << 16; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }
void Put24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
size_t Align8(size_t v) { return (v + 7) & ~size_t(7); }
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != value) return false;
  return true;
}

uint8_t Sum8(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; i++) s = uint8_t(s + p[i]);
  return s;
}

struct VolumeView {
  uint64_t length = 0;
  uint32_t attributes = 0;
  size_t filesStart = 0;
  bool ffs = false;
  std::optional<Guid> name;
  uint8_t erased = 0xFF;
};

struct FileView {
  size_t offset = 0, size = 0, headerSize = kFileHeaderSize;
  Guid name;
  uint8_t type = 0, attributes = 0, state = 0;
  bool present = true;  // not deleted nor a header under construction
  const uint8_t* Data(const uint8_t* volume) const { return volume + offset + headerSize; }
  size_t DataSize() const { return size - headerSize; }
};

struct SectionView {
  size_t offset = 0, size = 0, headerSize = kSectionHeaderSize;
  uint8_t type = 0;
};

// The file state as written, whatever the erase polarity: the highest bit set counts.
bool FilePresent(uint8_t state, bool polarity1) {
  const uint8_t written = polarity1 ? uint8_t(~state) : state;
  if (written & kStateHeaderInvalid) return false;
  if (written & kStateDeleted) return false;
  return (written & kStateHeaderValid) != 0;
}

// The header checksum over `size` header bytes, state and file checksum taken as 0.
uint8_t FileHeaderChecksum(const uint8_t* header, size_t size) {
  uint8_t s = 0;
  for (size_t i = 0; i < size; i++)
    if (i != kFileHeaderChecksum && i != kFileDataChecksum && i != kFileState) s = uint8_t(s + header[i]);
  return uint8_t(-s);
}

void SealHeader(uint8_t* header, size_t headerSize, size_t size) {
  header[kFileDataChecksum] = (header[kFileAttributes] & kAttribChecksum)
                                  ? uint8_t(-Sum8(header + headerSize, size - headerSize))
                                  : kFixedChecksum;
  header[kFileHeaderChecksum] = FileHeaderChecksum(header, headerSize);
}

class Inserter {
 public:
  Inserter(const std::vector<Bytes>& files, const InsertOptions& options, std::string& error, InsertReport& report)
      : files_(files), options_(options), error_(error), report_(report) {}

  // The image with the files in, or nullopt with error_ set.
  std::optional<Bytes> Run(const Bytes& flash) {
    unpackLeft_ = UnpackLimit(flash);
    std::optional<Bytes> out = Flash(flash);
    if (failed_) return std::nullopt;
    if (!out) {
      error_ = options_.volume ? "no volume named " + options_.volume->ToString() + " in the image"
                               : "no volume in the image holds a PEI core file";
      if (!unsearched_.empty()) error_ += " (not searched: " + unsearched_ + ")";
      return std::nullopt;
    }
    return out;
  }

  // Reads the result again: the same path must lead to a volume holding each file as placed.
  bool Verify(const Bytes& image) {
    verify_ = true;
    found_ = 0;
    unpackLeft_ = UnpackLimit(image);
    std::optional<Bytes> none = Flash(image);
    if (failed_) {
      error_ = "the result does not read back: " + error_;
      return false;
    }
    if (found_ != produced_.size()) {
      error_ = "the result does not read back: " + std::to_string(found_) + " of " + std::to_string(produced_.size()) +
               " files found where they were placed";
      return false;
    }
    return true;
  }

 private:
  static uint64_t UnpackLimit(const Bytes& flash) { return std::min<uint64_t>(kUnpackCap, kUnpackPerImageByte * flash.size()); }

  bool Fail(const std::string& what) {
    error_ = what;
    failed_ = true;
    return false;
  }

  // A flash image: volumes one after another, anything else skipped up to the next header.
  std::optional<Bytes> Flash(const Bytes& flash) {
    bool anyVolume = false;
    for (size_t at = 0; at + kVolumeHeaderMin <= flash.size();) {
      if (Get32(flash.data() + at + kFvSignature) != kFvSignatureValue) {
        at += 8;
        continue;
      }
      anyVolume = true;
      const uint64_t length = Get64(flash.data() + at + kFvLength);
      if (length < kVolumeHeaderMin || length > flash.size() - at) {
        Fail("the volume at offset " + Hex(at) + " of the image has a length of " + Hex(length) +
             ", which does not fit the image (" + Hex(flash.size()) + " bytes): a truncated or corrupt image");
        return std::nullopt;
      }
      std::optional<Bytes> v = Volume(flash.data() + at, size_t(length), "volume at image offset " + Hex(at), 0);
      if (failed_) return std::nullopt;
      if (v) {
        if (verify_) return std::nullopt;
        Bytes out = flash;
        std::copy(v->begin(), v->end(), out.begin() + at);
        return out;
      }
      at += size_t(length);
    }
    if (!anyVolume) Fail("no firmware volume header (\"_FVH\") in the image");
    return std::nullopt;
  }

  bool ReadVolume(const uint8_t* v, size_t len, const std::string& where, VolumeView& view) {
    view.length = Get64(v + kFvLength);
    view.attributes = Get32(v + kFvAttributes);
    view.erased = (view.attributes & kFvbErasePolarity) ? 0xFF : 0x00;
    const Guid fs = Guid::FromBytes(v + kFvFileSystemGuid);
    view.ffs = fs == kFileSystem2Guid || fs == *Guid::Parse(kFileSystem3Guid);
    const size_t headerLength = Get16(v + kFvHeaderLength);
    if (view.length != len || headerLength < kVolumeHeaderMin || headerLength > len || headerLength % 2)
      return Fail(where + ": the header's length fields (" + Hex(view.length) + ", header " + Hex(headerLength) +
                  ") do not fit its " + Hex(len) + " bytes");
    uint16_t sum = 0;
    for (size_t i = 0; i < headerLength; i += 2) sum = uint16_t(sum + Get16(v + i));
    if (sum != 0) return Fail(where + ": the volume header checksum is wrong");
    const size_t ext = Get16(v + kFvExtHeaderOffset);
    view.filesStart = Align8(headerLength);
    if (ext != 0) {
      if (ext < headerLength || ext + 20 > len || Get32(v + ext + 16) < 20 || Get32(v + ext + 16) > len - ext)
        return Fail(where + ": the extended header at " + Hex(ext) + " does not fit the volume");
      view.name = Guid::FromBytes(v + ext);
      view.filesStart = Align8(ext + Get32(v + ext + 16));
    }
    return true;
  }

  // Every file of a volume, and the free space: from the end of the last file before the first
  // erased header up to the next file (or the end).
  bool ReadFiles(const uint8_t* v, size_t len, const VolumeView& view, const std::string& where,
                 std::vector<FileView>& files, size_t& freeStart, size_t& freeEnd) {
    const bool polarity1 = view.erased == 0xFF;
    freeStart = freeEnd = len;
    bool inFree = false;
    for (size_t at = view.filesStart; at < len;) {
      if (len - at < kFileHeaderSize || AllBytes(v + at, kFileHeaderSize, view.erased)) {
        size_t next = at;
        while (next < len && v[next] == view.erased) next++;
        next &= ~size_t(7);
        if (!inFree) freeStart = at, inFree = true;
        if (next + kFileHeaderSize > len || next <= at) {
          if (!AllBytes(v + at, len - at, view.erased))
            return Fail(where + ": the free space from offset " + Hex(at) + " is not erased");
          break;
        }
        if (freeEnd == len) freeEnd = next;
        at = next;
        continue;
      }
      FileView f;
      f.offset = at;
      f.name = Guid::FromBytes(v + at);
      f.type = v[at + kFileType];
      f.attributes = v[at + kFileAttributes];
      f.state = v[at + kFileState];
      f.size = Get24(v + at + kFileSize);
      const std::string who = where + ": the file at offset " + Hex(at) + " (" + f.name.ToString() + ")";
      if (f.attributes & kAttribLargeFile) {
        if (len - at < kLargeFileHeaderSize) return Fail(who + " is cut off by the end of the volume");
        f.headerSize = kLargeFileHeaderSize;
        f.size = size_t(Get64(v + at + kFileHeaderSize));
      }
      if (f.size < f.headerSize || f.size > len - at)
        return Fail(who + " has a size of " + Hex(f.size) + ", which does not fit the volume");
      f.present = FilePresent(f.state, polarity1);
      if (f.present) {
        if (v[at + kFileHeaderChecksum] != FileHeaderChecksum(v + at, f.headerSize))
          return Fail(who + " has a wrong header checksum");
        const bool summed = f.attributes & kAttribChecksum;
        if (summed ? Sum8(f.Data(v), f.DataSize()) != uint8_t(-v[at + kFileDataChecksum])
                   : v[at + kFileDataChecksum] != kFixedChecksum)
          return Fail(who + (summed ? " has a wrong data checksum" : " has a file checksum other than 0xAA"));
      }
      files.push_back(f);
      at = Align8(at + f.size);
    }
    return true;
  }

  bool ReadSections(const uint8_t* d, size_t len, const std::string& where, std::vector<SectionView>& out) {
    for (size_t at = 0; at < len;) {
      if (len - at < kSectionHeaderSize) return Fail(where + ": a section header at " + Hex(at) + " is cut off");
      SectionView s;
      s.offset = at;
      s.type = d[at + 3];
      s.size = Get24(d + at);
      if (s.size == 0xFFFFFF) {
        if (len - at < 8) return Fail(where + ": a section header at " + Hex(at) + " is cut off");
        s.headerSize = 8;
        s.size = Get32(d + at + 4);
      }
      if (s.size < s.headerSize || s.size > len - at)
        return Fail(where + ": the section at " + Hex(at) + " has a size of " + Hex(s.size) + ", which does not fit");
      out.push_back(s);
      at = Align4(at + s.size);
    }
    return true;
  }

  std::optional<Bytes> Volume(const uint8_t* v, size_t len, const std::string& where, unsigned depth) {
    if (depth > kMaxDepth) {
      Fail(where + ": volumes and sections nest deeper than " + std::to_string(kMaxDepth) + " levels");
      return std::nullopt;
    }
    VolumeView view;
    if (!ReadVolume(v, len, where, view)) return std::nullopt;
    if (!view.ffs) return std::nullopt;  // not a file system volume (variables, ...): nothing to search
    const std::string named = where + (view.name ? " (" + view.name->ToString() + ")" : "");
    std::vector<FileView> files;
    size_t freeStart = 0, freeEnd = 0;
    if (!ReadFiles(v, len, view, named, files, freeStart, freeEnd)) return std::nullopt;
    bool target = false;
    if (options_.volume) {
      target = view.name && *view.name == *options_.volume;
    } else {
      for (const FileView& f : files) target |= f.present && f.type == kFileTypePeiCore;
    }
    if (target) {
      if (verify_) {
        VerifyTarget(v, files);
        return std::nullopt;
      }
      return Target(v, len, view, files, freeStart, freeEnd, named);
    }
    for (const FileView& f : files) {
      if (!f.present || f.type == kFileTypePad || f.type == kFileTypeRaw) continue;
      const std::string in = named + ", file " + f.name.ToString() + " at " + Hex(f.offset);
      std::optional<Bytes> data = Sections(f.Data(v), f.DataSize(), in, depth);
      if (failed_) return std::nullopt;
      if (!data) continue;
      // The file with its new contents, re-sealed; a file that changed size must be the last
      // before free space, which it grows into or gives back.
      Bytes file(v + f.offset, v + f.offset + f.headerSize);
      file.insert(file.end(), data->begin(), data->end());
      if (file.size() != f.size) {
        const bool last = Align8(f.offset + f.size) == freeStart || Align8(f.offset + f.size) >= len;
        if (!last) {
          Fail(in + ": its new size (" + Hex(file.size()) + ", was " + Hex(f.size) +
               ") would move the files after it");
          return std::nullopt;
        }
        if (f.offset + file.size() > freeEnd) {
          Fail(in + ": its new size (" + Hex(file.size()) + ") leaves the free space of the volume, which ends at " +
               Hex(freeEnd));
          return std::nullopt;
        }
        if (f.headerSize == kFileHeaderSize) {
          if (file.size() > kMaxFileSize) {
            Fail(in + ": its new size (" + Hex(file.size()) + ") needs a large-file header");
            return std::nullopt;
          }
          Put24(file.data() + kFileSize, uint32_t(file.size()));
        } else {
          for (int i = 0; i < 8; i++) file[kFileHeaderSize + i] = uint8_t(uint64_t(file.size()) >> (8 * i));
        }
      }
      SealHeader(file.data(), f.headerSize, file.size());
      Bytes out(v, v + len);
      const size_t oldEnd = std::max(f.offset + f.size, f.offset + file.size());
      std::fill(out.begin() + f.offset, out.begin() + oldEnd, view.erased);
      std::copy(file.begin(), file.end(), out.begin() + f.offset);
      return out;
    }
    return std::nullopt;
  }

  std::optional<Bytes> Sections(const uint8_t* d, size_t len, const std::string& where, unsigned depth) {
    if (depth > kMaxDepth) {
      Fail(where + ": volumes and sections nest deeper than " + std::to_string(kMaxDepth) + " levels");
      return std::nullopt;
    }
    std::vector<SectionView> sections;
    if (!ReadSections(d, len, where, sections)) return std::nullopt;
    for (size_t i = 0; i < sections.size(); i++) {
      const SectionView& s = sections[i];
      const std::string in = where + ", section " + Hex(s.type) + " at " + Hex(s.offset);
      const uint8_t* body = d + s.offset + s.headerSize;
      const size_t bodySize = s.size - s.headerSize;
      std::optional<Bytes> inner;
      if (s.type == kSectionFirmwareVolume) {
        inner = Volume(body, bodySize, in, depth + 1);
        if (failed_) return std::nullopt;
        if (!inner) continue;
        Bytes out(d, d + len);
        std::copy(inner->begin(), inner->end(), out.begin() + s.offset + s.headerSize);
        return out;
      }
      if (s.type == kSectionCompression && bodySize >= 5 && body[4] != 0) {
        NoteUnsearched(in + " (compression type " + Hex(body[4]) + ")");
        continue;
      }
      if (s.type != kSectionGuidDefined) continue;
      if (bodySize < 20) {
        Fail(in + ": the GUID-defined section header is cut off");
        return std::nullopt;
      }
      const Guid guid = Guid::FromBytes(body);
      const size_t dataOffset = Get16(body + 16);
      const uint16_t attributes = uint16_t(Get16(body + 18));
      if (dataOffset < s.headerSize + 20 || dataOffset > s.size) {
        Fail(in + ": the GUID-defined section's data offset " + Hex(dataOffset) + " does not fit it");
        return std::nullopt;
      }
      const uint8_t* data = d + s.offset + dataOffset;
      const size_t dataSize = s.size - dataOffset;
      if (guid == *Guid::Parse(kLzmaSectionGuid)) {
        LzmaHeader header;
        if (dataSize >= kLzmaHeaderSize && Get64(data + 5) != UINT64_MAX && Get64(data + 5) > unpackLeft_) {
          Fail(in + " (LZMA): it unpacks to " + Hex(Get64(data + 5)) + " bytes, more than the " + Hex(unpackLeft_) +
               " the image may still unpack (its compressed sections together may unpack to " +
               std::to_string(kUnpackPerImageByte) + " times its size, at most 64 MiB)");
          return std::nullopt;
        }
        std::optional<Bytes> plain = LzmaDecompress(data, dataSize, unpackLeft_, error_, &header);
        if (!plain) {
          Fail(in + " (LZMA): " + error_);
          return std::nullopt;
        }
        unpackLeft_ -= plain->size();
        inner = Sections(plain->data(), plain->size(), in + " (LZMA, decompressed)", depth + 1);
        if (failed_ || !inner) {
          if (failed_) return std::nullopt;
          continue;
        }
        std::optional<Bytes> packed = LzmaCompress(*inner, header, error_);
        if (!packed) {
          Fail(in + ": " + error_);
          return std::nullopt;
        }
        Bytes section(d + s.offset, d + s.offset + dataOffset);
        section.insert(section.end(), packed->begin(), packed->end());
        if (section.size() != s.size && i + 1 < sections.size()) {
          Fail(in + ": the recompressed section changes size and other sections follow it in the file");
          return std::nullopt;
        }
        if (s.headerSize == kSectionHeaderSize) {
          if (section.size() >= 0xFFFFFF) {
            Fail(in + ": the recompressed section (" + Hex(section.size()) + " bytes) needs an extended header");
            return std::nullopt;
          }
          Put24(section.data(), uint32_t(section.size()));
        } else {
          for (int b = 0; b < 4; b++) section[4 + b] = uint8_t(section.size() >> (8 * b));
        }
        Bytes out(d, d + s.offset);
        out.insert(out.end(), section.begin(), section.end());
        if (section.size() == s.size) {
          out.insert(out.end(), d + s.offset + s.size, d + len);
        } else if (s.offset + s.size < len) {
          // The last section, padded to its 4-byte boundary: the new one is padded to its own.
          out.resize(Align4(out.size()), 0);
        }
        return out;
      }
      if (attributes & kGuidedProcessingRequired) {
        NoteUnsearched(in + " (GUID-defined " + guid.ToString() + ", an unknown encoding)");
        continue;
      }
      inner = Sections(data, dataSize, in, depth + 1);
      if (failed_) return std::nullopt;
      if (!inner) continue;
      if (inner->size() != dataSize) {
        Fail(in + ": its contents changed size");
        return std::nullopt;
      }
      Bytes out(d, d + len);
      std::copy(inner->begin(), inner->end(), out.begin() + s.offset + dataOffset);
      return out;
    }
    return std::nullopt;
  }

  void NoteUnsearched(const std::string& what) {
    if (!unsearched_.empty()) unsearched_ += "; ";
    unsearched_ += what;
  }

  // Where the volume executes according to one image in it, if the file holds one.
  std::optional<uint64_t> ImpliedBase(const uint8_t* v, const FileView& f, std::string& kind) {
    std::vector<SectionView> sections;
    std::string ignored;
    const std::string where = "file " + f.name.ToString();
    if (!ReadSections(f.Data(v), f.DataSize(), where, sections)) return std::nullopt;
    for (const SectionView& s : sections) {
      const size_t at = f.offset + f.headerSize + s.offset + s.headerSize;  // the image's volume offset
      const uint8_t* p = v + at;
      const size_t n = s.size - s.headerSize;
      if (s.type == kSectionPe32 && n >= 0x40 && p[0] == 'M' && p[1] == 'Z') {
        const size_t pe = Get32(p + 0x3C);
        if (pe > n || n - pe < 24 + 0x20 || Get32(p + pe) != 0x00004550) continue;
        const uint8_t* opt = p + pe + 24;
        const uint16_t magic = uint16_t(Get16(opt));
        kind = "PE32";
        if (magic == 0x10B) return uint64_t(Get32(opt + 28)) - at;
        if (magic == 0x20B && n - pe >= 24 + 0x20) return Get64(opt + 24) - at;
      }
      if (s.type == kSectionTe) {
        Bytes te(p, p + n);
        std::optional<image::TeImage> image = image::ParseTe(te, ignored);
        if (!image) continue;
        kind = "TE";
        return image->imageBase + image->Adjust() - at;
      }
    }
    return std::nullopt;
  }

  void VerifyTarget(const uint8_t* v, const std::vector<FileView>& files) {
    for (const auto& p : produced_)
      for (const FileView& f : files)
        if (f.offset == p.first && f.present && Bytes(v + f.offset, v + f.offset + f.size) == p.second) found_++;
    report_.volumeFiles.clear();
    for (const FileView& f : files)
      if (f.present && f.type != kFileTypePad) report_.volumeFiles.push_back(Describe(v, f));
  }

  // A file of the result for the volume's map: its name and the image it runs.
  MapEntry Describe(const uint8_t* v, const FileView& f) {
    MapEntry out{f.name, f.type, uint32_t(f.offset), uint32_t(f.size), "", "", 0, 0};
    std::vector<SectionView> sections;
    const bool wasFailed = failed_;
    const std::string error = error_;
    const bool read = f.type != kFileTypeRaw && ReadSections(f.Data(v), f.DataSize(), "", sections);
    failed_ = wasFailed, error_ = error;  // a file without sections is described by its header alone
    if (!read) return out;
    for (const SectionView& s : sections) {
      const uint8_t* p = f.Data(v) + s.offset + s.headerSize;
      const size_t n = s.size - s.headerSize;
      if (s.type == kSectionUserInterface) {
        std::string name;
        for (size_t i = 0; i + 1 < n && p[i] != 0; i += 2) name += char(p[i]);
        out.userInterfaceName = sim::Printable(name);  // it comes from the image: made safe to show
      } else if (s.type == kSectionTe && out.imageKind.empty()) {
        std::string ignored;
        std::optional<image::TeImage> te = image::ParseTe(Bytes(p, p + n), ignored);
        if (!te) continue;
        out.imageKind = "TE";
        out.imageBase = te->imageBase;
        out.entryPoint = te->imageBase + te->entryPoint;
      } else if (s.type == kSectionPe32 && out.imageKind.empty() && n >= 0x40 && p[0] == 'M' && p[1] == 'Z') {
        const size_t pe = Get32(p + 0x3C);
        if (pe > n || n - pe < 24 + 0x20 || Get32(p + pe) != 0x00004550) continue;
        const uint8_t* opt = p + pe + 24;
        const uint16_t magic = uint16_t(Get16(opt));
        if (magic != 0x10B && magic != 0x20B) continue;
        out.imageKind = "PE32";
        out.imageBase = magic == 0x10B ? Get32(opt + 28) : Get64(opt + 24);
        out.entryPoint = out.imageBase + Get32(opt + 16);
      }
    }
    return out;
  }

  void WritePad(Bytes& out, size_t at, size_t size, uint8_t erased) {
    std::fill(out.begin() + at, out.begin() + at + size, erased);
    std::fill(out.begin() + at, out.begin() + at + kFileHeaderSize, 0xFF);  // the name of a pad file
    out[at + kFileType] = kFileTypePad;
    out[at + kFileAttributes] = 0;
    Put24(out.data() + at + kFileSize, uint32_t(size));
    out[at + kFileState] = erased == 0xFF ? kStateValidFileErased1 : kStateValidFile;
    SealHeader(out.data() + at, kFileHeaderSize, size);
  }

  std::optional<Bytes> Target(const uint8_t* v, size_t len, const VolumeView& view, const std::vector<FileView>& files,
                              size_t freeStart, size_t freeEnd, const std::string& where) {
    report_.volume = view.name ? *view.name : Guid{};
    report_.where = where;
    const uint8_t erased = view.erased;

    // Where it executes.
    uint64_t base = 0;
    if (options_.base) {
      base = *options_.base;
    } else {
      std::string first;
      for (const FileView& f : files) {
        if (!f.present || f.type == kFileTypePad || f.type == kFileTypeRaw) continue;
        std::string kind;
        std::optional<uint64_t> b = ImpliedBase(v, f, kind);
        if (failed_) return std::nullopt;
        if (!b) continue;
        const std::string who = kind + " image of file " + f.name.ToString() + " (offset " + Hex(f.offset) + ")";
        if (report_.imagesAgreeing == 0) {
          base = *b;
          first = who;
        } else if (*b != base) {
          Fail(where + ": the images disagree on where the volume executes: the " + first + " puts it at " + Hex(base) +
               ", the " + who + " at " + Hex(*b) + "; give the address with --base");
          return std::nullopt;
        }
        report_.imagesAgreeing++;
      }
      if (report_.imagesAgreeing == 0) {
        Fail(where + ": no image in the volume tells where it executes; give the address with --base");
        return std::nullopt;
      }
      report_.baseDerived = true;
    }
    // Flash of a 32-bit machine lies below 4 GiB, and so do the images rebased into it.
    if (base > kAddressSpaceEnd - len) {
      Fail(where + ": executing at " + Hex(base) + ", its " + Hex(len) + " bytes would end at " + Hex(base + len) +
           ", above 4 GiB (" + Hex(kAddressSpaceEnd) + ")");
      return std::nullopt;
    }
    report_.base = base;
    report_.freeBefore = uint32_t(freeEnd - freeStart);

    std::set<Guid> names;
    for (const FileView& f : files)
      if (f.present && f.type != kFileTypePad) names.insert(f.name);
    std::set<Guid> given;
    std::vector<const FileView*> replacing(files_.size(), nullptr);

    Bytes out(v, v + len);
    size_t cursor = freeStart;
    std::vector<FirmwareFile> inputs;
    for (size_t i = 0; i < files_.size(); i++) {
      std::string why;
      std::optional<FirmwareFile> f = ParseFirmwareFile(files_[i], why);
      report_.inputAtFault = int(i);
      if (!f) {
        Fail("input file " + std::to_string(i + 1) + " is not a firmware file: " + why);
        return std::nullopt;
      }
      const std::string who = "file " + f->name.ToString() + " (" + f->UserInterfaceName() + ")";
      if (f->type == kFileTypePad) {
        Fail("input file " + std::to_string(i + 1) + " is a pad file");
        return std::nullopt;
      }
      if (!given.insert(f->name).second) {
        Fail(who + " is given twice");
        return std::nullopt;
      }
      if (names.count(f->name)) {
        if (!options_.replace) {
          Fail(where + " already holds a " + who + " (--replace replaces it)");
          return std::nullopt;
        }
        for (const FileView& old : files)
          if (old.present && old.type != kFileTypePad && old.name == f->name) replacing[i] = &old;
      }
      if (f->Find(kSectionPe32)) {
        Fail(who + " holds a PE32 image; only TE images are rebased to run in place");
        return std::nullopt;
      }
      report_.inputAtFault = -1;
      inputs.push_back(std::move(*f));
    }

    // The apriori file, grown by the chosen files.
    if (!options_.apriori.empty()) {
      for (const Guid& g : options_.apriori) {
        bool inserted = false;
        for (const FirmwareFile& f : inputs) inserted |= f.name == g;
        if (!inserted) {
          Fail("--apriori " + g.ToString() + " is not one of the files being inserted");
          return std::nullopt;
        }
      }
      const Guid aprioriName = *Guid::Parse(kPeiAprioriFileGuid);
      const FileView* old = nullptr;
      for (const FileView& f : files)
        if (f.present && f.name == aprioriName) old = &f;
      Bytes list;
      if (old) {
        std::vector<SectionView> sections;
        if (old->type != kFileTypeFreeform || old->headerSize != kFileHeaderSize ||
            !ReadSections(old->Data(v), old->DataSize(), where + ", apriori file", sections) || sections.size() != 1 ||
            sections[0].type != kSectionRaw || sections[0].headerSize != kSectionHeaderSize ||
            (sections[0].size - kSectionHeaderSize) % 16 != 0) {
          if (!failed_) Fail(where + ": the apriori file at " + Hex(old->offset) + " is not one raw section of GUIDs");
          return std::nullopt;
        }
        list.assign(old->Data(v) + kSectionHeaderSize, old->Data(v) + sections[0].size);
      }
      size_t added = 0;
      for (const Guid& g : options_.apriori) {
        bool listed = false;
        for (size_t at = 0; at + 16 <= list.size(); at += 16) listed |= Guid::FromBytes(list.data() + at) == g;
        if (!listed) list.insert(list.end(), g.bytes.begin(), g.bytes.end()), added++;
      }
      // Every chosen file listed already: the apriori file stays as it is.
      if (added > 0) {
        Bytes file(kFileHeaderSize + kSectionHeaderSize, 0);
        std::copy(aprioriName.bytes.begin(), aprioriName.bytes.end(), file.begin());
        file[kFileType] = kFileTypeFreeform;
        file[kFileState] = erased == 0xFF ? kStateValidFileErased1 : kStateValidFile;
        Put24(file.data() + kFileHeaderSize, uint32_t(kSectionHeaderSize + list.size()));
        file[kFileHeaderSize + 3] = kSectionRaw;
        file.insert(file.end(), list.begin(), list.end());
        Put24(file.data() + kFileSize, uint32_t(file.size()));
        SealHeader(file.data(), kFileHeaderSize, file.size());
        // In place when the pad files after it leave room (none left, or room for a pad file).
        bool placed = false;
        if (old) {
          size_t next = Align8(old->offset + old->size);
          for (const FileView& f : files)
            if (f.offset >= next && f.offset == next && f.type == kFileTypePad) next = Align8(f.offset + f.size);
          const size_t end = Align8(old->offset + file.size());
          if (next != freeStart && end <= next && (end == next || next - end >= kFileHeaderSize)) {
            std::fill(out.begin() + old->offset, out.begin() + next, erased);
            std::copy(file.begin(), file.end(), out.begin() + old->offset);
            if (end < next) WritePad(out, end, next - end, erased);
            placed = true;
            report_.apriori = InsertReport::Apriori::Grown;
          } else {
            WritePad(out, old->offset, old->size, erased);  // the old one's place, kept as a pad file
            report_.aprioriMoved = true;
            report_.apriori = InsertReport::Apriori::Moved;
          }
        } else {
          report_.apriori = InsertReport::Apriori::Made;
        }
        if (!placed) {
          if (cursor + file.size() > freeEnd) {
            Fail(where + ": no room for the grown apriori file (" + Hex(file.size()) + " bytes) in the free space from " +
                 Hex(freeStart) + " to " + Hex(freeEnd));
            return std::nullopt;
          }
          std::copy(file.begin(), file.end(), out.begin() + cursor);
          produced_.push_back({cursor, file});
          cursor = Align8(cursor + file.size());
        }
      }
    }

    // A replaced file's place becomes a pad file.
    for (const FileView* old : replacing)
      if (old) WritePad(out, old->offset, old->size, erased);

    for (size_t i = 0; i < inputs.size(); i++) {
      FirmwareFile& f = inputs[i];
      report_.inputAtFault = int(i);
      const std::string who = "file " + f.name.ToString() + " (" + f.UserInterfaceName() + ")";
      const size_t alignment = std::max<size_t>(f.dataAlignment, kFileAlignmentInVolume);
      size_t start = (cursor + kFileHeaderSize + alignment - 1) / alignment * alignment - kFileHeaderSize;
      while (start > cursor && start - cursor < kFileHeaderSize) start += alignment;  // room for a pad file
      if (start + f.bytes.size() > freeEnd) {
        Fail(where + " has no room for " + who + ": it needs " + Hex(f.bytes.size()) + " bytes at offset " + Hex(start) +
             ", the free space ends at " + Hex(freeEnd));
        return std::nullopt;
      }
      if ((base + start + kFileHeaderSize) % alignment != 0) {
        Fail(who + " needs its data " + Hex(alignment) + "-byte aligned; the volume executes at " + Hex(base) +
             ", which does not allow it");
        return std::nullopt;
      }
      if (start > cursor) WritePad(out, cursor, start - cursor, erased);
      Bytes file = f.bytes;
      file[kFileState] = erased == 0xFF ? kStateValidFileErased1 : kStateValidFile;
      InsertedFile placed{f.name, f.UserInterfaceName(), uint32_t(start), false, 0, 0, 0, false, std::nullopt};
      if (replacing[i]) placed.replaced = uint32_t(replacing[i]->offset);
      if (const FileSection* section = f.Find(kSectionTe)) {
        Bytes teFile(file.begin() + section->DataOffset(), file.begin() + section->offset + section->size);
        std::string why;
        std::optional<image::TeImage> te = image::ParseTe(teFile, why);
        if (!te) {
          Fail(who + ": its TE section is not a usable image: " + why);
          return std::nullopt;
        }
        placed.te = true;
        placed.teAddress = base + start + section->DataOffset();
        placed.imageBase = placed.teAddress - te->Adjust();
        placed.entryPoint = placed.imageBase + te->entryPoint;
        const Bytes rebased = image::Rebase(*te, placed.imageBase);
        std::copy(rebased.begin(), rebased.end(), file.begin() + section->DataOffset());
        SealFile(file, 0);
      }
      for (const Guid& g : options_.apriori) placed.apriori |= g == f.name;
      std::copy(file.begin(), file.end(), out.begin() + start);
      produced_.push_back({start, file});
      report_.files.push_back(placed);
      cursor = Align8(start + file.size());
    }
    report_.inputAtFault = -1;
    report_.freeAfter = uint32_t(cursor < freeEnd ? freeEnd - cursor : 0);
    return out;
  }

  const std::vector<Bytes>& files_;
  const InsertOptions& options_;
  std::string& error_;
  InsertReport& report_;
  bool failed_ = false;
  bool verify_ = false;
  size_t found_ = 0;
  uint64_t unpackLeft_ = 0;  // what decompression may still produce in this walk of the image
  std::vector<std::pair<size_t, Bytes>> produced_;  // offset in the target volume, bytes
  std::string unsearched_;
};

}  // namespace

const char* const kPeiAprioriFileGuid = "1B45CC0A-156A-428A-AF62-49864DA0E6E6";

std::optional<Bytes> InsertFiles(const Bytes& flash, const std::vector<Bytes>& files, const InsertOptions& options,
                                 std::string& error, InsertReport* report) {
  InsertReport local;
  InsertReport& r = report ? *report : local;
  r = InsertReport{};
  if (files.empty()) {
    error = "no files to insert";
    return std::nullopt;
  }
  Inserter inserter(files, options, error, r);
  std::optional<Bytes> out = inserter.Run(flash);
  if (!out || !inserter.Verify(*out)) return std::nullopt;
  return out;
}

std::optional<std::vector<MapEntry>> MapVolume(const Bytes& flash, const InsertOptions& options, std::string& error) {
  InsertReport report;
  const std::vector<Bytes> none;
  Inserter reader(none, options, error, report);
  if (!reader.Verify(flash)) return std::nullopt;  // the same walk that reads back a result
  if (report.volumeFiles.empty()) {
    error = options.volume ? "no volume named " + options.volume->ToString() + " in the image"
                           : "no volume in the image holds a PEI core file";
    return std::nullopt;
  }
  return report.volumeFiles;
}

}  // namespace fv
