// The ClockGenPei image's port-I/O site table: the write to 0xCF9, the read of 0x1854 and its three
// writes (two for a change's begin, one shared by end and before-reset), CmosRead's index write and
// data read, CmosReadUpper's two accesses and its unbracketed stretch, CmosWriteChipFlags' two
// writes and IoDelay's two: 14 regions, in address order, inside the module's own code.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ImagePaths.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_CLOCKGENPEI)

namespace {

TEST(ClockGenPeiImage, HoldsTheFourteenPortIoRegions) {
  std::ifstream in(PEI_IMAGE_CLOCKGENPEI, std::ios::binary);
  ASSERT_TRUE(in);
  std::string error;
  auto te = image::ParseTe(image::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), error);
  ASSERT_TRUE(te) << error;
  const image::SiteTable& t = te->siteTable;

  ASSERT_EQ(t.regions.size(), 14u);
  int bracketed = 0, stretches = 0;
  for (size_t i = 0; i < t.regions.size(); i++) {
    const image::SiteRegion& r = t.regions[i];
    if (i > 0) EXPECT_GT(r.start, t.regions[i - 1].end) << "region " << i;
    EXPECT_LT(r.start, r.end);
    EXPECT_GE(r.start, t.codeStart);
    EXPECT_LE(r.end, t.codeStart + t.codeLength);
    image::Bytes first, last;
    ASSERT_TRUE(te->ReadRva(r.start, 1, first) && te->ReadRva(r.end, 1, last));
    if (first[0] == 0x90 && last[0] == 0x90) {
      bracketed++;
    } else {
      stretches++;
    }
  }
  EXPECT_EQ(bracketed, 13);
  EXPECT_EQ(stretches, 1);
}

}  // namespace

#endif
