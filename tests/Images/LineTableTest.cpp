// The line-table twins of the shipped images: they hold the images' code and data, their line
// tables read the same with our reader as with LLVM's, and a twin that differs from its image in
// any code byte, fixup or entry point is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "DwarfLine.h"
#include "ImageLines.h"
#include "ImageTestSupport.h"
#include "LinkMap.h"

namespace {

using imagetest::Beside;
using imagetest::Load;
using imagetest::LoadText;

// One image under test: the label its tests run under, the path of the TE file and the path of the
// twin that carries its line table.
struct Shipped {
  const char* module;
  const char* te;
  const char* twin;
};
const Shipped kShipped[] = {PEI_LINE_TWINS};

// The fixture holds no state; it only lets each TEST_P below run once for every entry of kShipped.
class LineTable : public ::testing::TestWithParam<Shipped> {};

TEST_P(LineTable, DescribesTheShippedCodeFunctionByFunction) {
  image::TeImage te;
  std::string error;
  std::optional<image::ImageLines> lines = image::LoadImageLines(GetParam().twin, GetParam().te, &te, error);
  ASSERT_TRUE(lines) << error;
  // Every piece starts at a function of the shipped link map and lies in the code before the
  // constants; from the entry point to the last of them, nothing but padding (INT3) lies between.
  std::optional<image::LinkMap> map = image::ParseLinkMap(LoadText(Beside(GetParam().te, ".map")), error);
  // An assertion, because the symbol loop dereferences the map.
  ASSERT_TRUE(map) << error;
  std::set<uint32_t> symbols;
  for (const image::MapSymbol& s : map->symbols) symbols.insert(s.rva);
  EXPECT_EQ(lines->pieces.front().start, te.entryPoint);
  // Invariant of the walk: everything from the entry point up to here is covered by a piece or
  // checked as padding. Ends are exclusive, so a piece ending at 0x10C followed by one starting at
  // 0x120 leaves 0x14 bytes that must all be 0xCC. The first gap is empty when the first piece
  // starts at the entry point.
  uint32_t at = te.entryPoint;
  for (const image::CodePiece& p : lines->pieces) {
    image::Bytes gap;
    ASSERT_TRUE(te.ReadRva(at, p.start - at, gap));
    for (uint8_t b : gap) EXPECT_EQ(b, 0xCC) << GetParam().module << ": a byte before " << p.start << " belongs to no function";
    at = p.end;
    EXPECT_TRUE(symbols.count(p.start)) << GetParam().module << ": a sequence at " << p.start << " starts at no symbol";
    EXPECT_LT(p.end, lines->dataEnd);
    ASSERT_FALSE(p.lines.empty());
    // The first row must sit on the function's first byte, or its opening instructions would have
    // no line.
    EXPECT_EQ(p.lines.front().start, p.start);
    for (const image::CodeLine& l : p.lines) EXPECT_NE(l.file.find('/'), std::string::npos) << l.file;
  }
  // The loop only looks at gaps in front of pieces, so code after the last piece would go
  // unnoticed without this comparison.
  EXPECT_GE(at, te.siteTable.codeStart + te.siteTable.codeLength) << GetParam().module << ": the module's code ends beyond its line table";
}

#if defined(LLVM_DWARFDUMP_PATH)
// The rows llvm-dwarfdump lists (address, line, file; end-of-sequence rows left out), unit by unit.
std::vector<std::vector<image::LineRow>> DumpedRows(const std::string& path) {
  // When popen fails the pointer is null, pclose is not called and the result is empty, which the
  // caller's comparison of unit counts then sees.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((std::string(LLVM_DWARFDUMP_PATH) + " --debug-line '" + path + "'").c_str(), "r"),
                                             pclose);
  std::vector<std::vector<image::LineRow>> units;
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) {
    const std::string line = buf;
    if (line.rfind("debug_line[", 0) == 0) units.emplace_back();
    unsigned long long address;
    unsigned row, column, file;
    if (!units.empty() && line.rfind("0x", 0) == 0 && std::sscanf(buf, "%llx %u %u %u", &address, &row, &column, &file) == 4 &&
        line.find("end_sequence") == std::string::npos)
      units.back().push_back({address, file, row});
  }
  return units;
}

