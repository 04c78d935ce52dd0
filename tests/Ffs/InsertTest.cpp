// Ffs insert: files put into the PEI volume of a flash image where it lies inside an LZMA section of
// a volume-image file, as in a real firmware. A small image of that shape is built here (a PEI core
// file whose image says where the volume executes, inside an FV-image section, LZMA-compressed,
// in a volume-image file of the outer volume); the result is read back by this test's own walk,
// by the strict volume reader, and by UEFIExtract; and every refusal leaves no output behind.
// The Debian IA32 firmware itself is the last case, when it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "Support/CommandRun.h"
#include "FfsTestSupport.h"
#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "InsertFiles.h"
#include "Lzma.h"
#include "TeImage.h"

#if defined(PEI_FFS_VRCONFIGPEI) && defined(PEI_FFS_CLOCKGENPEI)

namespace ffstest {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kInnerBase = 0x900000;
constexpr char kCoreGuid[] = "0B5B6C42-71A9-4E8F-9C1D-3E2A7F6D1B10";
constexpr char kCopyGuid[] = "6E0C2F4A-1D3B-4C5E-8F7A-9B0C1D2E3F40";
constexpr char kVolumeFileGuid[] = "5C1F3E2D-4B6A-4978-8E9D-0A1B2C3D4E5F";
constexpr size_t kOuterFile = 0x48;  // the first file of a volume the tool builds

size_t AlignTo8(size_t v) { return (v + 7) & ~size_t(7); }

void Put24(Bytes& b, size_t at, size_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
  b[at + 2] = uint8_t(v >> 16);
}

// A firmware file renamed (and, with `type`, retyped), re-sealed.
Bytes Renamed(const Bytes& file, const char* guid, int type = -1) {
  Bytes f = file;
  const fv::Guid g = *fv::Guid::Parse(guid);
  std::copy(g.bytes.begin(), g.bytes.end(), f.begin());
  if (type >= 0) f[0x12] = uint8_t(type);
  fv::SealFile(f, 0);
  return f;
}

struct Shape {
  uint32_t innerSize = 0x8000;
  std::function<void(Bytes& inner)> editInner;  // applied to the inner volume before it is packed
  size_t rawAfterVolume = 0;     // the bytes of a raw section of noise packed after the volume (none: 0)
  bool padLzmaSection = false;   // the LZMA section padded to its 4-byte boundary in its file
};

// The flash image: outer volume > volume-image file > LZMA section > FV-image section > the PEI
// volume holding one PEI core file (VrConfigPei's image, renamed), rebased for kInnerBase.
Bytes Flash(const Shape& shape = {}) {
  std::string error;
  const Bytes core = Renamed(Load(PEI_FFS_VRCONFIGPEI), kCoreGuid, 0x04);
  std::optional<Bytes> inner = fv::BuildVolume({core}, {kInnerBase, shape.innerSize, 0x1000, false}, error);
  EXPECT_TRUE(inner) << error;
  if (shape.editInner) shape.editInner(*inner);
  Bytes sections(4, 0);
  Put24(sections, 0, 4 + inner->size());
  sections[3] = 0x17;
  sections.insert(sections.end(), inner->begin(), inner->end());
  if (shape.rawAfterVolume) {
    const size_t at = sections.size();
    // Bytes that do not compress, so that the packed size follows the raw section's size.
    uint32_t noise = 0x2545F491;
    for (size_t i = 0; i < shape.rawAfterVolume; i++) {
      noise = noise * 1103515245u + 12345u;
      sections.push_back(uint8_t(noise >> 24));
    }
    Put24(sections, at, shape.rawAfterVolume);
    sections[at + 3] = 0x19;
  }
  std::optional<Bytes> packed = fv::LzmaCompress(sections, {0x5D, 1u << 16, 0}, error);
  EXPECT_TRUE(packed) << error;
  Bytes file(24 + 24, 0);
  const fv::Guid name = *fv::Guid::Parse(kVolumeFileGuid), lzma = *fv::Guid::Parse(fv::kLzmaSectionGuid);
  std::copy(name.bytes.begin(), name.bytes.end(), file.begin());
  file[0x12] = 0x0B;  // a volume-image file
  file[0x17] = 0xF8;
  file[24 + 3] = 0x02;  // GUID-defined section: GUID, data offset 0x18, processing required
  std::copy(lzma.bytes.begin(), lzma.bytes.end(), file.begin() + 28);
  file[24 + 20] = 0x18;
  file[24 + 22] = 0x01;
  file.insert(file.end(), packed->begin(), packed->end());
  Put24(file, 24, file.size() - 24);
  if (shape.padLzmaSection) file.resize((file.size() + 3) & ~size_t(3), 0);
  Put24(file, 0x14, file.size());
  fv::SealFile(file, 0);
  std::optional<Bytes> outer = fv::BuildVolume({file}, {0xFFF00000, 0x40000, 0x1000, false}, error);
  EXPECT_TRUE(outer) << error;
  return *outer;
}

// This test's own way down: the PEI volume of the image, decompressed.
Bytes InnerVolume(const Bytes& flash) {
  const size_t section = kOuterFile + 24;
  const size_t size = Le(flash, section, 3);
  std::string error;
  std::optional<Bytes> plain = fv::LzmaDecompress(flash.data() + section + 0x18, size - 0x18, 1u << 24, error);
  EXPECT_TRUE(plain) << error;
  if (!plain) return {};
  EXPECT_EQ((*plain)[3], 0x17);
  return Bytes(plain->begin() + 4, plain->begin() + Le(*plain, 0, 3));
}

TEST(FfsInsert, PutsTheFilesIntoTheCompressedPeiVolumeRebasedWhereItExecutes) {
  const Bytes flash = Flash();
  const Bytes clock = Load(PEI_FFS_CLOCKGENPEI);
  fv::InsertOptions options;
  options.apriori = {*fv::Guid::Parse(Modules()[1].guid)};
  fv::InsertReport report;
  std::string error;
  std::optional<Bytes> out = fv::InsertFiles(flash, {clock}, options, error, &report);
  ASSERT_TRUE(out) << error;
  EXPECT_EQ(out->size(), flash.size());
  EXPECT_EQ(report.base, kInnerBase);
  EXPECT_TRUE(report.baseDerived);
  EXPECT_EQ(report.imagesAgreeing, 1u);
  ASSERT_EQ(report.files.size(), 1u);

  const Bytes inner = InnerVolume(*out);
  std::optional<fv::FirmwareVolume> volume = fv::ParseVolume(inner, error);
  ASSERT_TRUE(volume) << error;
  const fv::VolumeFile* placed = volume->FindByName("ClockGenPei");
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->offset, report.files[0].offset);
  const fv::FileSection* te = placed->file.Find(0x12);
  ASSERT_NE(te, nullptr);
  const Bytes teBytes(placed->file.bytes.begin() + te->DataOffset(), placed->file.bytes.begin() + te->offset + te->size);
  std::optional<image::TeImage> image = image::ParseTe(teBytes, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(report.files[0].teAddress, kInnerBase + placed->offset + te->DataOffset());
  EXPECT_EQ(image->imageBase, report.files[0].teAddress - image->Adjust());
  EXPECT_EQ(report.files[0].entryPoint, image->imageBase + image->entryPoint);
  // Exactly the original image moved by its relocations.
  std::optional<fv::FirmwareFile> original = fv::ParseFirmwareFile(clock, error);
  ASSERT_TRUE(original) << error;
  const fv::FileSection* ote = original->Find(0x12);
  std::optional<image::TeImage> unplaced =
      image::ParseTe(Bytes(clock.begin() + ote->DataOffset(), clock.begin() + ote->offset + ote->size), error);
  ASSERT_TRUE(unplaced) << error;
  EXPECT_EQ(image::Rebase(*unplaced, image->imageBase), teBytes);

  // The apriori file the volume did not have: one raw section listing the file.
  bool listed = false;
  for (const fv::VolumeFile& f : volume->files)
    if (f.file.name == *fv::Guid::Parse(fv::kPeiAprioriFileGuid)) {
      ASSERT_EQ(f.file.sections.size(), 1u);
      EXPECT_EQ(f.file.sections[0].type, 0x19);
      const Bytes list(f.file.bytes.begin() + f.file.sections[0].DataOffset(), f.file.bytes.end());
      EXPECT_EQ(list, Bytes(options.apriori[0].bytes.begin(), options.apriori[0].bytes.end()));
      listed = true;
    }
  EXPECT_TRUE(listed);

  // Everything outside the volume-image file is unchanged, and its checksums hold.
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + kOuterFile, out->begin()));
  std::optional<fv::FirmwareVolume> outer = fv::ParseVolume(*out, error);
  EXPECT_TRUE(outer) << error;
}

