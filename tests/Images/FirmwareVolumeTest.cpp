// The TE images as a firmware-volume tool sees them: each image is put into a PEIM file of a
// minimal firmware volume, and UEFIExtract (an independent reader of volumes and TE sections)
// must find the TE section and read back the header fields the image carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ImageTestSupport.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

const uint8_t kFfs2Guid[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};  // 8C8CE578-8A3D-4F1C-...
const uint8_t kFileGuid[16] = {0x0C, 0x1B, 0x2A, 0x3F, 0x11, 0x11, 0x22, 0x42,
                               0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66};  // 3F2A1B0C-1111-4222-...

// A volume of 4 KiB blocks holding one PEIM file with one TE section.
image::Bytes MakeVolume(const image::Bytes& te) {
  image::Bytes section(4);
  image::Write32(section, 0, (uint32_t)(4 + te.size()) | (0x12u << 24));  // EFI_SECTION_TE
  section.insert(section.end(), te.begin(), te.end());

  image::Bytes file(24, 0);
  std::copy(kFileGuid, kFileGuid + 16, file.begin());
  file[18] = 0x06;  // EFI_FV_FILETYPE_PEIM
  uint32_t fileSize = (uint32_t)(24 + section.size());
  file[20] = (uint8_t)fileSize;
  file[21] = (uint8_t)(fileSize >> 8);
  file[22] = (uint8_t)(fileSize >> 16);
  uint8_t sum = 0;
  for (uint8_t b : file) {
    sum += b;  // header checksum over the header with checksums and state zero
  }
  file[16] = (uint8_t)(0x100 - sum);
  file[17] = 0xAA;  // no file checksum
  file[23] = 0xF8;  // state: header and data valid
  file.insert(file.end(), section.begin(), section.end());

  const uint32_t headerSize = 0x48;
  uint32_t length = (headerSize + (uint32_t)file.size() + 0xFFF) / 0x1000 * 0x1000;
  image::Bytes fv(headerSize, 0);
  std::copy(kFfs2Guid, kFfs2Guid + 16, fv.begin() + 16);
  image::Write64(fv, 32, length);
  image::Write32(fv, 40, 0x4856465F);  // "_FVH"
  image::Write32(fv, 44, 0x0004FEFF);  // attributes: erase polarity 1, all capabilities
  image::Write16(fv, 48, headerSize);
  fv[55] = 2;                           // revision
  image::Write32(fv, 56, length / 0x1000);  // block map: n blocks of 4 KiB, then {0, 0}
  image::Write32(fv, 60, 0x1000);
  uint16_t check = 0;
  for (uint32_t i = 0; i < headerSize; i += 2) {
    check += image::Read16(fv, i);
  }
  image::Write16(fv, 50, (uint16_t)(0x10000 - check));
  fv.insert(fv.end(), file.begin(), file.end());
  fv.resize(length, 0xFF);
  return fv;
}

std::string Field(const std::string& info, const std::string& name) {
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ": ", 0) == 0) {
      return line.substr(name.size() + 2);
    }
  }
  return "(missing)";
}

std::string HexField(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%Xh", v);
  return buf;
}

TEST(FirmwareVolume, AnIndependentReaderFindsEachTeImage) {
#if !defined(UEFIEXTRACT_PATH)
  GTEST_SKIP() << "UEFIExtract (Debian package uefitool-cli) was not found at configure time";
#else
  std::vector<std::string> images = {PEI_IMAGE_SITEFIXTURE};
#if defined(PEI_IMAGE_VRCONFIGPEI)
  images.push_back(PEI_IMAGE_VRCONFIGPEI);
#endif
#if defined(PEI_IMAGE_CLOCKGENPEI)
  images.push_back(PEI_IMAGE_CLOCKGENPEI);
#endif
  for (const std::string& path : images) {
    SCOPED_TRACE(path);
    std::string error;
    auto te = image::ParseTe(imagetest::Load(path), error);
    ASSERT_TRUE(te) << error;
    std::string fv = ::testing::TempDir() + "/pei-image-volume-" + std::to_string(getpid()) + ".fv";
    ASSERT_TRUE(image::WriteFileAtomically(fv, MakeVolume(te->file), error)) << error;
    std::string command = "cd " + ::testing::TempDir() + " && " UEFIEXTRACT_PATH " " + fv + " all > /dev/null 2>&1";
    std::system(command.c_str());
    std::string info = imagetest::LoadText(fv + ".dump/0 8C8CE578-8A3D-4F1C-9935-896185C32DD3/"
                                           "0 3F2A1B0C-1111-4222-8333-444455556666/0 TE image section/info.txt");
    ASSERT_FALSE(info.empty()) << "UEFIExtract found no TE section";
    EXPECT_EQ(Field(info, "Signature"), "5A56h");
    EXPECT_EQ(Field(info, "Machine type"), "x86");
    EXPECT_EQ(Field(info, "Number of sections"), std::to_string(te->sections.size()));
    EXPECT_EQ(Field(info, "Subsystem"), "0Bh");
    EXPECT_EQ(Field(info, "Stripped size").substr(0, Field(info, "Stripped size").find(' ')), HexField(te->strippedSize));
    EXPECT_EQ(Field(info, "Base of code"), HexField(te->baseOfCode));
    EXPECT_EQ(Field(info, "Address of entry point"), HexField(te->entryPoint));
    EXPECT_EQ(Field(info, "Body size").substr(0, Field(info, "Body size").find(' ')), HexField((uint32_t)te->file.size()));
    std::system(("rm -rf '" + fv + "' '" + fv + ".dump' '" + fv + ".report.txt'").c_str());
  }
#endif
}

}  // namespace

#endif