TEST_P(LineTable, ReadsAsLlvmDwarfdumpReadsIt) {
  std::string error;
  std::optional<image::DebugPe> twin = image::ParseDebugPe(Load(GetParam().twin), error);
  ASSERT_TRUE(twin) << error;
  const image::Section* section = twin->Find(".debug_line");
  ASSERT_NE(section, nullptr);
  std::optional<std::vector<image::LineProgram>> programs = image::ParseDebugLine(twin->Contents(*section), error);
  ASSERT_TRUE(programs) << error;
  const std::vector<std::vector<image::LineRow>> dumped = DumpedRows(GetParam().twin);
  // Must stop the test on a mismatch, since the loop indexes both lists with the same u.
  ASSERT_EQ(programs->size(), dumped.size());
  size_t rows = 0;
  for (size_t u = 0; u < dumped.size(); u++) {
    std::vector<image::LineRow> ours;
    // The dump does not keep a unit's sequences apart, so ours are joined in order before
    // comparing row by row.
    for (const image::LineSequence& s : (*programs)[u].sequences) ours.insert(ours.end(), s.rows.begin(), s.rows.end());
    ASSERT_EQ(ours.size(), dumped[u].size()) << "unit " << u;
    for (size_t i = 0; i < ours.size(); i++) {
      EXPECT_EQ(ours[i].address, dumped[u][i].address) << "unit " << u << " row " << i;
      EXPECT_EQ(ours[i].line, dumped[u][i].line) << "unit " << u << " row " << i;
      EXPECT_EQ(ours[i].file, dumped[u][i].file) << "unit " << u << " row " << i;
    }
    rows += ours.size();
  }
  // Two empty tables would agree on everything above; this keeps the test from passing without
  // comparing rows.
  EXPECT_GT(rows, 40u);  // dozens of rows in every image, the smallest's included
}
#endif

// A twin changed in one place no longer describes the image.
TEST_P(LineTable, RefusesATwinThatDiffersFromTheImage) {
  std::string error;
  const image::Bytes teFile = Load(GetParam().te), twinFile = Load(GetParam().twin);
  std::optional<image::TeImage> te = image::ParseTe(teFile, error);
  std::optional<image::DebugPe> twin = image::ParseDebugPe(twinFile, error);
  ASSERT_TRUE(te && twin) << error;
  // The unchanged twin has to match first, so that each refusal below can be put down to its one
  // change. The match also supplies the distance, pieces and dataEnd that place the changes.
  std::optional<image::ImageLines> lines = image::MatchTwin(*twin, *te, error);
  ASSERT_TRUE(lines) << error;
  const image::Section* code = twin->Find(".text");
  ASSERT_NE(code, nullptr);
  // Shipped RVA to twin RVA by adding the distance, then to an offset in .text, then to a file
  // offset. With distance 0xE00, .text at 0x1000 and raw data at 0x400, shipped 0x260 becomes
  // 0x1060, then 0x60, then 0x460.
  auto fileOffset = [&](uint32_t shippedRva) { return code->pointerToRawData + (shippedRva + lines->distance - code->virtualAddress); };
  struct Case {
    const char* what;
    std::function<void(image::DebugPe&)> change;
    const char* expected;
  };
  // One byte into the second piece, so the image needs at least two pieces.
  const uint32_t inCode = lines->pieces[1].start + 1;
  // Each change is certain to alter its target: XOR flips a bit whatever the byte was, and adding
  // 4 changes a byte even when it wraps (0xFE becomes 0x02). The case for a fixup's place moves
  // only the list entry and leaves the code bytes alone.
  const Case cases[] = {
      {"a code byte", [&](image::DebugPe& t) { t.file[fileOffset(inCode)] ^= 0x01; }, "differs from the image at RVA"},
      {"a constant", [&](image::DebugPe& t) { t.file[fileOffset(lines->dataEnd - 8)] ^= 0x80; }, "differs from the image at RVA"},
      {"the address a fixup holds",
       [&](image::DebugPe& t) { t.file[fileOffset(te->fixups.front())] += 4; }, "differs from the image at RVA"},
      {"a fixup's place", [&](image::DebugPe& t) { t.fixups.back() += 4; }, "base relocations are not the image's"},
      {"the entry point", [&](image::DebugPe& t) { t.entryPoint += 1; }, "entry point"},
      {"no line table", [&](image::DebugPe& t) {
         // Drops only the section's entry; the file bytes stay as they were.
         t.sections.erase(std::remove_if(t.sections.begin(), t.sections.end(),
                                         [](const image::Section& s) { return s.name == ".debug_line"; }),
                          t.sections.end());
       },
       "no .debug_line"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps changes from adding up, and leaves the twin that fileOffset
    // reads through its code pointer untouched.
    image::DebugPe changed = *twin;
    c.change(changed);
    std::string why;
    EXPECT_FALSE(image::MatchTwin(changed, *te, why)) << c.what;
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.what << ": " << why;
  }
}

// The module string becomes the test name's suffix, so it must be unique and made of characters
// GoogleTest accepts: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shipped, LineTable, ::testing::ValuesIn(kShipped),
                         [](const auto& info) { return std::string(info.param.module); });

// Each twin belongs to its own image only.
TEST(LineTableTwins, ATwinDoesNotDescribeTheOtherImage) {
  // With fewer than two entries, kShipped[1] would be read past the end of the array; the skip
  // returns before that.
  if (std::size(kShipped) < 2) GTEST_SKIP() << "both shipped images are needed";
  std::string error;
  EXPECT_FALSE(image::LoadImageLines(kShipped[0].twin, kShipped[1].te, nullptr, error));
  EXPECT_FALSE(image::LoadImageLines(kShipped[1].twin, kShipped[0].te, nullptr, error));
}

}  // namespace