TEST(FfsInsert, GrowsAnExistingAprioriFileInPlaceOrMovesIt) {
  // The PEI volume already lists its core; the grown list goes where the old one was when a pad
  // file after it leaves room, and otherwise to the free space with a pad file in its place.
  std::string error;
  fv::InsertOptions options;
  options.apriori = {*fv::Guid::Parse(Modules()[1].guid)};
  const Bytes clock = Load(PEI_FFS_CLOCKGENPEI);
  for (size_t padRoom : {0x40u, 0x08u}) {
    Shape shape;
    shape.editInner = [&](Bytes& inner) {
      // Move the core up to make room: rebuild the inner volume with an apriori file and a pad first.
      Bytes apriori(24 + 4 + 16, 0);
      const fv::Guid a = *fv::Guid::Parse(fv::kPeiAprioriFileGuid), core = *fv::Guid::Parse(kCoreGuid);
      std::copy(a.bytes.begin(), a.bytes.end(), apriori.begin());
      apriori[0x12] = 0x02;
      apriori[0x17] = 0xF8;
      Put24(apriori, 0x14, apriori.size());
      Put24(apriori, 24, 20);
      apriori[27] = 0x19;
      std::copy(core.bytes.begin(), core.bytes.end(), apriori.begin() + 28);
      fv::SealFile(apriori, 0);
      const size_t padAt = 0x48 + 0x30;
      const size_t padSize = 24 + padRoom;
      const size_t coreAt = padAt + padSize;
      std::optional<fv::FirmwareVolume> v = fv::ParseVolume(inner, error);
      ASSERT_TRUE(v) << error;
      Bytes coreFile = v->files[0].file.bytes;
      // The core's image moves with it: rebase it for its new place.
      const fv::FileSection* te = v->files[0].file.Find(0x12);
      Bytes teBytes(coreFile.begin() + te->DataOffset(), coreFile.begin() + te->offset + te->size);
      std::optional<image::TeImage> image = image::ParseTe(teBytes, error);
      ASSERT_TRUE(image) << error;
      const Bytes rebased = image::Rebase(*image, kInnerBase + coreAt + te->DataOffset() - image->Adjust());
      std::copy(rebased.begin(), rebased.end(), coreFile.begin() + te->DataOffset());
      fv::SealFile(coreFile, 0);
      std::fill(inner.begin() + 0x48, inner.end(), 0xFF);
      std::copy(apriori.begin(), apriori.end(), inner.begin() + 0x48);
      Bytes pad(padSize, 0xFF);
      std::fill(pad.begin(), pad.begin() + 24, 0xFF);
      pad[0x12] = 0xF0;
      pad[0x13] = 0;
      Put24(pad, 0x14, padSize);
      pad[0x17] = 0xF8;
      fv::SealFile(pad, 0);
      std::copy(pad.begin(), pad.end(), inner.begin() + padAt);
      std::copy(coreFile.begin(), coreFile.end(), inner.begin() + coreAt);
    };
    fv::InsertReport report;
    std::optional<Bytes> out = fv::InsertFiles(Flash(shape), {clock}, options, error, &report);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(report.aprioriMoved, padRoom < 16) << "pad room " << padRoom;
    const Bytes inner = InnerVolume(*out);
    std::optional<fv::FirmwareVolume> volume = fv::ParseVolume(inner, error);
    ASSERT_TRUE(volume) << error;
    int lists = 0;
    for (const fv::VolumeFile& f : volume->files)
      if (f.file.name == *fv::Guid::Parse(fv::kPeiAprioriFileGuid)) {
        lists++;
        const Bytes list(f.file.bytes.begin() + f.file.sections[0].DataOffset(), f.file.bytes.end());
        ASSERT_EQ(list.size(), 32u);
        EXPECT_EQ(fv::Guid::FromBytes(list.data()), *fv::Guid::Parse(kCoreGuid));
        EXPECT_EQ(fv::Guid::FromBytes(list.data() + 16), options.apriori[0]);
      }
    EXPECT_EQ(lists, 1);
  }
}

