// The image check on the built images, and on images whose site table or code was damaged: each
// kind of fault is found and named.
#include <gtest/gtest.h>

#include <functional>

#include "ImageCheck.h"
#include "ImageTestSupport.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

using imagetest::Beside;

// Runs the image check on each built image and expects no problem, then on damaged copies of the
// fixture image and expects the matching message. The damage is done in memory: a Damage entry
// edits the parsed image or link map, and TheFault checks the same objects before and after. Edits
// through Regions reach the parsed site table, while Patch changes the file bytes, so table and
// code can be made to disagree. The entries address regions by index and so depend on the order of
// the fixture's port accesses.
struct BuiltImage {
  const char* path;
  int regions;  // marked port-I/O regions of its site table
};

// The counts are compared for equality, so a module change that adds or removes a region has to be
// followed here.
const BuiltImage kBuiltImages[] = {
    {PEI_IMAGE_SITEFIXTURE, 8},
    {PEI_IMAGE_VRCONFIGPEI, 6},
    {PEI_IMAGE_CLOCKGENPEI, 14},
};

TEST(ImageCheck, EveryBuiltImagePasses) {
  for (const BuiltImage& built : kBuiltImages) {
    std::string error;
    auto result = image::CheckImageFile(built.path, "", error);
    ASSERT_TRUE(result) << error;
    EXPECT_TRUE(result->Ok()) << image::FormatCheck(*result);
    EXPECT_TRUE(result->runtimeChecked) << built.path << ": its link map was not found";
    EXPECT_GT(result->portIoCount, 0u);
    EXPECT_EQ(image::CountSiteRegions(built.path), built.regions) << built.path;
  }
}

