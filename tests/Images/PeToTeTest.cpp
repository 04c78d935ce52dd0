// The converter: what it refuses (with the reason), how it collects the regions from the markers,
// and that a refusal leaves no output behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "ImageTestSupport.h"
#include "PeToTe.h"
#include "SiteRegions.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

using imagetest::Beside;
using imagetest::Load;
using imagetest::LoadText;

// Offsets in the fixture's PE32, found from its own headers.
struct PeFields {
  // The initialisers use one another, and members are initialised in the order of this
  // declaration, so the order has to stay.
  uint32_t pe, coff, opt, sections;
  // The word at 0x3C locates the PE signature, which takes 4 bytes; the COFF header after it takes
  // 20, and its field at 16 gives the optional header's size. With the signature at 0x78 and a
  // size of 0xE0, coff is 0x7C, opt 0x90 and sections 0x170.
  explicit PeFields(const image::Bytes& f)
      : pe(image::Read32(f, 0x3C)), coff(pe + 4), opt(coff + 20), sections(opt + image::Read16(f, coff + 16)) {}
};

struct Refusal {
  const char* name;
  // Edits either input in place. Most entries leave the other untouched, so the refusal can be
  // traced to one of them.
  std::function<void(image::Bytes&, std::string&)> damage;  // of the PE bytes and the map text
  const char* reason;  // part of the message
};