// An LZMA section padded to its 4-byte boundary in its file: the recompressed one takes its own
// padding, and the result reads back (here, and in UEFIExtract where it is installed).
TEST(FfsInsert, RecompressesAnLzmaSectionPaddedInItsFile) {
  // Sections of several sizes, so that the new one ends at every offset from a boundary.
  Bytes flash, out;
  unsigned padded = 0;
  for (size_t raw = 4; raw < 24; raw++) {
    Shape shape;
    shape.rawAfterVolume = raw;
    shape.padLzmaSection = true;
    flash = Flash(shape);
    if (Le(flash, kOuterFile + 24, 3) % 4 == 0) continue;
    padded++;
    std::string error;
    std::optional<Bytes> result = fv::InsertFiles(flash, {Load(PEI_FFS_CLOCKGENPEI)}, {}, error);
    ASSERT_TRUE(result) << "raw section of " << raw << " bytes: " << error;
    std::optional<fv::FirmwareVolume> volume = fv::ParseVolume(InnerVolume(*result), error);
    ASSERT_TRUE(volume) << error;
    EXPECT_NE(volume->FindByName("ClockGenPei"), nullptr);
    out = *result;
  }
  ASSERT_GT(padded, 8u);
#if defined(UEFIEXTRACT_PATH)
  const fs::path dir = fs::temp_directory_path() / ("ffs-insert-padded-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // It says of the result no more than of the input (which has no top file, as the test volumes).
  auto said = [&](const std::string& name, const Bytes& image) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    const std::string command = "cd '" + dir.string() + "' && '" UEFIEXTRACT_PATH "' " + name + " report > said.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes text = Load((dir / "said.txt").string());
    return std::string(text.begin(), text.end());
  };
  EXPECT_EQ(said("patched.fd", out), said("input.fd", flash));
  const Bytes report = Load((dir / "patched.fd.report.txt").string());
  EXPECT_NE(std::string(report.begin(), report.end()).find(std::string(Modules()[1].guid) + " | ClockGenPei"), std::string::npos);
  fs::remove_all(dir);
#endif
}

