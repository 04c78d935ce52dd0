/*
 * Checks a TE image read from a file and lays it out in memory at a chosen base. Parse decodes the
 * header first, then the sections, whose extents give the image size that later bounds checks use,
 * then the relocations and the site table found behind the debug entry. It stops at the first
 * problem with a message. LayOut uses the kept file bytes and the collected fixups to build the
 * relocated copy, leaving the parsed image unchanged.
 */
#include "TeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::emu {

namespace {
constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint32_t kTeHeaderSize = 40;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kSiteTableHeaderSize = 0x18;
constexpr uint32_t kSiteTableTag = 0x80028002;
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelHighLow = 3;
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionInitialisedData = 0x00000040;

// Assembled byte by byte in little-endian order, so the fields may sit at unaligned offsets. The
// caller must have checked that the bytes exist.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

uint32_t TeImage::imageSize() const {
  // The size starts from the end of the file contents in RVA terms, since LayOut copies the file
  // in full, headers included. Sections can only raise it.
  uint32_t size = headerShift() + fileSize();
  // A virtual size above the raw size is a tail with no bytes in the file. It still takes up
  // address space, so the larger of the two counts.
  for (const TeSection& s : sections) size = std::max(size, s.virtualAddress + std::max(s.virtualSize, s.rawSize));
  return size;
}

uint32_t TeImage::codeBytes() const {
  uint32_t n = 0;
  for (const TeSection& s : sections)
    if (s.characteristics & kSectionCode) n += s.rawSize;
  return n;
}

// A section flagged as both code and data is counted by codeBytes only. Relocations are left out,
// though they are flagged as data.
uint32_t TeImage::dataBytes() const {
  uint32_t n = 0;
  for (const TeSection& s : sections)
    if (!(s.characteristics & kSectionCode) && (s.characteristics & kSectionInitialisedData) && s.name != ".reloc")
      n += std::max(s.rawSize, s.virtualSize);
  return n;
}

std::optional<TeImage> TeImage::ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<TeImage> image = Parse(bytes, error);
  if (!image) *error = path + ": " + *error;
  return image;
}