// Gives GoogleTest a readable name to print in place of the struct's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class PeToTeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PeToTeRefusal, NamesWhatIsWrong) {
  image::Bytes pe = Load(Beside(PEI_IMAGE_SITEFIXTURE, ".efi"));
  std::string map = LoadText(Beside(PEI_IMAGE_SITEFIXTURE, ".map"));
  // Load returns no bytes for a file it cannot open, so a missing build product is caught here.
  ASSERT_FALSE(pe.empty());
  std::string error;
  // The intact pair has to convert first; otherwise the refusal below could have another cause
  // than the damage.
  ASSERT_TRUE(image::ConvertPeToTe(pe, map, {"_PeiModuleCodeEnd", "PeiRuntime"}, error)) << error;
  GetParam().damage(pe, map);
  error.clear();
  EXPECT_FALSE(image::ConvertPeToTe(pe, map, {"_PeiModuleCodeEnd", "PeiRuntime"}, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Removes the map line of the first symbol whose name starts with prefix.
void RemoveMapLine(std::string& map, const std::string& prefix) {
  // The leading space ties the match to the start of a name. A prefix that ends in a space, as in
  // "_PeiModuleCodeEnd ", asks for the whole name.
  size_t at = map.find(" " + prefix);
  // A failed ASSERT leaves only this helper; the test calling it goes on, but is already marked as
  // failed.
  ASSERT_NE(at, std::string::npos) << prefix;
  // For a match on the first line rfind returns npos, and adding 1 wraps to 0, the start of the
  // text.
  size_t begin = map.rfind('\n', at) + 1;
  map.erase(begin, map.find('\n', at) + 1 - begin);
}

// The offsets are those of PE32. Data directories start at 0x60 of the optional header and take 8
// bytes each, with the size in the second half: 0x60 + 5 * 8 + 4 is the size of the base
// relocations, and index 6 is the debug directory. A section header takes 40 bytes, so sections +
// 40 is the second one, which is the relocation section in the fixture.
INSTANTIATE_TEST_SUITE_P(
    Malformed, PeToTeRefusal,
    ::testing::Values(
        Refusal{"Empty", [](image::Bytes& f, std::string&) { f.clear(); }, "no \"MZ\""},
        Refusal{"NoPeSignature", [](image::Bytes& f, std::string&) { f[PeFields(f).pe] = 'X'; }, "no \"PE\" signature"},
        Refusal{"TruncatedInSections", [](image::Bytes& f, std::string&) { f.resize(f.size() / 2); }, "truncated"},
        Refusal{"TruncatedInHeaders", [](image::Bytes& f, std::string&) { f.resize(PeFields(f).opt + 0x40); },
                "optional header is truncated"},
        Refusal{"WrongMachine", [](image::Bytes& f, std::string&) { image::Write16(f, PeFields(f).coff, 0x8664); },
                "not IA32"},
        Refusal{"Pe32Plus", [](image::Bytes& f, std::string&) { image::Write16(f, PeFields(f).opt, 0x20B); },
                "not PE32"},
        Refusal{"RelocationsStripped",
                [](image::Bytes& f, std::string&) { f[PeFields(f).coff + 0x12] |= 1; }, "relocations stripped"},
        Refusal{"NoRelocations",
                [](image::Bytes& f, std::string&) { image::Write32(f, PeFields(f).opt + 0x60 + 5 * 8 + 4, 0); },
                "no base relocations"},
        Refusal{"WithDebugDirectory",
                [](image::Bytes& f, std::string&) { image::Write32(f, PeFields(f).opt + 0x60 + 6 * 8 + 4, 28); },
                "debug directory"},
        Refusal{"NotABootServiceDriver",
                [](image::Bytes& f, std::string&) { image::Write16(f, PeFields(f).opt + 0x44, 0x0A); }, "subsystem"},
        Refusal{"UnequalAlignment",
                [](image::Bytes& f, std::string&) { image::Write32(f, PeFields(f).opt + 0x20, 0x1000); },
                "alignment"},
        Refusal{"RelocationsNotLast",
                [](image::Bytes& f, std::string&) { std::memcpy(&f[PeFields(f).sections + 40], ".data\0\0\0", 8); },
                "unexpected layout"},
        Refusal{"NoInitialisedSectionForTheTable",
                [](image::Bytes& f, std::string&) { image::Write32(f, PeFields(f).sections + 0x24, 0x60000080); },
                "holds no initialised contents"},
        Refusal{"BadRelocationBlock",
                [](image::Bytes& f, std::string&) {
                  // The section header holds its file pointer at 0x14. A relocation block opens
                  // with a page address and, 4 bytes on, its own size; 3 is less than the 8 bytes
                  // those two fields take.
                  uint32_t reloc = image::Read32(f, PeFields(f).sections + 40 + 0x14);
                  image::Write32(f, reloc + 4, 3);
                },
                "relocation block"},
        Refusal{"HugeSection",
                [](image::Bytes& f, std::string&) { image::Write32(f, PeFields(f).sections + 0x08, 0x7FFFFFFF); },
                "larger than any module image"},
        Refusal{"MapOfAnotherImage",
                [](image::Bytes&, std::string& m) {
                  // The entry point is written as section:offset, so the eight digits after the
                  // colon are its offset. Making it 0x10 sets the map at odds with the PE's own
                  // entry point.
                  size_t at = m.find("entry point at");
                  m.replace(m.find(':', at) + 1, 8, "00000010");
                },
                "does not belong"},
        Refusal{"NotAMap", [](image::Bytes&, std::string& m) { m = "hello\n"; }, "not a linker map"},
        Refusal{"NoEndOfCodeMarker", [](image::Bytes&, std::string& m) { RemoveMapLine(m, "_PeiModuleCodeEnd "); },
                "_PeiModuleCodeEnd"},
        Refusal{"UnpairedMarker", [](image::Bytes&, std::string& m) { RemoveMapLine(m, "IoStretchE"); },
                "has no partner"},
        Refusal{"EntryNotFirst",
                [](image::Bytes&, std::string& m) {
                  // The heading with its leading space has 15 characters and the newline is the
                  // sixteenth, so the new symbol starts on a line of its own. Its object is not
                  // from PeiRuntime, so it counts as module code lying before the entry point.
                  m.insert(m.find(" Static symbols") + 16,
                           " 0001:00000000       Earlier                    0000000000000100     x.obj\n");
                },
                "not the first byte of module code"},
        Refusal{"RuntimeInsideCodeRange",
                [](image::Bytes&, std::string& m) {
                  // Here the object is from PeiRuntime, so the same kind of insertion puts a
                  // library routine where only module code may lie.
                  m.insert(m.find(" Static symbols") + 16,
                           " 0001:00000010       _memset                    0000000000000210     PeiRuntime:memset.cpp.obj\n");
                },
                "runtime routine _memset"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Fills in the symbols alone; the other fields of the map keep their defaults, which is enough for
// collecting regions.
image::LinkMap MapOf(const std::vector<image::MapSymbol>& symbols) {
  image::LinkMap map;
  map.symbols = symbols;
  return map;
}

// Markers pair up by kind, number and object: a.obj has both an IoSite and an IoStretch pair
// numbered 1, and they stay apart. Five pairs give four regions, as a.obj's pair 0 and c.obj's
// pair 3 both become 0x210 to 0x218. The stretch ends at 0x309, where the next region starts;
// sharing that address is no overlap.
TEST(SiteRegions, FoldedPairsCountOnceAndTheListIsAscending) {
  // Two objects whose marker pairs identical-code folding put on one address, listed out of order.
  auto map = MapOf({{"IoSiteB7", 0x340, "b.obj"},
                    {"IoSiteE7", 0x348, "b.obj"},
                    {"IoSiteB0", 0x210, "a.obj"},
                    {"IoSiteE0", 0x218, "a.obj"},
                    {"IoSiteB3", 0x210, "c.obj"},
                    {"IoSiteE3", 0x218, "c.obj"},
                    {"IoStretchB1", 0x300, "a.obj"},
                    {"IoStretchE1", 0x309, "a.obj"},
                    {"IoSiteB1", 0x309, "a.obj"},
                    {"IoSiteE1", 0x310, "a.obj"}});
  std::string error;
  auto regions = image::CollectSiteRegions(map, 0x200, 0x400, error);
  ASSERT_TRUE(regions) << error;
  std::vector<image::SiteRegion> expected = {{0x210, 0x218}, {0x300, 0x309}, {0x309, 0x310}, {0x340, 0x348}};
  EXPECT_EQ(*regions, expected);
}

// Each case breaks one rule for the range 0x200 to 0x400. Equal numbers in different objects do
// not pair. An end at exactly 0x400 is already outside, since the closing marker itself has to lie
// in the range. In the last case the second pair starts at 0x218, before the first ends at 0x220.
TEST(SiteRegions, RefusesPairsThatCannotBeRegions) {
  struct Case {
    std::vector<image::MapSymbol> symbols;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {{{"IoSiteB0", 0x210, "a.obj"}, {"IoSiteE0", 0x218, "b.obj"}}, "has no partner"},
           {{{"IoSiteB0", 0x218, "a.obj"}, {"IoSiteE0", 0x210, "a.obj"}}, "not after its start"},
           {{{"IoSiteB0", 0x100, "a.obj"}, {"IoSiteE0", 0x108, "a.obj"}}, "outside the module's code range"},
           {{{"IoSiteB0", 0x3FC, "a.obj"}, {"IoSiteE0", 0x400, "a.obj"}}, "outside the module's code range"},
           {{{"IoSiteB0", 0x210, "a.obj"},
             {"IoSiteE0", 0x220, "a.obj"},
             {"IoSiteB1", 0x218, "a.obj"},
             {"IoSiteE1", 0x228, "a.obj"}},
            "overlap"},
       }) {
    std::string error;
    EXPECT_FALSE(image::CollectSiteRegions(MapOf(c.symbols), 0x200, 0x400, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The map lists addresses with the preferred base added, so 0x1001E8 less 0x100000 gives RVA
// 0x1E8. The offset is counted from the section's start instead: IoSiteB4 has offset 0x10 but RVA
// 0x1F8.
TEST(LinkMap, SymbolsGetTheirRvaAndObjectAtAnyBase) {
  const char* text =
      " x\n\n Timestamp is 00000000\n\n Preferred load address is 0000000000100000\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000000       _EntryPoint                00000000001001e8     Module.cpp.obj\n"
      " 0001:00000200       __aulldiv                  00000000001003e8     PeiRuntime:aulldiv.cpp.obj\n\n"
      " entry point at         0001:00000000\n\n Static symbols\n\n"
      " 0001:00000010       IoSiteB4                   00000000001001f8     Module.cpp.obj\n";
  std::string error;
  auto map = image::ParseLinkMap(text, error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->preferredBase, 0x100000u);
  EXPECT_EQ(map->entrySection, 1);
  EXPECT_EQ(map->entryOffset, 0u);
  // Exactly three: the static symbol after the entry point line counts, while the headings and the
  // entry point line itself do not.
  ASSERT_EQ(map->symbols.size(), 3u);
  EXPECT_EQ(map->Find("_EntryPoint")->rva, 0x1E8u);
  EXPECT_EQ(map->Find("__aulldiv")->object, "PeiRuntime:aulldiv.cpp.obj");
  EXPECT_EQ(map->Find("IoSiteB4")->rva, 0x1F8u);
  EXPECT_EQ(map->Find("IoSiteB4")->offset, 0x10u);
}

TEST(PeToTeTool, ARefusalWritesNoOutput) {
  std::string dir = ::testing::TempDir();
  std::string bad = dir + "/pe2te-bad.efi";
  std::string out = dir + "/pe2te-out.te";
  image::Bytes pe = Load(Beside(PEI_IMAGE_SITEFIXTURE, ".efi"));
  image::Write16(pe, PeFields(pe).coff, 0x8664);
  std::string error;
  ASSERT_TRUE(image::WriteFileAtomically(bad, pe, error)) << error;
  // An output left by an earlier run would look like one written despite the refusal.
  std::remove(out.c_str());
  // The tool is expected to complain here, so its error text is kept out of the test log.
  std::string command = std::string(PETOTE_PATH) + " --map " + Beside(PEI_IMAGE_SITEFIXTURE, ".map") + " " + bad +
                        " " + out + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "output written despite the refusal";

  // The same conversion of the good image writes the file the build made.
  command = std::string(PETOTE_PATH) + " --map " + Beside(PEI_IMAGE_SITEFIXTURE, ".map") + " --runtime-library PeiRuntime " +
            Beside(PEI_IMAGE_SITEFIXTURE, ".efi") + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The comparison covers the whole file, so the conversion has to be repeatable byte for byte.
  // Success at the same path also shows that the output was absent above because of the refusal
  // and not because the path cannot be written.
  EXPECT_EQ(Load(out), Load(PEI_IMAGE_SITEFIXTURE));
  std::remove(out.c_str());
  std::remove(bad.c_str());
}

}  // namespace

#endif
