#include "TeImage.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "ImageLayout.h"
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool ParseRelocations(const TeImage& te, std::vector<uint32_t>& fixups, std::string& error) {
  const DataDirectory& dir = te.relocationDirectory;
  if (dir.rva == 0 && dir.size == 0) {
    return Fail(error, "the base relocations are stripped (relocation directory is empty)");
  }
  Bytes block;
  if (!te.ReadRva(dir.rva, dir.size, block)) {
    return Fail(error, "the relocation directory " + Hex(dir.rva) + "+" + Hex(dir.size) + " lies outside the file");
  }
  uint32_t at = 0;
  while (at < dir.size) {
    if (dir.size - at < kRelocBlockHeaderSize) {
      return Fail(error, "relocation block at " + Hex(dir.rva + at) + " is truncated");
    }
    uint32_t page = Read32(block, at);
    uint32_t blockSize = Read32(block, at + 4);
    if (blockSize < kRelocBlockHeaderSize || blockSize % 2 != 0 || blockSize > dir.size - at) {
      return Fail(error, "relocation block at " + Hex(dir.rva + at) + " has a bad size " + Hex(blockSize));
    }
    for (uint32_t e = at + kRelocBlockHeaderSize; e < at + blockSize; e += 2) {
      uint16_t entry = Read16(block, e);
      uint16_t type = entry >> 12;
      uint32_t target = page + (entry & 0x0FFF);
      if (type == kRelocAbsolute) {
        continue;
      }
      if (type != kRelocHighLow) {
        return Fail(error, "relocation at " + Hex(target) + " has type " + std::to_string(type) +
                               "; only 32-bit (HIGHLOW) fixups are expected in an IA32 image");
      }
      Bytes word;
      if (!te.ReadRva(target, 4, word)) {
        return Fail(error, "relocation target " + Hex(target) + " lies outside the image's file data");
      }
      fixups.push_back(target);
    }
    at += blockSize;
  }
  return true;
}

bool ParseSiteTable(const TeImage& te, SiteTable& table, std::string& error) {
  const DataDirectory& debug = te.debugDirectory;
  if (debug.rva == 0 || debug.size != kDebugDirectoryEntrySize) {
    return Fail(error, "the debug directory is not one entry of 28 bytes (rva " + Hex(debug.rva) + ", size " +
                           Hex(debug.size) + "); the port-I/O site table follows that entry");
  }
  table.rva = debug.rva + kDebugDirectoryEntrySize;
  Bytes header;
  if (!te.ReadRva(table.rva, kSiteTableHeaderSize, header)) {
    return Fail(error, "the port-I/O site table header at " + Hex(table.rva) + " lies outside the file");
  }
  if (Read32(header, kSiteHeaderSizeField) != kSiteTableHeaderSize) {
    return Fail(error, "the port-I/O site table header size is " + Hex(Read32(header, kSiteHeaderSizeField)) +
                           ", expected 0x18");
  }
  if (Read32(header, kSiteTagField) != kSiteTableTag) {
    return Fail(error, "the port-I/O site table tag is " + Hex(Read32(header, kSiteTagField)) +
                           ", expected 0x80028002");
  }
  table.regionListRva = Read32(header, kSiteRegionListRva);
  uint32_t listSize = Read32(header, kSiteRegionListSize);
  table.codeRangeRva = Read32(header, kSiteCodeRangeRva);
  if (Read32(header, kSiteCodeRangeSize) != kSiteCodeRangeRecordSize) {
    return Fail(error, "the code-range record size is " + Hex(Read32(header, kSiteCodeRangeSize)) + ", expected 8");
  }
  if (listSize % kSiteRegionEntrySize != 0) {
    return Fail(error, "the region list size " + Hex(listSize) + " is not a multiple of 8");
  }
  Bytes list;
  if (!te.ReadRva(table.regionListRva, listSize, list)) {
    return Fail(error, "the region list at " + Hex(table.regionListRva) + " lies outside the file");
  }
  for (uint32_t at = 0; at < listSize; at += kSiteRegionEntrySize) {
    SiteRegion r{Read32(list, at), Read32(list, at + 4)};
    if (r.end <= r.start) {
      return Fail(error, "region " + Hex(r.start) + ".." + Hex(r.end) + " ends before it starts");
    }
    if (!table.regions.empty() && r.start < table.regions.back().end) {
      return Fail(error, "region " + Hex(r.start) + " is not in ascending order after " + Hex(table.regions.back().end));
    }
    table.regions.push_back(r);
  }
  Bytes range;
  if (!te.ReadRva(table.codeRangeRva, kSiteCodeRangeRecordSize, range)) {
    return Fail(error, "the code-range record at " + Hex(table.codeRangeRva) + " lies outside the file");
  }
  table.codeStart = Read32(range, 0);
  table.codeLength = Read32(range, 4);
  return true;
}

}  // namespace

uint32_t TeImage::SizeOfImage() const {
  uint32_t end = 0;
  for (const Section& s : sections) {
    uint32_t size = s.virtualSize > s.sizeOfRawData ? s.virtualSize : s.sizeOfRawData;
    if (s.virtualAddress + size > end) {
      end = s.virtualAddress + size;
    }
  }
  return end;
}

