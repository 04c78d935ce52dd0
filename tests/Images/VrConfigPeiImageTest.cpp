// The VrConfigPei image's port-I/O site table: IoDelay's two writes to 0xEB, the POST-code write
// to 0x80 on each of the two halt paths (read and write transfers), and the RTC index write to
// 0x74 and data read from 0x75: 6 regions, NOP-bracketed, in address order, inside the module's
// own code, each holding exactly its one access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImagePaths.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_VRCONFIGPEI)

namespace {

// The access inside a bracket with constant port and value, as "out 0x74 0x0E" or "in 0x75";
// "" for any other shape.
std::string Access(const image::Bytes& b) {
  const size_t n = b.size();
  if (n < 7 || b[0] != 0x90 || b[n - 1] != 0x90 || b[1] != 0x66 || b[2] != 0xBA) return "";
  char buf[32];
  const unsigned port = b[3] | b[4] << 8;
  if (n == 9 && b[5] == 0xB0 && b[7] == 0xEE) {
    std::snprintf(buf, sizeof buf, "out 0x%02X 0x%02X", port, b[6]);
    return buf;
  }
  if (n == 7 && b[5] == 0xEC) {
    std::snprintf(buf, sizeof buf, "in 0x%02X", port);
    return buf;
  }
  return "";
}

TEST(VrConfigPeiImage, HoldsTheSixPortIoRegions) {
  std::ifstream in(PEI_IMAGE_VRCONFIGPEI, std::ios::binary);
  ASSERT_TRUE(in);
  std::string error;
  auto te = image::ParseTe(image::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), error);
  ASSERT_TRUE(te) << error;
  const image::SiteTable& t = te->siteTable;

  ASSERT_EQ(t.regions.size(), 6u);
  std::vector<std::string> accesses;
  for (size_t i = 0; i < t.regions.size(); i++) {
    const image::SiteRegion& r = t.regions[i];
    if (i > 0) EXPECT_GT(r.start, t.regions[i - 1].end) << "region " << i;
    EXPECT_LT(r.start, r.end);
    EXPECT_GE(r.start, t.codeStart);
    EXPECT_LE(r.end, t.codeStart + t.codeLength);
    image::Bytes bytes;
    ASSERT_TRUE(te->ReadRva(r.start, r.end - r.start + 1, bytes));
    accesses.push_back(Access(bytes));
  }
  std::sort(accesses.begin(), accesses.end());
  EXPECT_EQ(accesses, (std::vector<std::string>{"in 0x75", "out 0x74 0x0E", "out 0x80 0xCD", "out 0x80 0xCD",
                                                "out 0xEB 0xFF", "out 0xEB 0xFF"}));
}

}  // namespace

#endif