std::optional<TeImage> TeImage::Parse(const std::vector<uint8_t>& file, std::string* error) {
  // Writes through `error` unconditionally, so callers must pass a valid pointer.
  auto fail = [&](const std::string& what) -> std::optional<TeImage> {
    *error = what;
    return std::nullopt;
  };
  if (file.size() < kTeHeaderSize) return fail("file of " + std::to_string(file.size()) + " bytes is shorter than a TE header");
  const uint8_t* h = file.data();
  if (Get16(h) != kTeSignature) return fail("no TE signature (found " + Hex(Get16(h)) + ", expected 0x5A56)");
  TeImage te;
  te.machine = Get16(h + 2);
  const unsigned sectionCount = h[4];
  te.subsystem = h[5];
  te.strippedSize = Get16(h + 6);
  te.entryPoint = Get32(h + 8);
  te.baseOfCode = Get32(h + 12);
  // The base is a 64-bit field in two halves. Values above 4 GiB are refused below, which lets
  // LayOut cut it to 32 bits without loss.
  te.imageBase = Get32(h + 16) | uint64_t(Get32(h + 20)) << 32;
  te.relocRva = Get32(h + 24);
  te.relocSize = Get32(h + 28);
  te.debugRva = Get32(h + 32);
  te.debugSize = Get32(h + 36);
  if (te.machine != kMachineI386) return fail("machine " + Hex(te.machine) + " is not IA32 (0x14C)");
  if (te.strippedSize <= kTeHeaderSize) return fail("stripped size " + Hex(te.strippedSize) + " is not above the TE header size");
  if (te.baseOfCode <= te.strippedSize) return fail("base of code " + Hex(te.baseOfCode) + " is not above the stripped size");
  if (te.imageBase > 0xFFFFFFFFu) return fail("image base " + Hex(te.imageBase) + " is above 4 GiB");
  // The bytes must be stored before imageSize() is called below, because the file's own length is
  // part of that size.
  te.file_ = file;
  // Converts between the two numberings: RVAs and PE offsets count from the start of the
  // unstripped image. With a shift of 0x190, RVA 0x200 is file offset 0x70.
  const uint32_t shift = te.headerShift();
  const uint32_t tableEnd = kTeHeaderSize + sectionCount * kSectionHeaderSize;
  if (file.size() < tableEnd) return fail("section table of " + std::to_string(sectionCount) + " sections runs past the end of the file");
  for (unsigned i = 0; i < sectionCount; i++) {
    const uint8_t* s = h + kTeHeaderSize + i * kSectionHeaderSize;
    TeSection sec;
    // A name that fills all 8 bytes has no terminator, hence the bounded length.
    sec.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    sec.virtualSize = Get32(s + 8);
    sec.virtualAddress = Get32(s + 12);
    sec.rawSize = Get32(s + 16);
    sec.rawOffset = Get32(s + 20);
    sec.characteristics = Get32(s + 36);
    // A section without raw data has nothing in the file to locate, so its offset is not checked.
    if (sec.rawSize) {
      if (sec.rawOffset < te.strippedSize || uint64_t(sec.rawOffset) - shift + sec.rawSize > file.size())
        return fail("section " + sec.name + ": raw data at PE offset " + Hex(sec.rawOffset) + " lies outside the file");
      // One shift serves the whole image only if each section's offset equals its RVA. `span` and
      // the single copy in LayOut depend on this.
      if (sec.rawOffset != sec.virtualAddress)
        return fail("section " + sec.name + ": raw data at PE offset " + Hex(sec.rawOffset) + " but RVA " +
                    Hex(sec.virtualAddress) + ": not laid out to run in place");
    }
    te.sections.push_back(sec);
  }
  const uint32_t size = te.imageSize();
  // The sum is taken in 64 bits, so an RVA near 4 GiB cannot wrap round and pass as inside.
  auto inImage = [&](uint32_t rva, uint32_t length) { return uint64_t(rva) + length <= size; };
  // A span of the file by RVA (XIP layout: TE offset = RVA - shift).
  auto span = [&](uint32_t rva, uint32_t length) -> const uint8_t* {
    if (rva < shift || uint64_t(rva - shift) + length > file.size()) return nullptr;
    return file.data() + (rva - shift);
  };
  if (te.entryPoint < te.baseOfCode || !inImage(te.entryPoint, 1)) return fail("entry point " + Hex(te.entryPoint) + " lies outside the code");

  // Base relocations: blocks of {page RVA, block size, u16 entries}.
  if (te.relocRva == 0 && te.relocSize == 0) return fail("relocations are stripped: the image cannot be placed in flash");
  const uint8_t* rel = span(te.relocRva, te.relocSize);
  if (!rel) return fail("relocation directory " + Hex(te.relocRva) + "+" + Hex(te.relocSize) + " lies outside the file");
  // Fewer than 8 bytes left over cannot hold a block header and are ignored.
  for (uint32_t off = 0; off + 8 <= te.relocSize;) {
    const uint32_t page = Get32(rel + off), blockSize = Get32(rel + off + 4);
    if (blockSize < 8 || blockSize % 2 || off + blockSize > te.relocSize)
      return fail("relocation block at directory offset " + Hex(off) + " has a bad size " + Hex(blockSize));
    for (uint32_t e = off + 8; e + 2 <= off + blockSize; e += 2) {
      const uint16_t entry = Get16(rel + e);
      // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3014 on page
      // 0x1000 is type 3 at RVA 0x1014.
      const uint16_t type = entry >> 12;
      // Type 0 entries are padding that keeps blocks aligned; they patch nothing.
      if (type == kRelAbsolute) continue;
      if (type != kRelHighLow) return fail("relocation of type " + std::to_string(type) + " at page " + Hex(page) + " (only HIGHLOW is expected on IA32)");
      const uint32_t target = page + (entry & 0xFFF);
      // The whole 4-byte word has to fit, because LayOut rewrites it without checking again.
      if (!inImage(target, 4)) return fail("relocation target " + Hex(target) + " lies outside the image");
      te.fixups.push_back(target);
    }
    off += blockSize;
  }

  // The (empty) debug directory entry, then the site table.
  if (te.debugRva == 0 || te.debugSize != kDebugEntrySize)
    return fail("debug directory " + Hex(te.debugRva) + "+" + Hex(te.debugSize) + " is not one entry of 28 bytes");
  // No header field points to the site table; its place follows from the debug entry. An entry at
  // RVA 0x400 puts the table at 0x41C.
  te.siteTableRva = te.debugRva + te.debugSize;
  const uint8_t* st = span(te.siteTableRva, kSiteTableHeaderSize);
  if (!st) return fail("no site table after the debug directory: " + Hex(te.siteTableRva) + " lies outside the file");
  // Size and tag together tell a real table from whatever else might follow the debug entry.
  if (Get32(st) != kSiteTableHeaderSize || Get32(st + 4) != kSiteTableTag)
    return fail("no site table after the debug directory (header size " + Hex(Get32(st)) + ", tag " + Hex(Get32(st + 4)) + ")");
  const uint32_t listRva = Get32(st + 8), listSize = Get32(st + 12), rangeRva = Get32(st + 16), rangeSize = Get32(st + 20);
  const uint8_t* list = span(listRva, listSize);
  // Each region takes two 32-bit words. An empty list is accepted and leaves `regions` empty.
  if (!list || listSize % 8) return fail("site table region list " + Hex(listRva) + "+" + Hex(listSize) + " is malformed");
  const uint8_t* range = span(rangeRva, rangeSize);
  if (!range || rangeSize != 8) return fail("site table code-range record " + Hex(rangeRva) + "+" + Hex(rangeSize) + " is malformed");
  te.codeStart = Get32(range);
  te.codeLength = Get32(range + 4);
  if (!inImage(te.codeStart, te.codeLength)) return fail("code range " + Hex(te.codeStart) + "+" + Hex(te.codeLength) + " lies outside the image");
  for (uint32_t i = 0; i < listSize; i += 8) {
    // The end is inclusive, unlike the code range above, which is a start and a length: 0x300 to
    // 0x30F covers 16 bytes.
    SiteRegion r{Get32(list + i), Get32(list + i + 4)};
    if (r.end < r.start || !inImage(r.start, r.end - r.start + 1))
      return fail("site region " + Hex(r.start) + ".." + Hex(r.end) + " is malformed");
    // Since ends are inclusive, a start equal to the previous end would overlap by one byte.
    // Starting one past it is allowed.
    if (!te.regions.empty() && r.start <= te.regions.back().end)
      return fail("site regions are not in ascending order at " + Hex(r.start));
    te.regions.push_back(r);
  }
  return te;
}

std::vector<uint8_t> TeImage::LayOut(uint32_t base) const {
  // The buffer is indexed by RVA. Bytes the file does not supply, in front of the header and in
  // section tails, stay zero.
  std::vector<uint8_t> image(imageSize(), 0);
  std::memcpy(image.data() + headerShift(), file_.data(), file_.size());
  // The difference is modulo 2^32, so moving down works too: from 0x3000 to 0x1000 it is
  // 0xFFFFE000, and a word 0x3010 becomes 0x1010.
  const uint32_t delta = base - uint32_t(imageBase);
  for (uint32_t rva : fixups) Put32(image.data() + rva, Get32(image.data() + rva) + delta);
  // The header records where the image now lives, as a firmware-volume builder leaves it.
  uint8_t* h = image.data() + headerShift();
  // Offsets 16 and 20 are the low and high halves of the base, the same fields Parse reads into
  // `imageBase`.
  Put32(h + 16, base);
  Put32(h + 20, 0);
  return image;
}

}  // namespace sim::emu
