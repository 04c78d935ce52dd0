// The modules' firmware files and the test volume, read byte by byte: header and data checksums,
// sizes, types, states, the sections of a PEIM file, the alignment that keeps each image's
// sections aligned, and in the volume each image rebased to the address it runs at.
#include <gtest/gtest.h>

#include "FfsTestSupport.h"
#include "TeImage.h"

#if defined(PEI_FFS_VRCONFIGPEI) && defined(PEI_FFS_CLOCKGENPEI) && defined(PEI_VOLUME)

namespace ffstest {
namespace {

constexpr uint32_t kVolumeEnd = 0x10000;  // 64 KiB, ending at 4 GiB
constexpr uint32_t kImageAlignment = 8;   // the images' section alignment

// The TE image's stripped header bytes: TE offset = RVA - this.
uint32_t Adjust(const Bytes& te) { return Le(te, 6, 2) - 40; }

class ModuleFile : public testing::TestWithParam<Module> {};

TEST_P(ModuleFile, IsAPeimWithCorrectChecksumsAndTheFourSections) {
  const Module& m = GetParam();
  const Bytes ffs = Load(m.ffs), te = Load(m.te);
  ASSERT_GT(ffs.size(), 24u + te.size());
  EXPECT_EQ(GuidAt(ffs, 0), m.guid);
  EXPECT_EQ(HeaderSum(ffs, 0), 0) << "header checksum";
  EXPECT_EQ(ffs[0x12], 0x06) << "type PEIM";
  // The state and attributes a platform's file builder writes, so that its volume builder takes
  // the file as it is: no attribute (8-byte data alignment, no data checksum), the fixed file
  // checksum, and the state of a complete valid file with the erase polarity clear.
  EXPECT_EQ(ffs[0x13], 0x00) << "attributes";
  EXPECT_EQ(ffs[0x11], 0xAA) << "the fixed file checksum";
  EXPECT_EQ(Le(ffs, 0x14, 3), ffs.size());
  EXPECT_EQ(ffs[0x17], 0x07) << "header under construction, header valid, data valid";

  const std::vector<Section> sections = Sections(ffs, 0);
  std::vector<uint8_t> types;
  for (const Section& s : sections) {
    types.push_back(s.type);
    EXPECT_EQ(s.offset % 4, 0u);
  }
  // TE first (a platform's file builder takes a PEIM's section stream only when it starts with the
  // image), then the PEI dependency expression, user interface, version; no filler before the image.
  ASSERT_EQ(types, (std::vector<uint8_t>{0x12, 0x1B, 0x15, 0x14}));
  auto body = [&](const Section& s) { return Bytes(ffs.begin() + s.offset + 4, ffs.begin() + s.offset + s.size); };
  EXPECT_EQ(body(sections[0]), te) << "the TE section holds the image unchanged";
  EXPECT_EQ(body(sections[1]), (Bytes{0x06, 0x08})) << "TRUE, END";
  EXPECT_EQ(body(sections[2]), Utf16z(m.name));
  Bytes version = {0x01, 0x00};  // build number 1
  const Bytes text = Utf16z("1.0");
  version.insert(version.end(), text.begin(), text.end());
  EXPECT_EQ(body(sections[3]), version);
  EXPECT_EQ(sections.back().offset + sections.back().size, ffs.size()) << "no bytes after the last section";

  // Wherever a volume puts the file (header 8-aligned, data at its declared alignment), the image
  // (TE header minus the stripped bytes) lands on its section alignment.
  static const uint32_t kAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const uint32_t declared = std::max(kAlignments[(ffs[0x13] >> 3) & 7], 8u);
  EXPECT_GE(declared, kImageAlignment);
  const int64_t imageInData = int64_t(sections[0].offset + 4) - 24 - Adjust(te);
  EXPECT_EQ(((imageInData % declared) + declared) % declared, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFile, testing::ValuesIn(Modules()),
                         [](const testing::TestParamInfo<Module>& p) { return std::string(p.param.name); });

// The files of the volume in order: offset, GUID, type.
struct VolumeEntry {
  size_t offset;
  std::string guid;
  uint8_t type;
};

TEST(TestVolume, HeaderAndFilesAreWellFormedAndEndWithTheTopFile) {
  const Bytes fv = Load(PEI_VOLUME);
  ASSERT_EQ(fv.size(), kVolumeEnd);
  EXPECT_EQ(Bytes(fv.begin(), fv.begin() + 16), Bytes(16, 0));
  EXPECT_EQ(GuidAt(fv, 0x10), "8C8CE578-8A3D-4F1C-9935-896185C32DD3") << "FFS2";
  EXPECT_EQ(Le(fv, 0x20, 4), fv.size());
  EXPECT_EQ(Le(fv, 0x24, 4), 0u);
  EXPECT_EQ(Le(fv, 0x28, 4), 0x4856465Fu) << "_FVH";
  const uint32_t attributes = Le(fv, 0x2C, 4);
  EXPECT_EQ(attributes & 0xC06, 0xC06u) << "erase polarity 1, memory-mapped, readable";
  EXPECT_EQ(Le(fv, 0x30, 2), 0x48u);
  uint16_t sum = 0;
  for (size_t i = 0; i < 0x48; i += 2) sum = uint16_t(sum + Le(fv, i, 2));
  EXPECT_EQ(sum, 0) << "header checksum";
  EXPECT_EQ(Le(fv, 0x34, 2), 0u) << "no extended header";
  EXPECT_EQ(fv[0x37], 2) << "revision";
  EXPECT_EQ(Le(fv, 0x38, 4), 16u);
  EXPECT_EQ(Le(fv, 0x3C, 4), 0x1000u);
  EXPECT_EQ(Le(fv, 0x40, 4) | Le(fv, 0x44, 4), 0u) << "block map terminator";

  std::vector<VolumeEntry> files;
  for (size_t at = 0x48; at < fv.size();) {
    ASSERT_EQ(at % 8, 0u);
    const size_t size = Le(fv, at + 0x14, 3);
    ASSERT_GE(size, 24u);
    ASSERT_LE(at + size, fv.size());
    EXPECT_EQ(HeaderSum(fv, at), 0) << "file at " << at;
    EXPECT_EQ(fv[at + 0x17], 0xF8);
    if (fv[at + 0x13] & 0x40)
      EXPECT_EQ(uint8_t(Sum8(fv, at + 24, at + size) + fv[at + 0x11]), 0) << "file at " << at;
    else
      EXPECT_EQ(fv[at + 0x11], 0xAA) << "file at " << at;
    if (fv[at + 0x12] == 0xF0)  // a pad file's data is erased
      EXPECT_EQ(Bytes(fv.begin() + at + 24, fv.begin() + at + size), Bytes(size - 24, 0xFF));
    files.push_back({at, GuidAt(fv, at), fv[at + 0x12]});
    const size_t next = (at + size + 7) & ~size_t(7);
    EXPECT_EQ(Bytes(fv.begin() + at + size, fv.begin() + std::min(next, fv.size())), Bytes(std::min(next, fv.size()) - at - size, 0xFF));
    at = next;
  }
  std::vector<std::string> named;
  for (const VolumeEntry& f : files)
    if (f.type != 0xF0) named.push_back(f.guid);
  EXPECT_EQ(named, (std::vector<std::string>{Modules()[0].guid, Modules()[1].guid, Modules()[2].guid,
                                             "1BA0062E-C779-4582-8566-336AE8F78F09"}));
  // The top file ends the volume, at 4 GiB: its last 16 bytes are the reset vector, a halt.
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back().type, 0x01) << "raw";
  EXPECT_EQ(files.back().offset + Le(fv, files.back().offset + 0x14, 3), fv.size());
  const Bytes resetVector(fv.end() - 16, fv.end());
  EXPECT_EQ(resetVector, (Bytes{0xFA, 0xF4, 0xEB, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "CLI; HLT; JMP to the HLT";
}

// In the volume each module's file is its .ffs file with the TE image rebased to the address it
// runs in place at and the state of a valid file for the volume's erase polarity.
TEST(TestVolume, HoldsEachFileWithItsImageRebasedToRunInPlace) {
  const Bytes fv = Load(PEI_VOLUME);
  for (const Module& m : Modules()) {
    SCOPED_TRACE(m.name);
    const Bytes ffs = Load(m.ffs), teFile = Load(m.te);
    size_t at = 0x48;
    while (at < fv.size() && GuidAt(fv, at) != m.guid) at = (at + Le(fv, at + 0x14, 3) + 7) & ~size_t(7);
    ASSERT_LT(at, fv.size());
    ASSERT_EQ(Le(fv, at + 0x14, 3), ffs.size());
    const size_t teInFile = Sections(ffs, 0)[0].offset + 4;
    const uint64_t address = 0x100000000ull - kVolumeEnd + at + teInFile;  // of the TE header
    const uint64_t imageBase = address - Adjust(teFile);
    EXPECT_EQ(imageBase % kImageAlignment, 0u);

    std::string error;
    auto te = image::ParseTe(teFile, error);
    ASSERT_TRUE(te) << error;
    ASSERT_FALSE(te->fixups.empty());
    Bytes expected = ffs;
    const image::Bytes rebased = image::Rebase(*te, imageBase);
    std::copy(rebased.begin(), rebased.end(), expected.begin() + teInFile);
    expected[0x17] = 0xF8;
    EXPECT_EQ(Bytes(fv.begin() + at, fv.begin() + at + ffs.size()), expected);
    EXPECT_EQ(Le(fv, at + teInFile + 0x10, 4), uint32_t(imageBase)) << "the TE header's image base";
  }
}

}  // namespace
}  // namespace ffstest

#endif
