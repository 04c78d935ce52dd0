/*
 * Checks that a PE with debug information and a TE image hold the same code, then carries the PE's
 * line table over to the TE's addresses. MatchTwin goes from coarse to fine (sections, image base,
 * entry point, fixups, code bytes) and reads .debug_line only once these agree. The distance
 * between the two code sections ties the steps together: it is taken off the twin's fixup
 * positions, the addresses stored at them and the line table's addresses. LoadImageLines does the
 * same from two paths and puts them into the messages.
 */
#include "ImageLines.h"

#include <algorithm>
#include <set>

#include "DwarfLine.h"
#include "ImageLayout.h"
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

std::optional<ImageLines> Refuse(std::string& error, const std::string& message) {
  error = message;
  return std::nullopt;
}

// Searching back from position 0 can only match at the start, so this is a prefix test.
bool IsDebugSection(const std::string& name) { return name.rfind(".debug_", 0) == 0; }

}  // namespace

std::optional<ImageLines> MatchTwin(const DebugPe& twin, const TeImage& te, std::string& error) {
  // The shipped image: its sections as the TE lists them; the code section holds the debug
  // directory entry the converter appended.
  const Section* code = te.SectionAt(te.debugDirectory.rva);
  if (!code || te.debugDirectory.size == 0) return Refuse(error, "the TE image has no debug directory entry in a section");
  std::vector<const Section*> twinSections;
  for (const Section& s : twin.sections)
    if (!IsDebugSection(s.name)) twinSections.push_back(&s);
  if (twinSections.size() != te.sections.size())
    return Refuse(error, "the twin has " + std::to_string(twinSections.size()) + " sections besides its DWARF sections, the image " +
                             std::to_string(te.sections.size()));
  const Section* twinCode = nullptr;
  // Sections are paired by position, so order matters as well as names. The code section is
  // recognised by its address in te.sections, not by its name.
  for (size_t i = 0; i < te.sections.size(); i++) {
    if (twinSections[i]->name != te.sections[i].name)
      return Refuse(error, "section " + std::to_string(i + 1) + " is " + twinSections[i]->name + " in the twin, " +
                               te.sections[i].name + " in the image");
    if (&te.sections[i] == code) twinCode = twinSections[i];
  }
  // The distance is unsigned and would wrap if the twin's section came first.
  if (twinCode->virtualAddress < code->virtualAddress)
    return Refuse(error, "the twin's " + code->name + " starts before the image's");
  const uint32_t distance = twinCode->virtualAddress - code->virtualAddress;
  if (twin.imageBase != te.imageBase) return Refuse(error, "the twin's image base " + Hex(twin.imageBase) + " is not the image's");
  if (twin.entryPoint != te.entryPoint + distance)
    return Refuse(error, "the twin's entry point " + Hex(twin.entryPoint) + " is not the image's " + Hex(te.entryPoint) + " moved by " +
                             Hex(distance));
  // Sorted copies are compared, so the order of the two relocation tables does not matter, but a
  // missing or repeated entry does.
  std::vector<uint32_t> shipped = te.fixups, moved = twin.fixups;
  for (uint32_t& f : moved) f -= distance;
  std::sort(shipped.begin(), shipped.end());
  std::sort(moved.begin(), moved.end());
  if (shipped != moved) return Refuse(error, "the twin's base relocations are not the image's");

  const uint32_t start = code->virtualAddress, end = te.debugDirectory.rva;
  Bytes mine;
  if (!te.ReadRva(start, end - start, mine)) return Refuse(error, "the image's code section is not in its file");
  if (twinCode->sizeOfRawData < end - start) return Refuse(error, "the twin's " + code->name + " is shorter than the image's");
  Bytes theirs(twin.file.begin() + twinCode->pointerToRawData, twin.file.begin() + twinCode->pointerToRawData + (end - start));
  // Each fixup in the compared range holds an absolute address. With distance 0x80, the twin's
  // 0x10001280 becomes 0x10001200, as in the image. The range test keeps the 4-byte write inside
  // `theirs`.
  for (uint32_t f : shipped)
    if (f >= start && f + 4 <= end) Write32(theirs, f - start, Read32(theirs, f - start) - distance);
  // The converter zero-fills up to the 4-byte aligned debug directory entry; the linker pads code
  // with INT3 there.
  size_t last = mine.size();
  while (last > 0 && mine.size() - last < 3 && mine[last - 1] == 0 && theirs[last - 1] == 0xCC) last--;
  // Only the trailing padding, at most 3 bytes, is left out: code ending at 0x1235 before an entry
  // at 0x1238 is compared up to 0x1235.
  for (size_t i = 0; i < last; i++)
    if (mine[i] != theirs[i])
      return Refuse(error, "the twin differs from the image at RVA " + Hex(start + i) + " (" + Hex(mine[i], 2) + " in the image, " +
                               Hex(theirs[i], 2) + " in the twin)");

  const Section* lineSection = twin.Find(".debug_line");
  if (!lineSection) return Refuse(error, "the twin has no .debug_line section");
  std::optional<std::vector<LineProgram>> programs = ParseDebugLine(twin.Contents(*lineSection), error);
  if (!programs) return std::nullopt;
  ImageLines lines;
  lines.distance = distance;
  lines.dataEnd = end;
  const uint64_t base = twin.imageBase;
  std::set<uint32_t> starts;
  for (const LineProgram& p : *programs)
    for (const LineSequence& s : p.sequences) {
      // A function the linker dropped keeps its sequence at address 0; one folded onto another's
      // code repeats that code's start.
      if (s.start < base + twinCode->virtualAddress || s.end > base + twinCode->virtualAddress + (end - start) || s.end <= s.start)
        continue;
      // Line addresses include the image base: 0x10001280 with base 0x10000000 and distance 0x80
      // becomes RVA 0x1200.
      CodePiece piece;
      piece.start = uint32_t(s.start - base) - distance;
      piece.end = uint32_t(s.end - base) - distance;
      // The first sequence at a start address wins; later ones are dropped, even if their end
      // differs.
      if (!starts.insert(piece.start).second) continue;
      for (size_t i = 0; i < s.rows.size(); i++) {
        const uint64_t from = s.rows[i].address, to = i + 1 < s.rows.size() ? s.rows[i + 1].address : s.end;
        if (to <= from || s.rows[i].line == 0) continue;
        piece.lines.push_back({uint32_t(from - base) - distance, uint32_t(to - base) - distance, p.files[s.rows[i].file], s.rows[i].line});
      }
      lines.pieces.push_back(std::move(piece));
    }
  // Sequences come in the table's order, not by address. Once they are sorted, comparing
  // neighbours is enough to find an overlap.
  std::sort(lines.pieces.begin(), lines.pieces.end(), [](const CodePiece& a, const CodePiece& b) { return a.start < b.start; });
  for (size_t i = 1; i < lines.pieces.size(); i++)
    if (lines.pieces[i].start < lines.pieces[i - 1].end)
      return Refuse(error, "the line table's sequences at " + Hex(lines.pieces[i - 1].start) + " and " + Hex(lines.pieces[i].start) +
                               " overlap");
  if (lines.pieces.empty()) return Refuse(error, "the twin's line table describes none of the image's code");
  return lines;
}

// `teOut` may be null and is written only on success. The image is moved out after matching, which
// is possible because the lines hold their own strings and numbers, not pointers into it.
std::optional<ImageLines> LoadImageLines(const std::string& twinPath, const std::string& tePath, TeImage* teOut,
                                         std::string& error) {
  Bytes twinFile, teFile;
  if (!ReadFile(twinPath, twinFile, error) || !ReadFile(tePath, teFile, error)) return std::nullopt;
  std::optional<DebugPe> twin = ParseDebugPe(twinFile, error);
  if (!twin) {
    error = twinPath + ": " + error;
    return std::nullopt;
  }
  std::optional<TeImage> te = ParseTe(teFile, error);
  if (!te) {
    error = tePath + ": " + error;
    return std::nullopt;
  }
  std::optional<ImageLines> lines = MatchTwin(*twin, *te, error);
  if (!lines) {
    error = twinPath + " does not describe " + tePath + ": " + error;
    return std::nullopt;
  }
  if (teOut) *teOut = std::move(*te);
  return lines;
}

}  // namespace image
