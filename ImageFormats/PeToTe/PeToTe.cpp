#include "PeToTe.h"

#include <algorithm>
#include <cstdio>

#include "ImageLayout.h"
#include "SiteRegions.h"
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

std::optional<PeImage> Refuse(std::string& error, const std::string& message) {
  error = message;
  return std::nullopt;
}

uint32_t MemorySize(const Section& s) { return std::max(s.virtualSize, s.sizeOfRawData); }

// A PEI module runs from flash: anything this large is not one of ours.
constexpr uint32_t kMaxImageSize = 0x1000000;

}  // namespace

std::optional<PeImage> ParsePe(const Bytes& file, std::string& error) {
  PeImage pe;
  if (file.size() < 0x40 || Read16(file, 0) != kDosSignature) {
    return Refuse(error, "not a PE file: no \"MZ\" header");
  }
  pe.peOffset = Read32(file, kDosPeOffsetField);
  if (!Fits(file, pe.peOffset, 4 + kCoffHeaderSize) || Read32(file, pe.peOffset) != kPeSignature) {
    return Refuse(error, "not a PE file: no \"PE\" signature at " + Hex(pe.peOffset));
  }
  uint32_t coff = pe.peOffset + 4;
  uint16_t machine = Read16(file, coff + kCoffMachine);
  if (machine != kMachineI386) {
    return Refuse(error, "machine is " + Hex(machine) + ", not IA32 (0x14C)");
  }
  if (Read16(file, coff + kCoffCharacteristics) & kFileRelocsStripped) {
    return Refuse(error, "the image was linked with its relocations stripped; a TE image must keep them");
  }
  uint16_t count = Read16(file, coff + kCoffNumberOfSections);
  uint16_t optSize = Read16(file, coff + kCoffSizeOfOptionalHeader);
  uint32_t opt = coff + kCoffHeaderSize;
  if (optSize < kOptDataDirectories + 8 * (kDirDebug + 1) || !Fits(file, opt, optSize)) {
    return Refuse(error, "the optional header is truncated or too small (" + Hex(optSize) + " bytes)");
  }
  if (Read16(file, opt + kOptMagic) != kPe32Magic) {
    return Refuse(error, "the optional header magic is " + Hex(Read16(file, opt + kOptMagic)) + ", not PE32 (0x10B)");
  }
  if (Read32(file, opt + kOptNumberOfRvaAndSizes) <= kDirDebug) {
    return Refuse(error, "the optional header has no debug directory slot");
  }
  pe.subsystem = Read16(file, opt + kOptSubsystem);
  if (pe.subsystem != kSubsystemEfiBootServiceDriver) {
    return Refuse(error, "subsystem is " + Hex(pe.subsystem) + ", expected an EFI boot service driver (0xB)");
  }
  pe.entryPoint = Read32(file, opt + kOptAddressOfEntryPoint);
  pe.baseOfCode = Read32(file, opt + kOptBaseOfCode);
  pe.imageBase = Read32(file, opt + kOptImageBase);
  pe.sectionAlignment = Read32(file, opt + kOptSectionAlignment);
  pe.fileAlignment = Read32(file, opt + kOptFileAlignment);
  pe.relocations = {Read32(file, opt + kOptDataDirectories + 8 * kDirBaseRelocation),
                    Read32(file, opt + kOptDataDirectories + 8 * kDirBaseRelocation + 4)};
  DataDirectory debug{Read32(file, opt + kOptDataDirectories + 8 * kDirDebug),
                      Read32(file, opt + kOptDataDirectories + 8 * kDirDebug + 4)};
  if (pe.sectionAlignment == 0 || pe.sectionAlignment != pe.fileAlignment || pe.sectionAlignment % 4 != 0) {
    return Refuse(error, "section alignment " + Hex(pe.sectionAlignment) + " and file alignment " +
                             Hex(pe.fileAlignment) + " must be equal multiples of 4 for an image run in place");
  }
  if (debug.rva != 0 || debug.size != 0) {
    return Refuse(error, "the image already has a debug directory (linked with /debug?); the TE image carries "
                         "only the empty entry and the site table");
  }
  if (pe.relocations.rva == 0 || pe.relocations.size == 0) {
    return Refuse(error, "the image has no base relocations; it could not be rebased to its flash address");
  }
  if (count == 0 || count > 255) {
    return Refuse(error, "the image has " + std::to_string(count) + " sections; a TE image holds 1 to 255");
  }
  pe.sectionTableOffset = opt + optSize;
  if (pe.sectionTableOffset > 0xFFFF) {
    return Refuse(error, "the PE headers are too long for a TE StrippedSize field");
  }
  if (!Fits(file, pe.sectionTableOffset, (uint64_t)count * kSectionHeaderSize)) {
    return Refuse(error, "the section table is truncated");
  }
  uint32_t headersEnd = pe.sectionTableOffset + count * kSectionHeaderSize;
  for (uint16_t i = 0; i < count; i++) {
    uint32_t at = pe.sectionTableOffset + i * kSectionHeaderSize;
    Section s = ReadSectionHeader(file, at);
    if (s.sizeOfRawData != 0 && !Fits(file, s.pointerToRawData, s.sizeOfRawData)) {
      return Refuse(error, "section " + s.name + " is truncated: raw data " + Hex(s.pointerToRawData) + "+" +
                               Hex(s.sizeOfRawData) + " beyond the file's " + Hex(file.size()) + " bytes");
    }
    if (s.virtualAddress % pe.sectionAlignment != 0 || s.virtualAddress < headersEnd) {
      return Refuse(error, "section " + s.name + " at " + Hex(s.virtualAddress) +
                               " is not aligned or overlaps the headers");
    }
    if ((uint64_t)s.virtualAddress + MemorySize(s) > kMaxImageSize) {
      return Refuse(error, "section " + s.name + " ends beyond " + Hex(kMaxImageSize) +
                               ", larger than any module image");
    }
    if (!pe.sections.empty()) {
      const Section& prev = pe.sections.back();
      if (s.virtualAddress < prev.virtualAddress + MemorySize(prev)) {
        return Refuse(error, "section " + s.name + " overlaps section " + prev.name);
      }
    }
    pe.sections.push_back(s);
    pe.rawHeaders.emplace_back(file.begin() + at, file.begin() + at + kSectionHeaderSize);
  }
  const Section& last = pe.sections.back();
  if (last.name != ".reloc" || pe.relocations.rva != last.virtualAddress || pe.relocations.size > last.virtualSize ||
      pe.sections.size() < 2) {
    return Refuse(error, "unexpected layout: the base relocations must be the last section, .reloc, after the "
                         "image's code and data");
  }
  const Section& host = pe.sections[pe.sections.size() - 2];
  if ((host.characteristics & (kSecCode | kSecInitializedData)) == 0 || host.sizeOfRawData == 0) {
    return Refuse(error, "unexpected layout: the section before .reloc, " + host.name +
                             ", holds no initialised contents to carry the site table");
  }
  bool entryInCode = false;
  for (const Section& s : pe.sections) {
    if (pe.entryPoint >= s.virtualAddress && pe.entryPoint < s.virtualAddress + MemorySize(s)) {
      entryInCode = (s.characteristics & kSecExecute) != 0;
    }
  }
  if (!entryInCode) {
    return Refuse(error, "the entry point " + Hex(pe.entryPoint) + " lies in no executable section");
  }
  pe.file = file;
  return pe;
}

