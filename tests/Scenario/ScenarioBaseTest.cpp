// Scenarios on a base: the merge rule, chains of bases through files and shipped names, and the
// messages for a base that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Scenario/ScenarioBase.h"
#include "Platform/Scenario/ScenarioReader.h"

namespace sim::test {
namespace {

using Json = nlohmann::ordered_json;

// Two layers are tested here. The table gives MergeScenarioOver a base and an overriding JSON text
// directly, while the Folder tests write real files and let ReadScenarioFile follow their "base"
// keys. A base is looked up next to the file that names it first and among the shipped scenarios
// second, and the merged result is then checked like a plain scenario. Text parsed without a
// folder has just the shipped names to draw on.
struct MergeCase {
  const char* name;
  const char* base;
  const char* over;
  const char* merged;
};

// The order of keys in the merged column matters. A replaced value keeps the base's position and a
// new key goes to the end, so Clock1Frequency stays second after Vr0Droop while 0xC0 follows 0xC2.
// In NumberedKeysMatchByValue, "194" is 0xC2 in decimal, so the base's entry gives way and the
// overriding spelling remains. "absent" removes a CMOS byte, the hobs or a register, but for setup
// and for a device it is itself a value and is kept.
const MergeCase kMerges[] = {
    {"ObjectsMergeKeyByKey", R"({"cmos": {"0x0E": 0, "0xC2": 32}})", R"({"cmos": {"0xC0": 45}})",
     R"({"cmos": {"0x0E": 0, "0xC2": 32, "0xC0": 45}})"},
    {"NestedObjectsMergeToo", R"({"setup": {"fields": {"Vr0Droop": 1, "Clock1Frequency": 10000}}})",
     R"({"setup": {"fields": {"Clock1Frequency": 10100}}})", R"({"setup": {"fields": {"Vr0Droop": 1, "Clock1Frequency": 10100}}})"},
    {"ArraysReplaceWhole", R"({"hobs": [{"raw": "00"}, {"raw": "01"}]})", R"({"hobs": [{"raw": "02"}]})", R"({"hobs": [{"raw": "02"}]})"},
    {"ValuesReplace", R"({"bootMode": 0, "expect": "completed"})", R"({"expect": "reset"})", R"({"bootMode": 0, "expect": "reset"})"},
    {"AbsentTakesTheKeyOut", R"({"cmos": {"0xC2": 32, "0xC0": 45}, "hobs": [{"raw": "00"}]})",
     R"({"cmos": {"0xC2": "absent"}, "hobs": "absent"})", R"({"cmos": {"0xC0": 45}})"},
    {"AbsentSetupStaysAbsent", R"({"setup": {"fields": {"Vr0Droop": 1}}})", R"({"setup": "absent"})", R"({"setup": "absent"})"},
    {"AbsentDeviceStaysAbsent", R"({"devices": {"0xC6": {"PAGE": 1}, "0xC0": {}}})", R"({"devices": {"0xC6": "absent"}})",
     R"({"devices": {"0xC6": "absent", "0xC0": {}}})"},
    {"AbsentRegisterOfADeviceGoesBackToPowerOn", R"({"devices": {"0xC6": {"PAGE": 1, "PMBUS_REVISION": 34}}})",
     R"({"devices": {"0xC6": {"PAGE": "absent"}}})", R"({"devices": {"0xC6": {"PMBUS_REVISION": 34}}})"},
    {"NumberedKeysMatchByValue", R"({"cmos": {"0x0E": 0, "0xC2": 32}})", R"({"cmos": {"194": 0}})", R"({"cmos": {"0x0E": 0, "194": 0}})"},
    {"BaseKeyIsNotCarried", R"({"base": "x.json", "bootMode": 4})", R"({"base": "y.json"})", R"({"bootMode": 4})"},
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, FollowsTheRule) {
  // Both sides go through dump, so spacing in the table is irrelevant, while the key order, which
  // ordered_json preserves, is compared.
  EXPECT_EQ(MergeScenarioOver(Json::parse(GetParam().base), Json::parse(GetParam().over)).dump(), Json::parse(GetParam().merged).dump());
}

// gtest appends this name to the test's name, so it must be unique in the table and made of
// characters gtest allows there.
INSTANTIATE_TEST_SUITE_P(Base, Merge, ::testing::ValuesIn(kMerges), [](const auto& info) { return std::string(info.param.name); });

// A folder of scenario files, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  // The process id and the test name together give each test its own folder. The boards subfolder
  // has to exist beforehand because an ofstream does not create directories.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("scenario-base-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "boards");
  }
  // gtest calls this after a failed assertion in the test body too, so the folder does not stay
  // behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the file
  // is complete by the time its path is returned. The name may lead into the boards subfolder.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(Folder, ChainsThroughFilesAndAShippedName) {
  // "default, but Vr1 absent and CMOS 0xC2 = 0", in two steps.
  Write("boards/family.json", R"({"base": "default.json", "devices": {"0xC6": "absent"}})");
  // The path in "base" is relative to the folder of the file that holds it. family.json therefore
  // looks for default.json inside boards, finds none there, and falls back to the shipped one.
  const std::string board = Write("board.json", R"({"base": "boards/family.json", "description": "mine", "cmos": {"0xC2": 0}})");
  ScenarioRead r = ReadScenarioFile(board);
  ASSERT_TRUE(r.scenario) << r.error;
  EXPECT_EQ(r.scenario->description, "mine");
  EXPECT_EQ(r.scenario->expect, "completed");               // from default.json
  EXPECT_EQ(r.scenario->cmos.at(0xC2), 0);
  EXPECT_EQ(r.scenario->cmos.at(0xC0), 0x2D);                // from default.json
  // The removal was made in the middle of the chain and must survive the last merge, which does
  // not mention the device.
  EXPECT_EQ(r.scenario->devices.count(0xC6), 0u);
  EXPECT_EQ(r.scenario->records.size(), 1u);
  EXPECT_FALSE(r.merged.contains("base"));

