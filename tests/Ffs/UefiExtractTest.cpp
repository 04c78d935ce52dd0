// The test volume as UEFIExtract (an independent firmware-volume parser) reads it: both modules
// with their GUIDs, names and TE sections, the top file, no message at all; its address for each
// TE header equals the one the image was rebased for; and the files it extracts are our .ffs
// files apart from the rebased image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/wait.h>

#include "FfsTestSupport.h"
#include "TeImage.h"

#if defined(PEI_VOLUME) && defined(UEFIEXTRACT_PATH) && defined(PEI_FFS_VRCONFIGPEI) && defined(PEI_FFS_CLOCKGENPEI)

namespace ffstest {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a copy of the volume (UEFIExtract writes next to its input).
class Extract : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ffs-uefiextract-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(PEI_VOLUME, dir_ / "PeiModules.fv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs UEFIExtract on the copy with `args`; returns everything it printed.
  std::string Run(const std::string& args, const std::string& volume = "PeiModules.fv") {
    const std::string out = (dir_ / "output.txt").string();
    const std::string command = "cd '" + dir_.string() + "' && '" UEFIEXTRACT_PATH "' " + volume + " " + args + " > '" +
                                out + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    const Bytes printed = Load(out);
    return std::string(printed.begin(), printed.end());
  }
  std::string Text(const fs::path& p) {
    const Bytes b = Load((dir_ / p).string());
    return std::string(b.begin(), b.end());
  }
  // "Key: value" from an info file.
  static std::string Field(const std::string& info, const std::string& key) {
    std::istringstream in(info);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return "";
  }

  fs::path dir_;
};

struct ReportRow {
  std::string type, subtype, name;
};

std::vector<ReportRow> ParseReport(const std::string& report) {
  std::vector<ReportRow> rows;
  std::istringstream in(report);
  std::string line;
  std::getline(in, line);  // the column titles
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '|')) cells.push_back(trim(cell));
    if (cells.size() < 6) continue;
    std::string name = cells[5];
    name.erase(0, name.find_first_not_of("- "));
    for (size_t i = 6; i < cells.size(); i++) name += " | " + cells[i];
    rows.push_back({cells[0], cells[1], name});
  }
  return rows;
}

TEST_F(Extract, ReportShowsBothModulesWithTheirSectionsAndNoMessage) {
  EXPECT_EQ(Run("report"), "") << "UEFIExtract printed messages";
  const std::vector<ReportRow> rows = ParseReport(Text("PeiModules.fv.report.txt"));
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> seen;  // "File <subtype> <name>" and, under each file, its sections
  for (const ReportRow& r : rows) {
    if (r.type == "File" && r.subtype != "Pad") seen.push_back("File " + r.subtype + " " + r.name);
    if (r.type == "Section") seen.push_back("  " + r.subtype);
    EXPECT_NE(r.type, "Padding") << "data outside any file: " << r.name;
  }
  const std::vector<std::string> expected = {
      "File PEI module 3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60 | VrConfigPei",
      "  TE image", "  PEI dependency", "  UI", "  Version",
      "File PEI module D284A753-9272-4D8B-97A9-65629B0FEF0E | ClockGenPei",
      "  TE image", "  PEI dependency", "  UI", "  Version",
      "File PEI module 5C0B7E61-3D2A-4F8E-9B14-A7E2C6D95F03 | SmbusBridgePei",
      "  TE image", "  PEI dependency", "  UI", "  Version",
      "File Raw 1BA0062E-C779-4582-8566-336AE8F78F09 | Volume Top File",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(rows[1].type, "Volume");
  EXPECT_EQ(rows[1].subtype, "FFSv2");
}

TEST_F(Extract, SeesEachImageBasedAtTheAddressItRunsAt) {
  for (const Module& m : Modules()) {
    SCOPED_TRACE(m.name);
    const std::string out = "info-" + std::string(m.name);
    EXPECT_EQ(Run(std::string(m.guid) + " -o " + out + " -m info -t 12"), "");
    const std::string info = Text(fs::path(out) / "info.txt");
    EXPECT_EQ(Field(info, "Subtype"), "TE image");
    // The flash address of the TE header, from the top file's place at 4 GiB, and the image's
    // base as the header gives it plus the stripped bytes: the same address.
    const std::string data = Field(info, "Data address");
    ASSERT_FALSE(data.empty()) << info;
    EXPECT_EQ(Field(info, "Adjusted image base"), data);
    EXPECT_EQ(data.substr(0, 4), "FFFF") << "inside the volume below 4 GiB";
  }
}

TEST_F(Extract, ExtractedFilesAreOurFilesWithTheImageRebased) {
  for (const Module& m : Modules()) {
    SCOPED_TRACE(m.name);
    const std::string out = "file-" + std::string(m.name);
    EXPECT_EQ(Run(std::string(m.guid) + " -o " + out + " -m file"), "");
    const Bytes extracted = Load((dir_ / out / "file.ffs").string());
    const Bytes ffs = Load(m.ffs);
    ASSERT_EQ(extracted.size(), ffs.size());
    const size_t teAt = Sections(ffs, 0)[0].offset + 4;
    std::string error;
    auto te = image::ParseTe(Bytes(ffs.begin() + teAt, ffs.begin() + teAt + Load(m.te).size()), error);
    ASSERT_TRUE(te) << error;
    Bytes expected = ffs;
    const image::Bytes rebased = image::Rebase(*te, Le(extracted, teAt + 0x10, 4));
    std::copy(rebased.begin(), rebased.end(), expected.begin() + teAt);
    expected[0x17] = 0xF8;  // the state for the volume's erase polarity
    EXPECT_EQ(extracted, expected);
  }
}

// The messages are UEFIExtract's findings: a checksum broken on purpose is reported.
TEST_F(Extract, ReportsABrokenChecksum) {
  Bytes fv = Load(PEI_VOLUME);
  size_t at = 0x48;
  while (at < fv.size() && GuidAt(fv, at) != Modules()[0].guid) at = (at + Le(fv, at + 0x14, 3) + 7) & ~size_t(7);
  ASSERT_LT(at, fv.size());
  fv[at + 0x10] ^= 1;  // the module file's header checksum (its data carries the fixed checksum only)
  std::ofstream((dir_ / "Broken.fv").string(), std::ios::binary).write(reinterpret_cast<const char*>(fv.data()), fv.size());
  EXPECT_NE(Run("report", "Broken.fv").find("invalid header checksum"), std::string::npos);
}

}  // namespace
}  // namespace ffstest

#elif defined(PEI_VOLUME)

// Without the reader the volume is unchecked: say so instead of passing quietly.
TEST(Extract, NeedsUefiExtract) {
  GTEST_SKIP() << "UEFIExtract is not installed (Debian uefitool-cli; scripts/install-deps installs it)";
}

#endif
