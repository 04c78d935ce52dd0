// Coverage collection on the image backend: the file form and its merging, and what a run records
// against the image's own bytes: directions only of conditional branches, each backed by the code
// it leads to, the halt loop reached, and a run that ends at the platform reset credited up to
// the port write that requested it and no further.
#include <gtest/gtest.h>

#include "Emulator/ConditionalBranch.h"
#include "Emulator/Coverage.h"
#include "Machines/MachineFactory.h"
#include "ImagePaths.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "TeImage.h"

namespace sim::test {
namespace {

using emu::CoverageData;
using emu::ImageCoverage;

TEST(CoverageFile, RoundTripsAndMergesRecordsAppendedOneAfterAnother) {
  CoverageData a, b;
  ImageCoverage& x = a.For("VrConfigPei", 0x1234, 0x100);
  x.Ran(0x10, 0x20);
  x.Ran(0x20, 0x28);  // adjoining: one range
  x.directions[0x26] = emu::kBranchTaken;
  ImageCoverage& y = b.For("VrConfigPei", 0x1234, 0x100);
  y.Ran(0x18, 0x40);
  y.directions[0x26] = emu::kBranchNotTaken;
  b.For("VrConfigPei", 0x9999, 0x80).Ran(0, 4);  // another build's image stays apart

  CoverageData read;
  std::string error;
  const std::vector<emu::KnownImage> known{{"VrConfigPei", 0x1234, 0x100}, {"VrConfigPei", 0x9999, 0x80}};
  ASSERT_TRUE(read.Parse(a.Serialize() + b.Serialize(), "f", known, error)) << error;
  const ImageCoverage* merged = read.Find("VrConfigPei", 0x1234);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->Ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x10, 0x40}}));
  EXPECT_EQ(merged->directions[0x26], emu::kBranchTaken | emu::kBranchNotTaken);
  EXPECT_EQ(read.Images().size(), 2u);
  EXPECT_EQ(a.Serialize(), "pei-coverage 1\nimage VrConfigPei 0000000000001234 100\nran 10 28\nbranch 26 1\n");
}

TEST(CoverageFile, RefusesWhatIsNoCoverageRecord) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"ran 0 4\n", "f:1: expected \"pei-coverage 1\" and an \"image\" line first"},
      {"pei-coverage 2\n", "f:1: a coverage record of another version"},
      {"pei-coverage 1\nimage M 1 10\nran 8 20\n", "f:3: a range outside the image"},
      {"pei-coverage 1\nimage M 1 10\nbranch 4 4\n", "f:3: a branch outside the image or no direction"},
      {"pei-coverage 1\nimage M 1 10\nran x\n", "f:3: expected two hex numbers"},
      {"pei-coverage 1\nimage M\n", "f:2: expected \"image NAME ID SIZE\""},
      {"pei-coverage 1\nimage M 1 10\njump 1 2\n", "f:3: unknown line \"jump\""},
      // A record bigger than the build's image of that name and identity.
      {"pei-coverage 1\nimage M 1 11\n", "f:2: image M has 16 bytes, not 17"},
      // Another build's image is passed over, but its lines must still be lines of a record.
      {"pei-coverage 1\nimage N 2 FFFFFF\nran 0 FFFFFF\nbranch 0\n", "f:4: expected two hex numbers"},
  };
  for (const auto& c : cases) {
    CoverageData d;
    std::string error;
    EXPECT_FALSE(d.Parse(c.text, "f", {{"M", 1, 0x10}}, error)) << c.text;
    EXPECT_EQ(error, c.expected) << c.text;
  }
}

// Records of images the build does not have cost nothing, however large they claim to be.
TEST(CoverageFile, PassesOverTheRecordsOfOtherImages) {
  std::string text = "pei-coverage 1\n";
  for (int i = 0; i < 20; i++) text += "image N" + std::to_string(i) + " 1 FFFFFF\nran 0 FFFFFF\n";
  text += "image M 1 10\nran 2 6\n";
  CoverageData d;
  std::string error;
  ASSERT_TRUE(d.Parse(text, "f", {{"M", 1, 0x10}}, error)) << error;
  ASSERT_EQ(d.Images().size(), 1u);
  EXPECT_EQ(d.Find("M", 1)->Ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 6}}));
}

#if defined(PEI_IMAGE_VRCONFIGPEI) && defined(PEI_IMAGE_CLOCKGENPEI)
struct Shipped {
  image::TeImage te;
  const ImageCoverage* coverage = nullptr;
};