// The report shows a file's user-interface name as text: a name holding controls cannot move
// the terminal's cursor or start a line of its own.
TEST(FfsInsert, ReportsTheUserInterfaceNameAsPrintableText) {
  Bytes clock = Load(PEI_FFS_CLOCKGENPEI);
  std::string error;
  std::optional<fv::FirmwareFile> parsed = fv::ParseFirmwareFile(clock, error);
  ASSERT_TRUE(parsed) << error;
  const fv::FileSection* ui = parsed->Find(0x15);
  ASSERT_NE(ui, nullptr);
  clock[ui->DataOffset()] = 0x1B;   // "\x1BlockGenPei"
  clock[ui->DataOffset() + 2] = '\n';  // "\x1B\nockGenPei"
  fv::SealFile(clock, 0);
  fv::InsertReport report;
  ASSERT_TRUE(fv::InsertFiles(Flash(), {clock}, {}, error, &report)) << error;
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].userInterfaceName, "\\x1B\\x0AockGenPei");
}

struct Refusal {
  const char* name;
  std::function<void(Bytes& flash, std::vector<Bytes>& files, fv::InsertOptions& options)> make;
  const char* says;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FfsInsertRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(FfsInsertRefuses, WithOneMessageNamingWhatAndWhere) {
  Bytes flash = Flash();
  std::vector<Bytes> files = {Load(PEI_FFS_CLOCKGENPEI)};
  fv::InsertOptions options;
  GetParam().make(flash, files, options);
  std::string error;
  EXPECT_FALSE(fv::InsertFiles(flash, files, options, error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FfsInsertRefuses,
    testing::Values(
        Refusal{"Truncated", [](Bytes& f, auto&, auto&) { f.resize(f.size() / 2); }, "does not fit the image"},
        Refusal{"NoVolume", [](Bytes& f, auto&, auto&) { f.assign(0x1000, 0xFF); }, "no firmware volume header"},
        Refusal{"VolumeChecksum", [](Bytes& f, auto&, auto&) { f[0x32] ^= 1; }, "volume header checksum is wrong"},
        Refusal{"FileChecksum", [](Bytes& f, auto&, auto&) { f[kOuterFile + 2] ^= 1; }, "wrong header checksum"},
        Refusal{"LzmaSizeLies",
                [](Bytes& f, auto&, auto&) { f[kOuterFile + 24 + 0x18 + 5] ^= 0x10; },  // the header's size
                "LZMA"},
        Refusal{"LzmaCorrupt",
                [](Bytes& f, auto&, auto&) {
                  for (size_t i = 0; i < 64; i++) f[kOuterFile + 24 + 0x18 + 13 + 40 + i] ^= 0x5A;
                },
                "LZMA"},
        Refusal{"UnknownCompression",
                [](Bytes& f, auto&, auto&) {
                  f[kOuterFile + 24 + 4] ^= 1;  // another GUID
                  fv::SealFile(f, kOuterFile);
                },
                "not searched"},
        Refusal{"NoSuchVolume",
                [](Bytes&, auto&, fv::InsertOptions& o) { o.volume = *fv::Guid::Parse(kCopyGuid); },
                "no volume named 6E0C2F4A-1D3B-4C5E-8F7A-9B0C1D2E3F40"},
        Refusal{"FileAlreadyThere",
                [](Bytes&, std::vector<Bytes>& files, auto&) { files = {Renamed(Load(PEI_FFS_CLOCKGENPEI), kCoreGuid)}; },
                "already holds a file 0B5B6C42-71A9-4E8F-9C1D-3E2A7F6D1B10"},
        Refusal{"SameFileTwice",
                [](Bytes&, std::vector<Bytes>& files, auto&) { files.push_back(files[0]); },
                "file D284A753-9272-4D8B-97A9-65629B0FEF0E (ClockGenPei) is given twice"},
        Refusal{"VolumeFull",
                [](Bytes& f, std::vector<Bytes>& files, auto&) {
                  Shape small;
                  small.innerSize = 0x2000;
                  f = Flash(small);
                  files.push_back(Renamed(files[0], kCopyGuid));
                },
                "has no room for file 6E0C2F4A"},
        Refusal{"ImagesDisagree",
                [](Bytes& f, auto&, auto&) {
                  Shape two;
                  two.editInner = [](Bytes& inner) {
                    // A second image linked for another address than the volume's.
                    std::string error;
                    Bytes other = Renamed(Load(PEI_FFS_VRCONFIGPEI), kCopyGuid);
                    other[0x17] = 0xF8;  // valid, as the volume's erase polarity has it
                    const size_t at = 0x48 + AlignTo8(Le(inner, 0x48 + 0x14, 3));
                    std::copy(other.begin(), other.end(), inner.begin() + at);
                  };
                  f = Flash(two);
                },
                "the images disagree on where the volume executes"},
        Refusal{"AprioriOfAnotherFile",
                [](Bytes&, auto&, fv::InsertOptions& o) { o.apriori = {*fv::Guid::Parse(kCopyGuid)}; },
                "is not one of the files being inserted"},
        Refusal{"SectionsNestTooDeep",
                [](Bytes& f, auto&, auto&) {
                  // GUID-defined sections, no processing required, 13 deep around one raw section.
                  Bytes data = {8, 0, 0, 0x19, 0, 0, 0, 0};
                  const fv::Guid plain = *fv::Guid::Parse(kCopyGuid);
                  for (int i = 0; i < 13; i++) {
                    Bytes s(24, 0);
                    Put24(s, 0, 24 + data.size());
                    s[3] = 0x02;
                    std::copy(plain.bytes.begin(), plain.bytes.end(), s.begin() + 4);
                    s[20] = 0x18;
                    s.insert(s.end(), data.begin(), data.end());
                    data = s;
                  }
                  Bytes file(24, 0);
                  const fv::Guid name = *fv::Guid::Parse(kVolumeFileGuid);
                  std::copy(name.bytes.begin(), name.bytes.end(), file.begin());
                  file[0x12] = 0x0B;
                  file[0x17] = 0xF8;
                  file.insert(file.end(), data.begin(), data.end());
                  Put24(file, 0x14, file.size());
                  fv::SealFile(file, 0);
                  std::string error;
                  f = *fv::BuildVolume({file}, {0xFFF00000, 0x10000, 0x1000, false}, error);
                },
                "volumes and sections nest deeper than 12 levels"},
        Refusal{"UnpacksToMoreThanTheImageMay",
                [](Bytes& f, auto&, auto&) {
                  // The header's size, one byte more than 16 times the 256 KiB image.
                  for (size_t i = 0; i < 8; i++) f[kOuterFile + 24 + 0x18 + 5 + i] = i == 0 ? 0x01 : i == 2 ? 0x40 : 0;
                },
                "unpacks to 0x400001 bytes, more than the 0x400000 the image may still unpack"},
        Refusal{"BasedAbove4GiB", [](Bytes&, auto&, fv::InsertOptions& o) { o.base = 0xFFFFF000; },
                "executing at 0xFFFFF000, its 0x8000 bytes would end at 0x100007000, above 4 GiB"},
        Refusal{"NotAFirmwareFile", [](Bytes&, std::vector<Bytes>& files, auto&) { files[0].resize(10); },
                "input file 1"}));

// The command: exit status 2, one message, and no output file when it refuses.
TEST(FfsInsertCommand, RefusesWithExitTwoAndWritesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("ffs-insert-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Bytes flash = Flash();
  flash.resize(flash.size() / 2);
  {
    std::ofstream(dir / "cut.fd", std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
  }
  testcmd::ExpectRefused("'" FFS_TOOL_PATH "' insert '" + (dir / "cut.fd").string() + "' '" + (dir / "out.fd").string() +
                             "' '" PEI_FFS_CLOCKGENPEI "'",
                         (dir / "out.fd").string(), "does not fit the image");
  fs::remove_all(dir);
}

// What the report says of a file without a TE image (a freeform file: nothing rebased) and of an
// apriori file the volume did not have (made, not grown).
TEST(FfsInsertCommand, ReportsWhatItDidAndNothingItDidNot) {
  const fs::path dir = fs::temp_directory_path() / ("ffs-insert-report-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Bytes flash = Flash();
  Bytes freeform(24 + 8, 0);
  const fv::Guid name = *fv::Guid::Parse(kCopyGuid);
  std::copy(name.bytes.begin(), name.bytes.end(), freeform.begin());
  freeform[0x12] = 0x02;
  freeform[0x14] = uint8_t(freeform.size());
  freeform[0x17] = 0xF8;
  freeform[24] = 8;
  freeform[27] = 0x19;  // one raw section
  fv::SealFile(freeform, 0);
  std::ofstream(dir / "in.fd", std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
  std::ofstream(dir / "raw.ffs", std::ios::binary).write(reinterpret_cast<const char*>(freeform.data()), freeform.size());
  const std::string command = "cd '" + dir.string() + "' && '" FFS_TOOL_PATH "' insert --apriori " + kCopyGuid +
                              " in.fd out.fd raw.ffs > said.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes saidBytes = Load((dir / "said.txt").string());
  const std::string said(saidBytes.begin(), saidBytes.end());
  EXPECT_NE(said.find(std::string(kCopyGuid) + "  file at 0x"), std::string::npos) << said;
  EXPECT_NE(said.find(", no TE image (nothing rebased), apriori\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("TE header at"), std::string::npos) << said;
  EXPECT_NE(said.find("apriori file made in the free space (the volume had none)\n"), std::string::npos) << said;
  fs::remove_all(dir);
}

// --replace: the file of the same name in the volume gives way (its place becomes a pad file) and
// the new one is placed and listed once in the apriori file; without it the file is refused.
TEST(FfsInsert, ReplacesAFileOfTheSameNameOnlyWhenAsked) {
  const Bytes clock = Load(PEI_FFS_CLOCKGENPEI);
  fv::InsertOptions options;
  options.apriori = {*fv::Guid::Parse(Modules()[1].guid)};
  std::string error;
  std::optional<Bytes> once = fv::InsertFiles(Flash(), {clock}, options, error);
  ASSERT_TRUE(once) << error;
  EXPECT_FALSE(fv::InsertFiles(*once, {clock}, options, error));
  EXPECT_NE(error.find("already holds a file D284A753-9272-4D8B-97A9-65629B0FEF0E (ClockGenPei) (--replace replaces it)"),
            std::string::npos) << error;
  options.replace = true;
  fv::InsertReport report;
  std::optional<Bytes> twice = fv::InsertFiles(*once, {clock}, options, error, &report);
  ASSERT_TRUE(twice) << error;
  ASSERT_EQ(report.files.size(), 1u);
  ASSERT_TRUE(report.files[0].replaced);
  EXPECT_NE(*report.files[0].replaced, report.files[0].offset);
  const Bytes inner = InnerVolume(*twice);
  EXPECT_EQ(inner[*report.files[0].replaced + 0x12], 0xF0) << "the old place is a pad file";
  unsigned named = 0, listed = 0;
  for (const fv::MapEntry& f : report.volumeFiles) {
    named += f.name == *fv::Guid::Parse(Modules()[1].guid);
    if (f.name == *fv::Guid::Parse(fv::kPeiAprioriFileGuid)) {
      const size_t list = f.offset + 24 + 4;
      for (size_t at = list; at + 16 <= f.offset + f.size; at += 16)
        listed += fv::Guid::FromBytes(inner.data() + at) == *fv::Guid::Parse(Modules()[1].guid);
    }
  }
  EXPECT_EQ(named, 1u);
  EXPECT_EQ(listed, 1u);
  // The map gives the image where it runs.
  for (const fv::MapEntry& f : report.volumeFiles)
    if (f.name == report.files[0].name) {
      EXPECT_EQ(f.imageKind, "TE");
      EXPECT_EQ(f.imageBase, report.files[0].imageBase);
      EXPECT_EQ(f.entryPoint, report.files[0].entryPoint);
      EXPECT_EQ(f.userInterfaceName, "ClockGenPei");
    }
}

// Names in the map come from the image: a control character in one is shown escaped, never
// written as it is into the map or the gdb script.
TEST(FfsInsert, TheMapEscapesTheNamesTheImageHolds) {
  Shape shape;
  shape.editInner = [](Bytes& inner) {
    const std::string utf16 = std::string("V\0r\0C\0o\0n\0f\0i\0g", 15);
    auto at = std::search(inner.begin(), inner.end(), utf16.begin(), utf16.end());
    ASSERT_NE(at, inner.end());
    *at = '\n';
    fv::SealFile(inner, kOuterFile);
  };
  fv::InsertReport report;
  std::string error;
  ASSERT_TRUE(fv::InsertFiles(Flash(shape), {Load(PEI_FFS_CLOCKGENPEI)}, {}, error, &report)) << error;
  bool seen = false;
  for (const fv::MapEntry& f : report.volumeFiles)
    if (f.name == *fv::Guid::Parse(kCoreGuid)) {
      seen = true;
      EXPECT_EQ(f.userInterfaceName, "\\x0ArConfigPei");
    }
  EXPECT_TRUE(seen);
}

// The command: apriori files by module name, the map and the gdb script beside the output, and
// messages that name the input at fault.
struct CommandCase {
  const char* name;
  std::string args;  // after "insert"; IN, OUT and the files are substituted
  int status;
  const char* says;  // on stderr, or "" for none
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class FfsInsertCommandCases : public testing::TestWithParam<CommandCase> {};

TEST_P(FfsInsertCommandCases, AsDocumented) {
  const fs::path dir = fs::temp_directory_path() / ("ffs-insert-cmd-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Bytes flash = Flash();
  std::ofstream(dir / "in.fd", std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
  std::string args = GetParam().args;
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), "'" + value + "'");
  };
  put("IN", (dir / "in.fd").string());
  put("OUT", (dir / "out.fd").string());
  put("CLOCK", PEI_FFS_CLOCKGENPEI);
  put("TE", PEI_IMAGE_CLOCKGENPEI);
  const std::string command = "'" FFS_TOOL_PATH "' insert " + args + " > '" + (dir / "out.txt").string() + "' 2> '" +
                              (dir / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status) << command;
  const Bytes errBytes = Load((dir / "err.txt").string());
  const std::string err(errBytes.begin(), errBytes.end());
  if (*GetParam().says) EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
  if (GetParam().status == 0) {
    const Bytes map = Load((dir / "out.fd.map").string()), script = Load((dir / "out.fd.gdb").string());
    const std::string mapText(map.begin(), map.end()), scriptText(script.begin(), script.end());
    EXPECT_NE(mapText.find("D284A753-9272-4D8B-97A9-65629B0FEF0E    PEIM"), std::string::npos) << mapText;
    EXPECT_NE(mapText.find("ClockGenPei (inserted)"), std::string::npos) << mapText;
    // The twin beside the firmware file, at the image base less the twin's code distance.
    EXPECT_NE(scriptText.find("ClockGenPei.dwarf.efi\" -o 0x"), std::string::npos) << scriptText;
  } else {
    for (const char* out : {"out.fd", "out.fd.map", "out.fd.gdb"}) EXPECT_FALSE(fs::exists(dir / out)) << out;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FfsInsertCommandCases,
    testing::Values(
        CommandCase{"AprioriByModuleName", "--apriori ClockGenPei IN OUT CLOCK", 0, ""},
        CommandCase{"AprioriOfNoInsertedModule", "--apriori VrConfigPei IN OUT CLOCK", 2,
                    "--apriori \"VrConfigPei\" is neither a GUID nor the module name of a file being inserted (ClockGenPei)"},
        CommandCase{"TeImageGivenAsFirmwareFile", "IN OUT TE", 2, PEI_IMAGE_CLOCKGENPEI ": not a firmware file"},
        CommandCase{"FileAlreadyThereNamesTheFile", "IN OUT CLOCK CLOCK", 2, PEI_FFS_CLOCKGENPEI ": file D284A753"}));

#if defined(UEFIEXTRACT_PATH)
// The Debian IA32 firmware, where it is installed: UEFIExtract reads the result without a message
// and shows both images at the bases the tool reports.
TEST(FfsInsertFirmware, UefiExtractShowsBothModulesAtTheRebasedAddresses) {
  const char* firmware = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
  if (!fs::exists(firmware)) GTEST_SKIP() << firmware << " is not installed (Debian ovmf-ia32)";
  std::string error;
  fv::InsertOptions options;
  std::vector<Bytes> files;
  for (const Module& m : Modules()) {
    options.apriori.push_back(*fv::Guid::Parse(m.guid));
    files.push_back(Load(m.ffs));
  }
  fv::InsertReport report;
  std::optional<Bytes> out = fv::InsertFiles(Load(firmware), files, options, error, &report);
  ASSERT_TRUE(out) << error;
  EXPECT_EQ(report.base, 0x820000u);
  const fs::path dir = fs::temp_directory_path() / ("ffs-insert-ovmf-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream(dir / "patched.fd", std::ios::binary).write(reinterpret_cast<const char*>(out->data()), out->size());
  }
  auto run = [&](const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && '" UEFIEXTRACT_PATH "' patched.fd " + args + " > said.txt 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const Bytes said = Load((dir / "said.txt").string());
    return std::string(said.begin(), said.end());
  };
  EXPECT_EQ(run("report"), "");
  const Bytes reportText = Load((dir / "patched.fd.report.txt").string());
  const std::string text(reportText.begin(), reportText.end());
  for (size_t i = 0; i < Modules().size(); i++) {
    const Module& m = Modules()[i];
    EXPECT_NE(text.find(std::string(m.guid) + " | " + m.name), std::string::npos) << m.name;
    EXPECT_EQ(run(std::string(m.guid) + " -o " + m.name + " -m info -t 12"), "");
    const Bytes info = Load((dir / m.name / "info.txt").string());
    const std::string infoText(info.begin(), info.end());
    char want[64];
    std::snprintf(want, sizeof want, "Image base: %llXh", (unsigned long long)report.files[i].imageBase);
    EXPECT_NE(infoText.find(want), std::string::npos) << m.name << ": " << infoText;
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace ffstest

#endif