std::optional<Bytes> BuildTe(const PeImage& pe, const SiteTableContent& table, std::string& error) {
  const uint32_t align = pe.sectionAlignment;
  // D as the headers' length gives it, less what makes it 4 more than a multiple of 8 (ImageLayout.h).
  const uint32_t stripped =
      pe.sectionTableOffset - (pe.sectionTableOffset - kTeHeaderSize - kTeSectionHeaderSize) % kTeFileDataAlignment;
  const uint32_t adjust = stripped - kTeHeaderSize;
  std::vector<Section> sections = pe.sections;
  Section& host = sections[sections.size() - 2];  // the last section before .reloc
  Section& reloc = sections.back();

  // Debug directory entry and site table, appended to the host section's contents.
  const uint32_t debugRva = AlignUp(host.virtualAddress + host.virtualSize, 4);
  const uint32_t tableRva = debugRva + kDebugDirectoryEntrySize;
  const uint32_t regionsRva = tableRva + kSiteTableHeaderSize;
  const uint32_t rangeRva = regionsRva + (uint32_t)table.regions.size() * kSiteRegionEntrySize;
  const uint32_t hostEnd = rangeRva + kSiteCodeRangeRecordSize;
  Bytes appended(hostEnd - debugRva, 0);
  uint32_t t = tableRva - debugRva;
  Write32(appended, t + kSiteHeaderSizeField, kSiteTableHeaderSize);
  Write32(appended, t + kSiteTagField, kSiteTableTag);
  Write32(appended, t + kSiteRegionListRva, regionsRva);
  Write32(appended, t + kSiteRegionListSize, (uint32_t)table.regions.size() * kSiteRegionEntrySize);
  Write32(appended, t + kSiteCodeRangeRva, rangeRva);
  Write32(appended, t + kSiteCodeRangeSize, kSiteCodeRangeRecordSize);
  for (size_t i = 0; i < table.regions.size(); i++) {
    Write32(appended, regionsRva - debugRva + 8 * i, table.regions[i].start);
    Write32(appended, regionsRva - debugRva + 8 * i + 4, table.regions[i].end);
  }
  Write32(appended, rangeRva - debugRva, table.codeStart);
  Write32(appended, rangeRva - debugRva + 4, table.codeLength);

  // Memory contents of each section before the move: raw data, zero-filled to its memory size.
  std::vector<Bytes> contents;
  for (const Section& s : pe.sections) {
    Bytes c(MemorySize(s), 0);
    std::copy_n(pe.file.begin() + s.pointerToRawData, std::min(s.sizeOfRawData, MemorySize(s)), c.begin());
    contents.push_back(std::move(c));
  }
  Bytes& hostContents = contents[contents.size() - 2];
  hostContents.resize(debugRva - host.virtualAddress, 0);
  hostContents.insert(hostContents.end(), appended.begin(), appended.end());
  host.virtualSize = (uint32_t)hostContents.size();
  host.characteristics = (host.characteristics | kSecInitializedData) & ~kSecUninitializedData;
  contents.back().resize(reloc.virtualSize);
  uint32_t relocRva = std::max(reloc.virtualAddress, AlignUp(hostEnd, align));
  reloc.virtualAddress = relocRva;

  // Run-in-place layout: every section's raw data at its RVA, sized to a whole alignment unit.
  for (size_t i = 0; i < sections.size(); i++) {
    sections[i].pointerToRawData = sections[i].virtualAddress;
    sections[i].sizeOfRawData = AlignUp((uint32_t)contents[i].size(), align);
  }
  const Section& end = sections.back();
  if (sections.front().virtualAddress <= pe.sectionTableOffset || pe.baseOfCode <= pe.sectionTableOffset) {
    error = "the first section or the base of code does not lie above the stripped headers";
    return std::nullopt;
  }
  Bytes te(end.pointerToRawData + end.sizeOfRawData - adjust, 0);
  Write16(te, kTeSignatureField, kTeSignature);
  Write16(te, kTeMachine, kMachineI386);
  te[kTeNumberOfSections] = (uint8_t)sections.size();
  te[kTeSubsystem] = (uint8_t)pe.subsystem;
  Write16(te, kTeStrippedSize, (uint16_t)stripped);
  Write32(te, kTeAddressOfEntryPoint, pe.entryPoint);
  Write32(te, kTeBaseOfCode, pe.baseOfCode);
  Write64(te, kTeImageBase, pe.imageBase);
  Write32(te, kTeRelocationDirectory, relocRva);
  Write32(te, kTeRelocationDirectory + 4, pe.relocations.size);
  Write32(te, kTeDebugDirectory, debugRva);
  Write32(te, kTeDebugDirectory + 4, kDebugDirectoryEntrySize);
  for (size_t i = 0; i < sections.size(); i++) {
    uint32_t at = kTeHeaderSize + (uint32_t)i * kSectionHeaderSize;
    std::copy(pe.rawHeaders[i].begin(), pe.rawHeaders[i].end(), te.begin() + at);
    Write32(te, at + kSecCharacteristics, sections[i].characteristics);
    Write32(te, at + kSecVirtualSize, sections[i].virtualSize);
    Write32(te, at + kSecVirtualAddress, sections[i].virtualAddress);
    Write32(te, at + kSecSizeOfRawData, sections[i].sizeOfRawData);
    Write32(te, at + kSecPointerToRawData, sections[i].pointerToRawData);
    std::copy(contents[i].begin(), contents[i].end(), te.begin() + (sections[i].pointerToRawData - adjust));
  }
  return te;
}

