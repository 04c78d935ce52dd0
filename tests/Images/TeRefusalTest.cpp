// The TE reader, which the image check, the rebase and the emulator all trust, refuses a
// truncated or corrupt image with a message that names the fault; the image check's file entry
// passes the refusal on.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ImageCheck.h"
#include "ImageTestSupport.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

// One damaged image. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct Corruption {
  const char* name;
  std::function<void(image::Bytes&)> apply;
  const char* message;  // part of the refusal
};

// Little-endian, low byte first. The caller must make sure the bytes at the offset exist, since
// nothing here grows the buffer.
void Put16(image::Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(image::Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// The site table's header RVA: directly after the debug directory entry (header field 0x20).
uint32_t SiteTableRva(const image::Bytes& te) { return image::Read32(te, 0x20) + 28; }
// Raw data sits at its RVA less StrippedSize - 40, the headers dropped beyond the 40-byte TE
// header. With StrippedSize 0x200 the shift is 0x1D8, so RVA 0x400 is at offset 0x228.
size_t FileOffset(const image::Bytes& te, uint32_t rva) { return rva - (image::Read16(te, 6) - 40); }

// Each entry starts from a fresh good image. The site table entries find their target through
// header fields 0x06 and 0x20, so those must still be intact when the offset is computed. "Odd"
// means no whole number of 8-byte regions: 12 leaves 4 over.
const Corruption kCorruptions[] = {
    {"Empty", [](image::Bytes& f) { f.clear(); }, "shorter than a TE header"},
    {"HeaderCut", [](image::Bytes& f) { f.resize(24); }, "shorter than a TE header"},
    {"PeInsteadOfTe", [](image::Bytes& f) { f[0] = 'M', f[1] = 'Z'; }, "no TE signature"},
    {"NotIa32", [](image::Bytes& f) { Put16(f, 2, 0x8664); }, "not IA32"},
    {"StrippedSizeTooSmall", [](image::Bytes& f) { Put16(f, 6, 40); }, "StrippedSize"},
    {"MoreSectionsThanTheFileHolds", [](image::Bytes& f) { f[4] = 0xFF; }, "does not fit the file"},
    {"CutInTheSections", [](image::Bytes& f) { f.resize(f.size() / 2); }, "lies outside the file"},
    {"EntryPointOutsideEverySection", [](image::Bytes& f) { Put32(f, 8, 0x7FFFFFF0); }, "lies in no section"},
    {"NoRelocations", [](image::Bytes& f) { Put32(f, 0x18, 0), Put32(f, 0x1C, 0); }, "relocations are stripped"},
    {"SiteTableTagWrong",
     [](image::Bytes& f) { Put32(f, FileOffset(f, SiteTableRva(f)) + 4, 0x12345678); }, "tag is 0x12345678"},
    {"RegionListSizeOdd",
     [](image::Bytes& f) { Put32(f, FileOffset(f, SiteTableRva(f)) + 0x0C, 12); }, "not a multiple of 8"},
    {"RegionListOutsideTheFile",
     [](image::Bytes& f) { Put32(f, FileOffset(f, SiteTableRva(f)) + 0x08, 0x7FFFFF00); }, "lies outside the file"},
};

class TeRefusal : public ::testing::TestWithParam<Corruption> {};

TEST_P(TeRefusal, NamesTheFault) {
  image::Bytes file = imagetest::Load(PEI_IMAGE_VRCONFIGPEI);
  std::string error;
  // The untouched image must parse first, so that the later refusal can only come from the
  // corruption.
  ASSERT_TRUE(image::ParseTe(file, error)) << error;
  GetParam().apply(file);
  error.clear();
  EXPECT_FALSE(image::ParseTe(file, error));
  // A refusal for some other reason fails here, because the text must contain this case's own
  // fragment.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, TeRefusal, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageCheckFile, PassesTheReadersRefusalOn) {
  const std::string path = ::testing::TempDir() + "truncated.te";
  image::Bytes file = imagetest::Load(PEI_IMAGE_VRCONFIGPEI);
  // 30 bytes is less than the 40-byte header.
  file.resize(30);
  std::string error;
  ASSERT_TRUE(image::WriteFileAtomically(path, file, error)) << error;
  // EXPECT rather than ASSERT, so a failure still reaches the removal of the temporary file.
  EXPECT_FALSE(image::CheckImageFile(path, "", error));
  EXPECT_NE(error.find("shorter than a TE header"), std::string::npos) << error;
  std::remove(path.c_str());
}

}  // namespace

#endif
