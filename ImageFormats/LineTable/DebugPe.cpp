/*
 * Turns the bytes of a 32-bit x86 PE file into a DebugPe, going from the DOS header to the PE
 * headers, the section table and then the base relocations. A failed check leaves through Refuse,
 * which sets the message and yields nullopt, so no half-filled result gets out. The sections must
 * be listed before the relocations are read, because the relocation directory is given as an RVA
 * that has to be found in some section's raw data. Contents later cuts sections out of the copy of
 * the file kept in the result.
 */
#include "DebugPe.h"

#include <algorithm>

#include "ImageLayout.h"
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

constexpr uint32_t kCoffPointerToSymbolTable = 0x08;
constexpr uint32_t kCoffNumberOfSymbols = 0x0C;
constexpr uint32_t kCoffSymbolSize = 18;

std::optional<DebugPe> Refuse(std::string& error, const std::string& message) {
  error = message;
  return std::nullopt;
}

}  // namespace

const Section* DebugPe::Find(const std::string& name) const {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// A virtual size of 0 leaves the raw size in force; otherwise the smaller one wins, so raw 0x200
// with virtual 0x1A4 gives 0x1A4 bytes, without the alignment padding. `s` must come from this
// object, since its offsets are applied to `file` unchecked.
Bytes DebugPe::Contents(const Section& s) const {
  const uint32_t size = std::min(s.sizeOfRawData, s.virtualSize ? s.virtualSize : s.sizeOfRawData);
  return Bytes(file.begin() + s.pointerToRawData, file.begin() + s.pointerToRawData + size);
}

std::optional<DebugPe> ParseDebugPe(const Bytes& file, std::string& error) {
  DebugPe pe;
  if (file.size() < 0x40 || Read16(file, 0) != kDosSignature) return Refuse(error, "not a PE file: no \"MZ\" header");
  const uint32_t peOffset = Read32(file, kDosPeOffsetField);
  if (!Fits(file, peOffset, 4 + kCoffHeaderSize) || Read32(file, peOffset) != kPeSignature)
    return Refuse(error, "not a PE file: no \"PE\" signature at " + Hex(peOffset));
  const uint32_t coff = peOffset + 4;
  if (Read16(file, coff + kCoffMachine) != kMachineI386) return Refuse(error, "not an IA32 image");
  const uint16_t count = Read16(file, coff + kCoffNumberOfSections);
  const uint16_t optSize = Read16(file, coff + kCoffSizeOfOptionalHeader);
  const uint32_t opt = coff + kCoffHeaderSize;
  // The directories must reach through the base relocation entry (8 bytes each), which is read
  // further down without another check.
  if (optSize < kOptDataDirectories + 8 * (kDirBaseRelocation + 1) || !Fits(file, opt, optSize) ||
      Read16(file, opt + kOptMagic) != kPe32Magic)
    return Refuse(error, "no PE32 optional header");
  pe.entryPoint = Read32(file, opt + kOptAddressOfEntryPoint);
  pe.imageBase = Read32(file, opt + kOptImageBase);
  const uint32_t table = opt + optSize;
  if (!Fits(file, table, uint64_t(count) * kSectionHeaderSize)) return Refuse(error, "the section table is truncated");
  // Long section names: "/<decimal offset>" into the string table after the COFF symbols.
  const uint32_t symbols = Read32(file, coff + kCoffPointerToSymbolTable);
  // The string table directly follows the symbol records: 10 symbols at 0x400 put it at 0x400 +
  // 180 = 0x4B4.
  const uint64_t strings = uint64_t(symbols) + uint64_t(Read32(file, coff + kCoffNumberOfSymbols)) * kCoffSymbolSize;
  for (uint16_t i = 0; i < count; i++) {
    Section s = ReadSectionHeader(file, table + i * kSectionHeaderSize);
    if (s.name.size() > 1 && s.name[0] == '/') {
      uint64_t offset = 0;
      for (size_t c = 1; c < s.name.size(); c++) {
        if (s.name[c] < '0' || s.name[c] > '9') return Refuse(error, "section name " + s.name + " is malformed");
        offset = offset * 10 + uint64_t(s.name[c] - '0');
      }
      if (symbols == 0 || !Fits(file, strings + offset, 1))
        return Refuse(error, "section name " + s.name + " points outside the string table");
      std::string name;
      for (uint64_t at = strings + offset; at < file.size() && file[at] != 0; at++) name += char(file[at]);
      s.name = name;
    }
    if (s.sizeOfRawData && !Fits(file, s.pointerToRawData, s.sizeOfRawData))
      return Refuse(error, "section " + s.name + " is truncated");
    pe.sections.push_back(s);
  }
  const uint32_t relocRva = Read32(file, opt + kOptDataDirectories + 8 * kDirBaseRelocation);
  const uint32_t relocSize = Read32(file, opt + kOptDataDirectories + 8 * kDirBaseRelocation + 4);
  const Section* reloc = nullptr;
  // A directory of size 0 matches no section and so ends in the refusal below.
  for (const Section& s : pe.sections)
    if (relocSize && relocRva >= s.virtualAddress && relocRva + uint64_t(relocSize) <= s.virtualAddress + uint64_t(s.sizeOfRawData))
      reloc = &s;
  if (!reloc) return Refuse(error, "the image has no base relocations in its file data");
  // The RVA becomes a file offset here: 0x5010 in a section at 0x5000 with raw data at 0x3000
  // starts at 0x3010.
  for (uint32_t at = relocRva - reloc->virtualAddress + reloc->pointerToRawData, end = at + relocSize; at + 8 <= end;) {
    const uint32_t page = Read32(file, at), size = Read32(file, at + 4);
    // The block size counts its own 8-byte header; a size of 0 would keep the loop on the same
    // block forever.
    if (size < 8 || at + size > end) return Refuse(error, "a base relocation block at RVA " + Hex(page) + " is malformed");
    for (uint32_t e = at + 8; e + 2 <= at + size; e += 2) {
      // The top 4 bits are the type, the low 12 the offset in the page: 0x3024 on page 0x1000
      // gives 0x1024. ABSOLUTE entries are padding and are skipped.
      const uint16_t entry = Read16(file, e);
      if (entry >> 12 == kRelocHighLow) pe.fixups.push_back(page + (entry & 0xFFF));
      else if (entry >> 12 != kRelocAbsolute) return Refuse(error, "a base relocation other than HIGHLOW at page " + Hex(page));
    }
    at += size;
  }
  pe.file = file;
  return pe;
}

}  // namespace image