const Section* TeImage::SectionAt(uint32_t rva) const {
  for (const Section& s : sections) {
    uint32_t size = s.virtualSize > s.sizeOfRawData ? s.virtualSize : s.sizeOfRawData;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < size) {
      return &s;
    }
  }
  return nullptr;
}

bool TeImage::ReadRva(uint32_t rva, uint32_t length, Bytes& out) const {
  const Section* s = SectionAt(rva);
  if (s == nullptr || (uint64_t)rva + length > (uint64_t)s->virtualAddress + s->sizeOfRawData) {
    return false;
  }
  uint64_t offset = (uint64_t)s->pointerToRawData + (rva - s->virtualAddress);
  if (offset < Adjust() || !Fits(file, offset - Adjust(), length)) {
    return false;
  }
  out.assign(file.begin() + (offset - Adjust()), file.begin() + (offset - Adjust() + length));
  return true;
}

uint32_t TeImage::Read32Rva(uint32_t rva) const {
  Bytes word;
  return ReadRva(rva, 4, word) ? Read32(word, 0) : 0;
}

Section ReadSectionHeader(const Bytes& file, size_t at) {
  Section s;
  // A name is shown in messages: any byte that is not printable text is written as \xNN.
  for (size_t c = 0; c < 8 && file[at + c] != 0; c++) {
    const uint8_t ch = file[at + c];
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      s.name += (char)ch;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
      s.name += escaped;
    }
  }
  s.virtualSize = Read32(file, at + kSecVirtualSize);
  s.virtualAddress = Read32(file, at + kSecVirtualAddress);
  s.sizeOfRawData = Read32(file, at + kSecSizeOfRawData);
  s.pointerToRawData = Read32(file, at + kSecPointerToRawData);
  s.characteristics = Read32(file, at + kSecCharacteristics);
  return s;
}

std::optional<TeImage> ParseTe(const Bytes& file, std::string& error) {
  TeImage te;
  if (file.size() < kTeHeaderSize) {
    error = "the file is " + std::to_string(file.size()) + " bytes, shorter than a TE header (40)";
    return std::nullopt;
  }
  if (Read16(file, kTeSignatureField) != kTeSignature) {
    error = "no TE signature \"VZ\" at offset 0";
    return std::nullopt;
  }
  te.machine = Read16(file, kTeMachine);
  te.subsystem = file[kTeSubsystem];
  te.strippedSize = Read16(file, kTeStrippedSize);
  te.entryPoint = Read32(file, kTeAddressOfEntryPoint);
  te.baseOfCode = Read32(file, kTeBaseOfCode);
  te.imageBase = Read64(file, kTeImageBase);
  te.relocationDirectory = {Read32(file, kTeRelocationDirectory), Read32(file, kTeRelocationDirectory + 4)};
  te.debugDirectory = {Read32(file, kTeDebugDirectory), Read32(file, kTeDebugDirectory + 4)};
  if (te.machine != kMachineI386) {
    error = "machine is " + Hex(te.machine) + ", not IA32 (0x14C)";
    return std::nullopt;
  }
  if (te.strippedSize <= kTeHeaderSize) {
    error = "StrippedSize " + Hex(te.strippedSize) + " is not above the TE header size";
    return std::nullopt;
  }
  unsigned count = file[kTeNumberOfSections];
  if (count == 0 || !Fits(file, kTeHeaderSize, (uint64_t)count * kSectionHeaderSize)) {
    error = "the section table (" + std::to_string(count) + " sections) does not fit the file";
    return std::nullopt;
  }
  te.file = file;
  for (unsigned i = 0; i < count; i++) {
    size_t at = kTeHeaderSize + i * kSectionHeaderSize;
    Section s = ReadSectionHeader(file, at);
    if (s.sizeOfRawData != 0 &&
        (s.pointerToRawData < te.Adjust() || !Fits(file, s.pointerToRawData - te.Adjust(), s.sizeOfRawData))) {
      error = "section " + s.name + " raw data " + Hex(s.pointerToRawData) + "+" + Hex(s.sizeOfRawData) +
              " lies outside the file";
      return std::nullopt;
    }
    te.sections.push_back(s);
  }
  if (te.baseOfCode <= te.strippedSize) {
    error = "base of code " + Hex(te.baseOfCode) + " is not above StrippedSize " + Hex(te.strippedSize);
    return std::nullopt;
  }
  if (te.SectionAt(te.entryPoint) == nullptr) {
    error = "the entry point " + Hex(te.entryPoint) + " lies in no section";
    return std::nullopt;
  }
  if (!ParseRelocations(te, te.fixups, error) || !ParseSiteTable(te, te.siteTable, error)) {
    return std::nullopt;
  }
  return te;
}

Bytes Rebase(const TeImage& te, uint64_t newImageBase) {
  Bytes out = te.file;
  uint32_t delta = (uint32_t)(newImageBase - te.imageBase);
  for (uint32_t rva : te.fixups) {
    const Section* s = te.SectionAt(rva);
    size_t at = s->pointerToRawData + (rva - s->virtualAddress) - te.Adjust();
    Write32(out, at, Read32(out, at) + delta);
  }
  Write64(out, kTeImageBase, newImageBase);
  return out;
}

}  // namespace image
