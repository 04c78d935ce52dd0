// Malformed inputs are refused with a message that names the fault, and the tool then writes
// nothing: no output file, no half-written one, an existing one left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "FfsTestSupport.h"
#include "FirmwareFile.h"
#include "FirmwareVolume.h"

#if defined(PEI_FFS_VRCONFIGPEI) && defined(PEI_FFS_CLOCKGENPEI)

namespace ffstest {
namespace {

// The valid baseline for the PEIM file cases: each case spoils one thing in it or in the TE image.
// `Guid::Parse` is dereferenced unchecked, so the module table's GUID text must parse.
fv::PeimFileContents Contents() {
  return {*fv::Guid::Parse(Modules()[0].guid), "VrConfigPei", "1.0", 1, fv::TrueDependencyExpression(), 8};
}

// One row of the table. `change` edits copies that the test has just made, so no case sees
// another's damage. `name` becomes part of the gtest name, so it must be unique in the suite and
// hold only letters, digits and underscores.
struct FileCase {
  const char* name;
  std::function<void(Bytes& te, fv::PeimFileContents& contents)> change;
  const char* message;  // a part of the error
};

class BadPeimInput : public testing::TestWithParam<FileCase> {};

TEST_P(BadPeimInput, IsRefusedWithAMessage) {
  Bytes te = Load(Modules()[0].te);
  fv::PeimFileContents contents = Contents();
  GetParam().change(te, contents);
  std::string error;
  EXPECT_FALSE(fv::BuildPeimFile(te, contents, error));
  // Being refused is not enough: the text shows that the intended check fired, not another one
  // that the damaged input also trips.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

const size_t kRelocDir = 0x18;  // TE relocation directory {rva, size}

// The first five cases damage the image, the last four its contents. Alignment needs two cases: 24
// fails as a number, while 0x10000 is a power of two and so gets as far as the comparison with the
// sections.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPeimInput,
    testing::Values(
        FileCase{"Empty", [](Bytes& te, fv::PeimFileContents&) { te.clear(); }, "shorter than a TE header"},
        FileCase{"NotTe", [](Bytes& te, fv::PeimFileContents&) { te[0] = 'M', te[1] = 'Z'; }, "no TE signature"},
        FileCase{"Truncated", [](Bytes& te, fv::PeimFileContents&) { te.resize(te.size() / 2); }, "outside the file"},
        FileCase{"RelocationBlockOverruns",
                 [](Bytes& te, fv::PeimFileContents&) {
                   // The first block's size is made larger than the directory.
                   const uint32_t rva = Le(te, kRelocDir, 4), adjust = Le(te, 6, 2) - 40;
                   // A TE header keeps the RVAs of the unstripped image, so a file offset is the
                   // RVA less the stripped size plus the 40-byte header. With 440 bytes stripped,
                   // adjust is 400 and RVA 4096 lies at offset 3696. A block starts with a 4-byte
                   // page RVA and then its 4-byte size, so these two lines set the size's low half
                   // to 0x7FF0.
                   te[rva - adjust + 4] = 0xF0;
                   te[rva - adjust + 5] = 0x7F;
                 },
                 "bad size"},
        FileCase{"RelocationsStripped",
                 [](Bytes& te, fv::PeimFileContents&) { std::fill(te.begin() + kRelocDir, te.begin() + kRelocDir + 8, 0); },
                 "stripped"},
        FileCase{"NoName", [](Bytes&, fv::PeimFileContents& s) { s.userInterfaceName.clear(); }, "non-empty printable"},
        FileCase{"DependencyWithoutEnd", [](Bytes&, fv::PeimFileContents& s) { s.dependencyExpression = {0x06}; }, "END"},
        FileCase{"AlignmentNotAPowerOfTwo", [](Bytes&, fv::PeimFileContents& s) { s.imageAlignment = 24; }, "power of two"},
        FileCase{"AlignmentTheSectionsDoNotHave", [](Bytes&, fv::PeimFileContents& s) { s.imageAlignment = 0x10000; },
                 "is not 0x10000-byte aligned"}),
    [](const testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

// As `FileCase`, but `change` gets the whole file list and the layout, so a case can damage one
// file, duplicate one or move the volume.
struct VolumeCase {
  const char* name;
  std::function<void(std::vector<Bytes>& files, fv::VolumeLayout& layout)> change;
  const char* message;
};

class BadVolumeInput : public testing::TestWithParam<VolumeCase> {};

TEST_P(BadVolumeInput, IsRefusedWithAMessage) {
  std::vector<Bytes> files = {Load(Modules()[0].ffs), Load(Modules()[1].ffs)};
  // 0xFFFF0000 + 0x10000 is exactly 4 GiB, where a volume with the halting top file has to end.
  fv::VolumeLayout layout{0xFFFF0000, 0x10000, 0x1000, true};
  std::string error;
  ASSERT_TRUE(fv::BuildVolume(files, layout, error)) << error;  // the unchanged inputs make a volume
  GetParam().change(files, layout);
  EXPECT_FALSE(fv::BuildVolume(files, layout, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadVolumeInput,
    testing::Values(
        VolumeCase{"HeaderChecksum", [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[0][0x12] = 0x07; },
                   "header checksum is wrong"},
        VolumeCase{"DataChecksum",
                   [](std::vector<Bytes>& f, fv::VolumeLayout&) {
                     f[1][0x13] |= 0x40;  // a file whose data is checksummed, then changed
                     fv::SealFile(f[1], 0);
                     f[1][100] ^= 0x40;
                   },
                   "data checksum is wrong"},
        VolumeCase{"FixedChecksumNotAA", [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[0][0x11] = 0x00; },
                   "not 0xAA"},
        VolumeCase{"Truncated", [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[0].resize(f[0].size() - 8); },
                   "the header gives a size"},
        VolumeCase{"NotCompletelyWritten",
                   [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[0][0x17] = 0xFC; },  // data never marked valid
                   "not a complete valid file"},
        VolumeCase{"NotCompletelyWrittenPolarityClear",
                   [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[0][0x17] = 0x03; },
                   "not a complete valid file"},
        VolumeCase{"SameNameTwice", [](std::vector<Bytes>& f, fv::VolumeLayout&) { f[1] = f[0]; }, "two input files"},
        VolumeCase{"TooSmall", [](std::vector<Bytes>&, fv::VolumeLayout& s) { s.base = 0xFFFFF000, s.size = 0x1000; },
                   "has no room"},
        VolumeCase{"BaseOffABlock", [](std::vector<Bytes>&, fv::VolumeLayout& s) { s.base = 0xFFFF0800; },
                   "block boundary"},
        VolumeCase{"TopFileNotAtFourGiB", [](std::vector<Bytes>&, fv::VolumeLayout& s) { s.base = 0xFFF00000; },
                   "must end at 4 GiB"},
        VolumeCase{"PastFourGiB",
                   [](std::vector<Bytes>&, fv::VolumeLayout& s) { s.haltingTopFile = false, s.base = 0xFFFF8000; },
                   "end at or below 4 GiB"}),
    [](const testing::TestParamInfo<VolumeCase>& p) { return std::string(p.param.name); });

namespace fs = std::filesystem;

// The arguments go through the shell, so callers quote their paths. Anything but a normal exit
// gives -1, which matches neither expected code, so a crash cannot pass for a refusal.
int RunTool(const std::string& args) {
  const std::string command = "'" FFS_TOOL_PATH "' " + args + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FfsTool, RefusesWithoutWritingAndWritesWhatItMade) {
  const fs::path dir = fs::temp_directory_path() / ("ffs-tool-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string bad = (dir / "bad.te").string(), out = (dir / "out.ffs").string(), fvOut = (dir / "out.fv").string();
  Bytes junk = Load(Modules()[0].te);
  junk.resize(junk.size() / 2);
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), junk.size());
  const std::string fileArgs = "file --module VrConfigPei --version 1.0 --build-number 1 --image-alignment 8 ";

  EXPECT_EQ(RunTool(fileArgs + "'" + bad + "' '" + out + "'"), 2);
  EXPECT_FALSE(fs::exists(out));
  // An existing output stays as it was.
  std::ofstream(out) << "previous";
  EXPECT_EQ(RunTool(fileArgs + "'" + bad + "' '" + out + "'"), 2);
  EXPECT_EQ(Load(out), (Bytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(RunTool("volume --base 0xFFFF0000 --size 0x10000 --halting-top-file '" + fvOut + "' '" + bad + "'"), 2);
  EXPECT_FALSE(fs::exists(fvOut));
  // Unusable arguments are a usage error, as is a malformed input (both exit 2).
  EXPECT_EQ(RunTool("file --module NoSuchModule --version 1.0 --build-number 1 '" + std::string(Modules()[0].te) + "' '" + out + "'"), 2);
  EXPECT_EQ(RunTool("volume --base 0x1XYZ --size 0x10000 '" + fvOut + "' '" + std::string(Modules()[0].ffs) + "'"), 2);
  EXPECT_EQ(RunTool("file --module VrConfigPei '" + std::string(Modules()[0].te) + "' '" + out + "'"), 2);

  // The good inputs give the build's outputs byte for byte.
  EXPECT_EQ(RunTool(fileArgs + "'" + std::string(Modules()[0].te) + "' '" + out + "'"), 0);
  EXPECT_EQ(Load(out), Load(Modules()[0].ffs));
#if defined(PEI_VOLUME)
  EXPECT_EQ(RunTool("volume --base 0xFFFF0000 --size 0x10000 --block-size 0x1000 --halting-top-file '" + fvOut + "' '" +
                    Modules()[0].ffs + "' '" + Modules()[1].ffs + "' '" + Modules()[2].ffs + "'"),
            0);
  EXPECT_EQ(Load(fvOut), Load(PEI_VOLUME));
#endif
  // Nothing but the outputs is left behind (no temporary files).
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ffstest

#endif
