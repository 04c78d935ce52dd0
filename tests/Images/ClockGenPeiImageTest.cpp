// The ClockGenPei image's port-I/O site table, decoded: the write to 0xCF9, the read of 0x1854 and
// its three writes (two for a change's begin, one shared by end and before-reset), CmosRead's
// index write and data read on a port chosen at run time, CmosReadUpper's two accesses and its
// unbracketed stretch, CmosWriteChipFlags' two writes and IoDelay's two: 14 regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ImageCheck.h"
#include "ImagePaths.h"

#if defined(PEI_IMAGE_CLOCKGENPEI)

namespace {

// "0x1854 out dx, eax" for a bracketed access ("runtime" when the port comes from a register),
// "stretch" for an unbracketed one that restores the interrupt flag.
std::string Describe(const image::RegionReport& r) {
  if (!r.bracketed) {
    bool sti = false, io = false;
    for (const image::Instruction& i : r.instructions) {
      sti |= i.text == "sti";
      io |= i.portIo;
    }
    return sti && !io ? "stretch" : "unbracketed stretch without its restore";
  }
  std::string port = "?", access = "?";
  for (const image::Instruction& i : r.instructions) {
    if (i.text.rfind("mov dx, ", 0) == 0) {
      const std::string operand = i.text.substr(8);
      port = operand.rfind("0x", 0) == 0 ? operand : "runtime";
    }
    if (i.portIo) access = i.text;
  }
  return port + " " + access;
}

TEST(ClockGenPeiImage, HoldsTheFourteenPortIoRegions) {
  std::string error;
  auto result = image::CheckImageFile(PEI_IMAGE_CLOCKGENPEI, "", error);
  ASSERT_TRUE(result) << error;
  EXPECT_TRUE(result->Ok()) << image::FormatCheck(*result);
  EXPECT_EQ(result->portIoCount, 13u);

  std::vector<std::string> regions;
  for (const image::RegionReport& r : result->regions) regions.push_back(Describe(r));
  std::sort(regions.begin(), regions.end());
  std::vector<std::string> expected = {
      "0x1854 in eax, dx",  "0x1854 out dx, eax", "0x1854 out dx, eax", "0x1854 out dx, eax",
      "0x72 out dx, al",    "0x72 out dx, al",    "0x73 in al, dx",     "0x73 out dx, al",
      "0xcf9 out dx, al",   "0xeb out dx, al",    "0xeb out dx, al",    "runtime in al, dx",
      "runtime out dx, al", "stretch"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(regions, expected) << image::FormatCheck(*result);
}

}  // namespace

#endif