  // The same board written out whole reads the same.
  ScenarioRead shipped = ParseScenario(FindShippedScenario("default.json")->text, "default.json");
  ASSERT_TRUE(shipped.scenario);
  // Neither step touched setup, hobs or actions, so these must come through two merges unchanged.
  EXPECT_EQ(r.scenario->setupVariable, shipped.scenario->setupVariable);
  EXPECT_EQ(r.scenario->hobs, shipped.scenario->hobs);
  EXPECT_EQ(r.scenario->actions.size(), shipped.scenario->actions.size());
}

TEST_F(Folder, AFileNextToTheScenarioComesBeforeAShippedOne) {
  Write("default.json", R"({"bootMode": 4})");
  ScenarioRead r = ReadScenarioFile(Write("board.json", R"({"base": "default.json"})"));
  ASSERT_TRUE(r.scenario) << r.error;
  EXPECT_EQ(r.scenario->bootMode, 4u);
  // The shipped default.json brings one record, so an empty list shows that nothing of it was
  // mixed in.
  EXPECT_TRUE(r.scenario->records.empty());
}

TEST_F(Folder, UnusableBasesAreRefusedByName) {
  // The files refer to each other, so all of them are written before the first one is read. From
  // inside boards, "../a.json" leads back to this file, and the message expected below shows its
  // path without the detour through boards.
  const std::string a = Write("a.json", R"({"base": "boards/b.json"})");
  Write("boards/b.json", R"({"base": "../a.json"})");
  const std::string self = Write("self.json", R"({"base": "self.json"})");
  const std::string missing = Write("missing.json", R"({"base": "nowhere.json"})");
  const std::string number = Write("number.json", R"({"base": 3})");
  const std::string broken = Write("broken.json", R"({"base": "boards/bad.json"})");
  // The comma is the 15th character and the brace after it the 16th, which is the 1:16 in the
  // message expected below.
  Write("boards/bad.json", R"({"bootMode": 4,})");
  // The file is valid JSON and its base is usable, so the fault appears when the merged values are
  // checked: 300 does not fit in a byte.
  const std::string invalidMerged = Write("invalid.json", R"({"base": "default.json", "cmos": {"0xC2": 300}})");

  // The file whose "base" closes the loop is the one named.
  EXPECT_EQ(ReadScenarioFile(a).error, (dir_ / "boards/b.json").string() + ": at /base: the bases come back to a scenario already in the chain: " + a + " -> " +
                                            (dir_ / "boards/b.json").string() + " -> " + a);
  EXPECT_EQ(ReadScenarioFile(self).error, self + ": at /base: the bases come back to a scenario already in the chain: " + self + " -> " + self);
  // Just the start of the message is matched, because the list of shipped scenarios follows and
  // changes with the folder.
  EXPECT_NE(ReadScenarioFile(missing).error.find(missing + ": at /base: no scenario \"nowhere.json\" next to this one and no shipped "
                                                 "scenario of that name (shipped: "), std::string::npos)
      << ReadScenarioFile(missing).error;
  EXPECT_NE(ReadScenarioFile(number).error.find(number + ": at /base: expected the file name"), std::string::npos);
  // A fault inside a base is reported in two parts: the place in the file that asked for it, then
  // the base's own message with its own path.
  EXPECT_EQ(ReadScenarioFile(broken).error, broken + ": at /base: the base: " + (dir_ / "boards/bad.json").string() +
                                                 ":1:16: not valid JSON: syntax error while parsing object key - unexpected '}'; expected string literal");
  EXPECT_EQ(ReadScenarioFile(invalidMerged).error,
            invalidMerged + ": at /cmos/0xC2: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found 300, which is out of range");
}

TEST(ScenarioBase, TextWithoutAFolderReachesOnlyShippedScenarios) {
  EXPECT_TRUE(ParseScenario(R"({"base": "no-setup.json"})", "t.json").scenario);
  // An absolute path is not opened from plain text either. It is treated as a name and fails the
  // search among the shipped ones.
  EXPECT_NE(ParseScenario(R"({"base": "/etc/hostname"})", "t.json").error.find("t.json: at /base: no scenario \"/etc/hostname\" and no shipped"),
            std::string::npos);
}

}  // namespace
}  // namespace sim::test