std::optional<Bytes> ConvertPeToTe(const Bytes& peFile, const std::string& mapText, const ConvertOptions& options,
                                   std::string& error) {
  std::optional<PeImage> pe = ParsePe(peFile, error);
  if (!pe) {
    return std::nullopt;
  }
  std::optional<LinkMap> map = ParseLinkMap(mapText, error);
  if (!map) {
    return std::nullopt;
  }
  if (map->entrySection == 0 || map->entrySection > pe->sections.size() ||
      pe->sections[map->entrySection - 1].virtualAddress + map->entryOffset != pe->entryPoint ||
      map->preferredBase != pe->imageBase) {
    error = "the link map does not belong to this image (entry point or base differ)";
    return std::nullopt;
  }
  // The map's section table and symbols must describe this image's sections: each output section
  // the map lists ends where the image's section does, and every symbol lies inside its section.
  std::vector<uint64_t> mapped(pe->sections.size(), 0);
  for (const MapContribution& c : map->contributions) {
    if (c.section == 0 || c.section > pe->sections.size()) {
      error = "the link map does not belong to this image: it places " + c.name + " in section " + std::to_string(c.section) +
              ", which the image does not have";
      return std::nullopt;
    }
    mapped[c.section - 1] = std::max<uint64_t>(mapped[c.section - 1], uint64_t(c.offset) + c.length);
  }
  for (size_t i = 0; i < pe->sections.size(); i++) {
    if (mapped[i] != 0 && mapped[i] != pe->sections[i].virtualSize) {
      error = "the link map does not belong to this image: its section " + std::to_string(i + 1) + " holds " + Hex(uint32_t(mapped[i])) +
              " bytes, the image's " + pe->sections[i].name + " " + Hex(pe->sections[i].virtualSize);
      return std::nullopt;
    }
  }
  for (const MapSymbol& s : map->symbols) {
    if (s.section == 0 || s.section > pe->sections.size() || s.offset > pe->sections[s.section - 1].virtualSize) {
      error = "the link map does not belong to this image: symbol " + s.name + " lies outside the image's sections";
      return std::nullopt;
    }
  }
  const MapSymbol* end = map->Find(options.codeEndSymbol);
  if (end == nullptr) {
    error = "the link map has no " + options.codeEndSymbol + " (the end-of-code marker is not linked in)";
    return std::nullopt;
  }
  uint32_t codeStart = pe->entryPoint;
  uint32_t codeEnd = end->rva;
  if (end->section != map->entrySection || codeEnd <= codeStart) {
    error = options.codeEndSymbol + " at " + Hex(codeEnd) + " does not follow the entry point " + Hex(codeStart) +
            " in its section";
    return std::nullopt;
  }
  for (const MapSymbol& s : map->symbols) {
    if (s.section == map->entrySection && s.rva < codeStart) {
      error = "the entry point is not the first byte of module code: " + s.name + " (" + s.object + ") lies before it at " +
              Hex(s.rva);
      return std::nullopt;
    }
    // The map names a library member "Library:member.obj".
    bool runtime = !options.runtimeLibrary.empty() && s.object.compare(0, options.runtimeLibrary.size() + 1,
                                                                       options.runtimeLibrary + ":") == 0;
    if (runtime && s.rva >= codeStart && s.rva < codeEnd) {
      error = "runtime routine " + s.name + " lies inside the module's code range at " + Hex(s.rva);
      return std::nullopt;
    }
  }
  std::optional<std::vector<SiteRegion>> regions = CollectSiteRegions(*map, codeStart, codeEnd, error);
  if (!regions) {
    return std::nullopt;
  }
  std::optional<Bytes> te = BuildTe(*pe, SiteTableContent{*regions, codeStart, codeEnd - codeStart}, error);
  // The result must read back as a valid TE image (this also checks every relocation block).
  if (te && !ParseTe(*te, error)) {
    error = "the TE image made from it does not read back: " + error;
    return std::nullopt;
  }
  return te;
}

}  // namespace image