// The scenario file run on the images, with what it covered of each shipped image.
struct CoveredRun {
  CoverageData data;
  std::map<std::string, Shipped> images;
};
CoveredRun RunCovered(const std::string& file, bool resetEndsRun = true) {
  CoveredRun run;
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + file);
  EXPECT_TRUE(read.scenario) << read.error;
  if (!read.scenario) return run;
  read.scenario->resetEndsRun = resetEndsRun;
  emu::StartCoverage();
  {
    emu::CoverageScope scope(run.data);
    std::unique_ptr<Machine> machine = MakeMachine("image");
    Board board;
    RunScenario(*read.scenario, board, *machine);
  }
  for (const auto& [module, path] : {std::pair<std::string, std::string>{"VrConfigPei", PEI_IMAGE_VRCONFIGPEI},
                                     {"ClockGenPei", PEI_IMAGE_CLOCKGENPEI}}) {
    image::Bytes file;
    std::string error;
    EXPECT_TRUE(image::ReadFile(path, file, error)) << error;
    std::optional<image::TeImage> te = image::ParseTe(file, error);
    EXPECT_TRUE(te) << error;
    if (!te) continue;
    Shipped& s = run.images[module];
    s.coverage = run.data.Find(module, emu::ImageIdentity(file));
    s.te = std::move(*te);
  }
  return run;
}

// The image's bytes at an RVA (what the emulator ran, before relocation).
const uint8_t* At(const image::TeImage& te, uint32_t rva) { return te.file.data() + (rva - te.Adjust()); }

TEST(CoverageRecording, DirectionsAreOfConditionalBranchesAndLeadWhereTheCodeRan) {
  for (const char* file : {"default.json", "clock-change-reset.json", "no-setup.json"}) {
    CoveredRun run = RunCovered(file);
    for (const auto& [module, s] : run.images) {
      ASSERT_NE(s.coverage, nullptr) << file << ": nothing of " << module << " recorded";
      size_t branches = 0;
      for (uint32_t rva = 0; rva < s.coverage->size; rva++) {
        const uint8_t d = s.coverage->directions[rva];
        if (!d) continue;
        branches++;
        std::optional<uint64_t> target;
        uint32_t length = 0;
        for (uint32_t n : {2u, 6u})
          if (!target && (target = emu::ConditionalBranchTarget(At(s.te, rva), n, rva))) length = n;
        ASSERT_TRUE(target) << file << ": " << module << " RVA " << rva << " has a direction but is no conditional branch";
        EXPECT_TRUE(s.coverage->Executed(rva)) << module << " RVA " << rva;
        if (d & emu::kBranchTaken) EXPECT_TRUE(s.coverage->Executed(uint32_t(*target))) << module << " RVA " << rva;
        if (d & emu::kBranchNotTaken) EXPECT_TRUE(s.coverage->Executed(rva + length)) << module << " RVA " << rva;
      }
      EXPECT_GT(branches, 10u) << file << ": " << module;
    }
  }
}

// The reset request: mov dx, 0xCF9 / mov al, 6 / out dx, al in a marked region of ClockGenPei.
uint32_t ResetWrite(const image::TeImage& te) {
  const uint8_t pattern[] = {0x66, 0xBA, 0xF9, 0x0C, 0xB0, 0x06, 0xEE};
  for (const image::SiteRegion& r : te.siteTable.regions)
    for (uint32_t rva = r.start; rva + sizeof pattern <= r.end; rva++)
      if (std::equal(pattern, pattern + sizeof pattern, At(te, rva))) return rva + sizeof pattern - 1;
  return 0;
}

TEST(CoverageRecording, ARunEndedByTheResetIsCreditedUpToThePortWriteOnly) {
  CoveredRun ended = RunCovered("clock-change-reset.json");
  const Shipped& clock = ended.images["ClockGenPei"];
  ASSERT_NE(clock.coverage, nullptr);
  const uint32_t out = ResetWrite(clock.te);
  ASSERT_NE(out, 0u) << "no reset write found in ClockGenPei";
  EXPECT_TRUE(clock.coverage->Executed(out));
  EXPECT_FALSE(clock.coverage->Executed(out + 1)) << "the closing NOP after the reset write ran";

  CoveredRun goesOn = RunCovered("clock-change-reset.json", false);
  ASSERT_NE(goesOn.images["ClockGenPei"].coverage, nullptr);
  EXPECT_TRUE(goesOn.images["ClockGenPei"].coverage->Executed(out + 1));
}

TEST(CoverageRecording, TheHaltLoopIsReached) {
  CoveredRun run = RunCovered("device-error-halt.json");
  const Shipped& vr = run.images["VrConfigPei"];
  ASSERT_NE(vr.coverage, nullptr);
  // The halt loop (jmp to itself) is the only code in the module made of those two bytes.
  uint32_t reached = 0;
  for (const image::Section& sec : vr.te.sections)
    for (uint32_t rva = sec.virtualAddress; rva + 1 < vr.te.siteTable.codeStart + vr.te.siteTable.codeLength; rva++)
      if (rva >= vr.te.siteTable.codeStart && At(vr.te, rva)[0] == 0xEB && At(vr.te, rva)[1] == 0xFE && vr.coverage->Executed(rva))
        reached++;
  EXPECT_EQ(reached, 1u);
}
#endif

}  // namespace
}  // namespace sim::test