TEST(ImageCheck, ListsEachRegionWithItsInstructions) {
  std::string error;
  auto result = image::CheckImageFile(PEI_IMAGE_SITEFIXTURE, "", error);
  ASSERT_TRUE(result) << error;
  std::string listing = image::FormatCheck(*result);
  EXPECT_NE(listing.find("region 1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("unbracketed stretch"), std::string::npos) << listing;
  EXPECT_NE(listing.find("in eax, dx"), std::string::npos) << listing;
  EXPECT_NE(listing.find("out dx, al"), std::string::npos) << listing;
  // STI is no port access, so finding it shows that the listing goes beyond the INs and OUTs.
  EXPECT_NE(listing.find("sti"), std::string::npos) << listing;
  EXPECT_NE(listing.find("result: OK"), std::string::npos) << listing;
}

struct Damage {
  const char* name;
  std::function<void(image::TeImage&, image::LinkMap&)> apply;
  const char* finding;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class ImageCheckFinds : public ::testing::TestWithParam<Damage> {};

// The fixture's regions, in order: IN eax, OUT eax, OUT 0x72, IN 0x73, stretch, OUT 0x80 (two
// folded copies), OUT 0xEB, OUT 0xEB.
TEST_P(ImageCheckFinds, TheFault) {
  std::string error;
  auto te = image::ParseTe(imagetest::Load(PEI_IMAGE_SITEFIXTURE), error);
  ASSERT_TRUE(te) << error;
  auto map = image::ParseLinkMap(imagetest::LoadText(Beside(PEI_IMAGE_SITEFIXTURE, ".map")), error);
  ASSERT_TRUE(map) << error;
  // The damage entries index regions up to 7, so the count has to hold before one is applied.
  ASSERT_EQ(te->siteTable.regions.size(), 8u);
  // Passing first proves that the finding below comes from the damage.
  ASSERT_TRUE(image::CheckImage(*te, &*map).Ok());
  GetParam().apply(*te, *map);
  image::ImageCheckResult result = image::CheckImage(*te, &*map);
  EXPECT_FALSE(result.Ok());
  std::string all;
  // One damage may raise several problems, so the expected text may stand in any of them.
  for (const std::string& p : result.problems) {
    all += p + "\n";
  }
  EXPECT_NE(all.find(GetParam().finding), std::string::npos) << all;
}

std::vector<image::SiteRegion>& Regions(image::TeImage& te) { return te.siteTable.regions; }

// Overwrites code bytes at an RVA in the image file.
void Patch(image::TeImage& te, uint32_t rva, std::vector<uint8_t> bytes) {
  // Section headers of a TE image keep file offsets of the PE it came from, and Adjust() corrects
  // for the headers cut off. With raw pointer 0x400, virtual address 0x1000 and an adjustment of
  // 0x100, RVA 0x1010 is at file offset 0x310. The RVA has to lie in a section.
  const image::Section* s = te.SectionAt(rva);
  std::copy(bytes.begin(), bytes.end(), te.file.begin() + (s->pointerToRawData + rva - s->virtualAddress - te.Adjust()));
}

// A region's end is the address of its closing NOP, not of the byte after it. A patch at end
// therefore replaces the NOP, and the three bytes at end - 3 stop just before it.
INSTANTIATE_TEST_SUITE_P(
    DamagedFixture, ImageCheckFinds,
    ::testing::Values(
        Damage{"RegionMissing", [](image::TeImage& te, image::LinkMap&) { Regions(te).erase(Regions(te).begin() + 2); },
               "out dx, al at"},
        Damage{"StartAfterTheNop", [](image::TeImage& te, image::LinkMap&) { Regions(te)[3].start += 1; },
               "does not open with a NOP"},
        Damage{"EndBeforeTheNop",
               [](image::TeImage& te, image::LinkMap&) { Regions(te)[3].end -= 1; },
               "does not end on a closing NOP"},
        Damage{"EndInsideAnInstruction",
               [](image::TeImage& te, image::LinkMap&) { Regions(te)[0].end = Regions(te)[0].start + 2; },
               "ends inside an instruction"},
        Damage{"TwoAccessesInOneBracket",
               [](image::TeImage& te, image::LinkMap&) {
                 // The end is copied before region 3 is erased; afterwards index 3 would be the
                 // stretch.
                 Regions(te)[2].end = Regions(te)[3].end;
                 Regions(te).erase(Regions(te).begin() + 3);
               },
               "more than one IN or OUT"},
        Damage{"NotALoadInTheBracket",
               [](image::TeImage& te, image::LinkMap&) { Patch(te, Regions(te)[6].start + 5, {0x30, 0xC0}); },
               "not a load of the port or value register"},
        Damage{"ClosingNopTurnedIntoAnOut",
               [](image::TeImage& te, image::LinkMap&) { Patch(te, Regions(te)[7].end, {0xEE}); },
               "lies outside every bracketed region"},
        Damage{"AccessNotLastInTheBracket",
               [](image::TeImage& te, image::LinkMap&) { Patch(te, Regions(te)[1].end - 3, {0xEF, 0x89, 0xC8}); },
               "before the closing NOP is not an IN or OUT"},
        Damage{"CodeRangeNotAtTheEntryPoint", [](image::TeImage& te, image::LinkMap&) { te.siteTable.codeStart += 1; },
               "not at the entry point"},
        Damage{"RegionOutsideTheCodeRange",
               [](image::TeImage& te, image::LinkMap&) { te.siteTable.codeLength = Regions(te)[7].start - te.siteTable.codeStart; },
               "outside the module's code range"},
        Damage{"DebugEntryNotEmpty",
               [](image::TeImage& te, image::LinkMap&) { Patch(te, te.debugDirectory.rva + 12, {0x02}); },
               "debug directory entry before the site table is not empty"},
        Damage{"RuntimeInsideTheCodeRange",
               [](image::TeImage& te, image::LinkMap& map) {
                 // The image stays intact here; only the map places a library routine among the
                 // module's code.
                 map.symbols.push_back({"_memcpy", te.siteTable.codeStart + 4, "PeiRuntime:memcpy.cpp.obj"});
               },
               "runtime routine _memcpy"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace

#endif
