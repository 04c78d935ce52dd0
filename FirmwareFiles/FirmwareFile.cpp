/*
 * Builds a PEIM firmware file around a TE image, and parses a firmware file back into its header
 * fields and sections. Building validates the inputs, works out the padding that keeps the image
 * aligned, appends the sections, then fills in the header and seals it with checksums. Parsing
 * checks size, checksums and state before it walks the sections, so a returned file has sections
 * that lie within its bytes. Both directions share the checksum helpers, and both report a refusal
 * through the error string and an empty optional.
 */
#include "FirmwareFile.h"

#include <cstdio>

#include "Platform/PrintableText.h"
#include "FfsLayout.h"
#include "Platform/Hex.h"

namespace fv {

namespace {

using image::AlignUp;
using image::Read32;
using image::Write16;

using sim::Hex;

uint32_t Read24(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (uint32_t(b[at + 2]) << 16); }
void Write24(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
  b[at + 2] = uint8_t(v >> 16);
}

// Appends a section (4-byte aligned in the file: the file starts 8-aligned in a volume).
void AppendSection(Bytes& file, uint8_t type, const Bytes& data) {
  // Padding goes in before a section and is not counted in any section's size. A section at 24
  // with 2 data bytes has size 6 and ends at 30, so the next one starts at 32; the last section
  // gets no padding after it.
  file.resize(AlignUp(uint32_t(file.size()), kSectionAlignment), 0);
  const size_t at = file.size();
  file.resize(at + kSectionHeaderSize);
  Write24(file, at, uint32_t(kSectionHeaderSize + data.size()));
  file[at + 3] = type;
  file.insert(file.end(), data.begin(), data.end());
}

// Widens each char with a zero high byte, which is correct for ASCII alone; BuildPeimFile checks
// its strings with PrintableAscii first.
void AppendUtf16(Bytes& out, const std::string& ascii) {
  for (char c : ascii) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
}

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
// An empty string passes, so the module name has its own test for that.
bool PrintableAscii(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The attribute bits for the smallest data alignment at least `alignment`, or 0xFF if none.
uint8_t AlignmentAttribute(uint32_t alignment) {
  // Relies on the table being in ascending order: 64 selects 128 at index 2, giving the bits 0x10.
  // The bits never exceed 0x38, so 0xFF cannot be mistaken for a result.
  for (uint8_t i = 0; i < 8; i++)
    if (kDataAlignments[i] >= alignment) return uint8_t(i << kAttribDataAlignmentShift);
  return 0xFF;
}

}  // namespace

// The shortest expression that meets BuildPeimFile's rule of ending with END; it is always
// satisfied.
Bytes TrueDependencyExpression() { return {kDepexTrue, kDepexEnd}; }

uint32_t ImageAlignment(const image::TeImage& te) {
  uint32_t all = 0x10000;
  for (const image::Section& s : te.sections) all |= s.virtualAddress;
  // Isolates the lowest set bit, the largest power of two dividing every section address.
  // Addresses 0x240 and 0x1000 give 0x11240 with the seed, hence 0x40. The 0x10000 seed caps the
  // result at 64 KiB and is the answer for an image without sections.
  return all & (~all + 1);
}

std::optional<Bytes> BuildPeimFile(const Bytes& teFile, const PeimFileContents& contents, std::string& error) {
  std::optional<image::TeImage> te = image::ParseTe(teFile, error);
  if (!te) {
    error = "not a usable TE image: " + error;
    return std::nullopt;
  }
  if (contents.userInterfaceName.empty() || !PrintableAscii(contents.userInterfaceName) || !PrintableAscii(contents.versionString)) {
    error = "the module name must be non-empty printable ASCII, and so must the version string";
    return std::nullopt;
  }
  if (contents.dependencyExpression.empty() || contents.dependencyExpression.back() != kDepexEnd) {
    error = "the dependency expression must end with END (0x08)";
    return std::nullopt;
  }
  // 0 asks for the alignment to be derived from the section addresses; a given one must be a power
  // of two that divides them all.
  uint32_t alignment = contents.imageAlignment;
  if (alignment == 0) {
    alignment = ImageAlignment(*te);
  } else if ((alignment & (alignment - 1)) != 0) {
    error = "the image alignment " + Hex(alignment) + " is not a power of two";
    return std::nullopt;
  } else {
    for (const image::Section& s : te->sections)
      if (s.virtualAddress % alignment != 0) {
        error = "section " + s.name + " at RVA " + Hex(s.virtualAddress) + " is not " + Hex(alignment) + "-byte aligned";
        return std::nullopt;
      }
  }
  const uint32_t adjust = te->Adjust();
  // Sections start on 4-byte boundaries and their headers take 4 bytes, so the TE header can be
  // placed at multiples of 4 and nowhere else.
  if (adjust % kSectionAlignment != 0) {
    error = "the TE image strips " + Hex(adjust) + " header bytes, not a multiple of 4: it cannot be aligned in a section";
    return std::nullopt;
  }
  // The file data is declared aligned to the smallest alignment a file can declare that is at
  // least the image's; a filler puts the TE header where the image (header - adjust) is aligned
  // the same way. Without a declared alignment the data is 8-byte aligned, as every file is.
  const uint32_t dataAlignment = alignment <= kFileAlignmentInVolume ? 1 : alignment;
  const uint8_t alignmentBits = AlignmentAttribute(dataAlignment);
  if (alignmentBits == 0xFF) {
    error = "the image needs " + Hex(alignment) + "-byte alignment, more than a file can declare (64 KiB)";
    return std::nullopt;
  }
  const uint32_t declared = kDataAlignments[alignmentBits >> kAttribDataAlignmentShift];
  // File data starts 24 bytes after an 8-aligned header, so it is 8-aligned even when the
  // attributes declare 1.
  const uint32_t modulus = declared < kFileAlignmentInVolume ? kFileAlignmentInVolume : declared;
  // Puts the TE header at filler + 4, equal to adjust modulo the alignment. With adjust 472 and
  // modulus 128 the filler is 84: the header lands at 88, and 88 - 472 = -384 is a multiple of
  // 128. An adjust of 0 wraps around harmlessly, because the modulus is a power of two. The filler
  // is a multiple of 4, so a nonzero one has room for its own section header.
  const uint32_t filler = (adjust - kSectionHeaderSize) % modulus;  // bytes before the TE section header

  Bytes file(kFileHeaderSize, 0);
  if (filler) AppendSection(file, kSectionRaw, Bytes(filler - kSectionHeaderSize, 0));
  AppendSection(file, kSectionTe, teFile);
  AppendSection(file, kSectionPeiDepex, contents.dependencyExpression);
  Bytes ui;
  AppendUtf16(ui, contents.userInterfaceName);
  AppendSection(file, kSectionUserInterface, ui);
  Bytes version(2);
  Write16(version, 0, contents.buildNumber);
  AppendUtf16(version, contents.versionString);
  AppendSection(file, kSectionVersion, version);
  // Also covers the sections: one too large for its 24-bit size field makes the whole file too
  // large, so a truncated size never leaves this function.
  if (file.size() > kMaxFileSize) {
    error = "the file would be " + Hex(file.size()) + " bytes, above the 16 MiB a file header can describe";
    return std::nullopt;
  }

  std::copy(contents.name.bytes.begin(), contents.name.bytes.end(), file.begin() + kFileName);
  file[kFileType] = kFileTypePeim;
  // As a platform's file builder writes a file for a volume builder to take: no data checksum
  // (the fixed one instead), and the state of a complete valid file with the erase polarity clear;
  // whoever places it in a volume sets the state for that volume's polarity.
  file[kFileAttributes] = alignmentBits;
  Write24(file, kFileSize, uint32_t(file.size()));
  file[kFileState] = kStateValidFile;
  // Comes last, because sealing reads the size and attributes and sums the finished header.
  SealFile(file, 0);
  return file;
}

// Returns the first match; the pointer refers into sections and lasts no longer than that vector's
// contents.
const FileSection* FirmwareFile::Find(uint8_t sectionType) const {
  for (const FileSection& s : sections)
    if (s.type == sectionType) return &s;
  return nullptr;
}

std::string FirmwareFile::UserInterfaceName() const {
  const FileSection* s = Find(kSectionUserInterface);
  std::string name;
  if (!s) return name;
  // Stops at the terminator or at the section's end, so a name without a NUL is still bounded, and
  // an odd last byte is ignored.
  for (uint32_t at = s->DataOffset(); at + 1 < s->offset + s->size; at += 2) {
    const uint16_t c = uint16_t(bytes[at] | (bytes[at + 1] << 8));
    if (c == 0) break;
    name += c < 0x80 ? char(c) : '?';
  }
  return sim::Printable(name);
}

uint8_t Checksum8(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) sum = uint8_t(sum + data[i]);
  // The value that brings the byte sum to 0 modulo 256: 0x10 and 0xF5 sum to 0x05, so the result
  // is 0xFB.
  return uint8_t(-sum);
}

// Works on a copy with both checksums and the state cleared, so the same function serves to fill
// in and to verify. As the state is left out, it can change from 0x07 to 0xF8 without a new
// checksum.
uint8_t HeaderChecksum(const uint8_t* header) {
  uint8_t copy[kFileHeaderSize];
  std::copy(header, header + kFileHeaderSize, copy);
  copy[kFileHeaderChecksum] = 0;
  copy[kFileDataChecksum] = 0;
  copy[kFileState] = 0;
  return Checksum8(copy, kFileHeaderSize);
}

// The size and attributes at `at` must already be set, and the buffer must hold that many bytes
// from there.
void SealFile(Bytes& buffer, size_t at) {
  const uint32_t size = Read24(buffer, at + kFileSize);
  uint8_t* header = buffer.data() + at;
  header[kFileDataChecksum] = (header[kFileAttributes] & kAttribChecksum)
                                  ? Checksum8(header + kFileHeaderSize, size - kFileHeaderSize)
                                  : kFixedChecksum;
  header[kFileHeaderChecksum] = HeaderChecksum(header);
}

std::optional<FirmwareFile> ParseFirmwareFile(const Bytes& buffer, std::string& error, FileState state) {
  if (buffer.size() < kFileHeaderSize) {
    error = "the file is " + std::to_string(buffer.size()) + " bytes, shorter than a file header (24)";
    return std::nullopt;
  }
  FirmwareFile f;
  f.name = Guid::FromBytes(buffer.data() + kFileName);
  f.type = buffer[kFileType];
  f.attributes = buffer[kFileAttributes];
  f.state = buffer[kFileState];
  const uint32_t size = Read24(buffer, kFileSize);
  const std::string who = "file " + f.name.ToString() + ": ";
  if (f.attributes & kAttribLargeFile) {
    error = who + "uses the large-file header, which these tools do not write or read";
    return std::nullopt;
  }
  // The buffer must hold exactly one file; bytes after its end are refused as well as missing
  // ones.
  if (size < kFileHeaderSize || size != buffer.size()) {
    error = who + "the header gives a size of " + Hex(size) + " but there are " + Hex(buffer.size()) + " bytes";
    return std::nullopt;
  }
  if (buffer[kFileHeaderChecksum] != HeaderChecksum(buffer.data())) {
    error = who + "the header checksum is wrong";
    return std::nullopt;
  }
  const bool checksummed = f.attributes & kAttribChecksum;
  const uint8_t expected = checksummed ? Checksum8(buffer.data() + kFileHeaderSize, size - kFileHeaderSize) : kFixedChecksum;
  if (buffer[kFileDataChecksum] != expected) {
    error = who + (checksummed ? "the data checksum is wrong" : "the file checksum is not 0xAA");
    return std::nullopt;
  }
  const bool inVolume = state == FileState::InErasedOnesVolume;
  // 0xF8 is accepted in either case, 0x07 just for a file outside a volume.
  if (f.state != kStateValidFileErased1 && (inVolume || f.state != kStateValidFile)) {
    error = who + "the state is " + Hex(f.state) + ", not a complete valid file (" +
            (inVolume ? "0xF8 with the volume's erase polarity set" : "0x07, or 0xF8 as a volume with erase polarity 1 holds it") + ")";
    return std::nullopt;
  }
  if (f.attributes & kAttribDataAlignment2) {
    error = who + "declares a data alignment above 64 KiB, which these tools do not place";
    return std::nullopt;
  }
  f.dataAlignment = kDataAlignments[(f.attributes & kAttribDataAlignmentMask) >> kAttribDataAlignmentShift];
  f.bytes = buffer;
  if (f.type == kFileTypePad || f.type == kFileTypeRaw) return f;  // no sections in these
  for (uint32_t at = kFileHeaderSize; at < size;) {
    if (size - at < kSectionHeaderSize) {
      error = who + "a section header at " + Hex(at) + " is cut off by the end of the file";
      return std::nullopt;
    }
    FileSection s{f.bytes[at + 3], at, Read24(f.bytes, at)};
    // A size of at least 4 makes each step advance, and comparing with size - at avoids a sum that
    // could overflow.
    if (s.size < kSectionHeaderSize || s.size > size - at) {
      error = who + "the section at " + Hex(at) + " has a size of " + Hex(s.size) + ", which does not fit the file";
      return std::nullopt;
    }
    f.sections.push_back(s);
    // May pass the end when the last section is unpadded: in a file of 30 bytes, a section at 24
    // of size 6 moves `at` to 32, which ends the loop normally.
    at = AlignUp(at + s.size, kSectionAlignment);
  }
  return f;
}

}  // namespace fv
