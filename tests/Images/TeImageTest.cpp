// The TE images as built: header, sections, relocations and site table against the format's
// definitions, read with literal offsets so that the check does not share the converter's code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ImageTestSupport.h"
#include "LinkMap.h"
#include "PeToTe.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_SITEFIXTURE)  // the build links the IA32 images

namespace {

using imagetest::Beside;
using imagetest::Load;

uint32_t U32(const image::Bytes& b, size_t at) { return image::Read32(b, at); }
uint16_t U16(const image::Bytes& b, size_t at) { return image::Read16(b, at); }

TEST(TeImage, HeaderAndSectionsFollowTheirDefinitions) {
  image::Bytes te = Load(PEI_IMAGE_SITEFIXTURE);
  image::Bytes pe = Load(Beside(PEI_IMAGE_SITEFIXTURE, ".efi"));
  ASSERT_GE(te.size(), 40u);
  uint32_t peOffset = U32(pe, 0x3C);
  uint32_t optionalHeader = peOffset + 24;
  uint32_t sectionTable = optionalHeader + U16(pe, peOffset + 4 + 16);

  EXPECT_EQ(U16(te, 0x00), 0x5A56);                            // "VZ"
  EXPECT_EQ(U16(te, 0x02), 0x014C);                            // IA32
  EXPECT_EQ(te[0x05], 0x0B);                                   // EFI boot service driver
  // StrippedSize: the headers up to the section table, less what makes D = StrippedSize - 40 four
  // more than a multiple of 8 (the image then lies 8-byte aligned behind a TE section header that
  // starts a firmware file's 8-byte aligned data).
  EXPECT_LE(U16(te, 0x06), sectionTable);
  EXPECT_GT(U16(te, 0x06) + 8, sectionTable);
  EXPECT_EQ((U16(te, 0x06) - 40) % 8, 4u);
  EXPECT_EQ(U32(te, 0x08), U32(pe, optionalHeader + 0x10));   // entry point
  EXPECT_EQ(U32(te, 0x0C), U32(pe, optionalHeader + 0x14));   // base of code
  EXPECT_EQ(image::Read64(te, 0x10), U32(pe, optionalHeader + 0x1C));  // image base
  EXPECT_GT(U16(te, 0x06), 40);
  EXPECT_GT(U32(te, 0x0C), U16(te, 0x06));

  // Sections: raw data at its RVA (TE offset = RVA - D), .reloc last and named by directory 0.
  const uint32_t d = U16(te, 0x06) - 40;
  const unsigned count = te[0x04];
  ASSERT_EQ(count, U16(pe, peOffset + 4 + 2));
  std::string lastName;
  for (unsigned i = 0; i < count; i++) {
    size_t h = 40 + 40 * i;
    lastName = std::string(reinterpret_cast<const char*>(&te[h]), strnlen(reinterpret_cast<const char*>(&te[h]), 8));
    EXPECT_EQ(U32(te, h + 0x14), U32(te, h + 0x0C)) << lastName << ": raw data not at its RVA";
    EXPECT_LE(U32(te, h + 0x14) - d + U32(te, h + 0x10), te.size()) << lastName;
    if (i + 2 == count) {  // carries the debug entry and the site table
      EXPECT_NE(U32(te, h + 0x24) & 0x40, 0u) << lastName << " not marked as initialised data";
    }
    if (lastName == ".reloc") {
      EXPECT_EQ(U32(te, 0x18), U32(te, h + 0x0C));
      EXPECT_EQ(U32(te, 0x1C), U32(te, h + 0x08));
    }
  }
  EXPECT_EQ(lastName, ".reloc");
  EXPECT_NE(U32(te, 0x1C), 0u);

  // The empty debug directory entry, then the site table right after it.
  uint32_t debug = U32(te, 0x20);
  ASSERT_EQ(U32(te, 0x24), 28u);
  for (uint32_t i = 0; i < 28; i++) {
    EXPECT_EQ(te[debug - d + i], 0) << "debug entry byte " << i;
  }
  uint32_t table = debug + 28 - d;
  EXPECT_EQ(U32(te, table + 0x00), 0x18u);
  EXPECT_EQ(U32(te, table + 0x04), 0x80028002u);
  EXPECT_EQ(U32(te, table + 0x08), debug + 28 + 0x18);
  EXPECT_EQ(U32(te, table + 0x0C) % 8, 0u);
  EXPECT_EQ(U32(te, table + 0x10), U32(te, table + 0x08) + U32(te, table + 0x0C));
  EXPECT_EQ(U32(te, table + 0x14), 8u);
}

TEST(TeImage, SiteTableRecordsTheMarkersAndTheModuleCodeRange) {
  std::string error;
  auto te = image::ParseTe(Load(PEI_IMAGE_SITEFIXTURE), error);
  ASSERT_TRUE(te) << error;
  image::Bytes mapBytes = Load(Beside(PEI_IMAGE_SITEFIXTURE, ".map"));
  auto map = image::ParseLinkMap(std::string(mapBytes.begin(), mapBytes.end()), error);
  ASSERT_TRUE(map) << error;

  const image::SiteTable& t = te->siteTable;
  EXPECT_EQ(t.codeStart, te->entryPoint);
  ASSERT_NE(map->Find("_PeiModuleCodeEnd"), nullptr);
  EXPECT_EQ(t.codeStart + t.codeLength, map->Find("_PeiModuleCodeEnd")->rva);
  for (const image::MapSymbol& s : map->symbols) {
    if (s.object.rfind("PeiRuntime:", 0) == 0) {
      EXPECT_FALSE(s.rva >= t.codeStart && s.rva < t.codeStart + t.codeLength) << s.name << " inside the code range";
    }
  }
  // The fixture: one 32-bit read and write, CMOS index and data, the stretch, the POST-code write
  // of two folded functions (once), two delay writes.
  ASSERT_EQ(t.regions.size(), 8u);
  int stretches = 0;
  for (size_t i = 0; i < t.regions.size(); i++) {
    const image::SiteRegion& r = t.regions[i];
    if (i > 0) {
      EXPECT_GT(r.start, t.regions[i - 1].start);
    }
    image::Bytes first, last;
    ASSERT_TRUE(te->ReadRva(r.start, 1, first) && te->ReadRva(r.end, 1, last));
    if (first[0] == 0x90) {
      EXPECT_EQ(last[0], 0x90) << "region at " << r.start;
    } else {
      stretches++;
    }
  }
  EXPECT_EQ(stretches, 1);
}

}  // namespace

#endif
