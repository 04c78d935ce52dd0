// Run facts from a hand-written trace: the bit times of each kind of transfer, and the board-safety
// warnings (a voltage above VOUT_MAX as the regulator holds it, writes the model does not take,
// clock codes the chip has no divider for), each once.
#include <gtest/gtest.h>

#include "Tools/peisim/RunFacts.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(RunFacts, TransferBitTimes) {
  struct Case {
    uint8_t op;
    size_t length;
    uint64_t bits;
  };
  // start 1, address 9, command 9, (read: repeated start 1, address 9), (block: count 9), data 9 each, stop 1
  const Case cases[] = {{0x02, 1, 29}, {0x03, 2, 38}, {0x04, 4, 65}, {0x82, 1, 39}, {0x83, 2, 48}, {0x84, 4, 75}, {0x00, 0, 11}};
  for (const Case& c : cases) EXPECT_EQ(peisim::SmbusTransferBits(c.op, c.length), c.bits) << int(c.op);
}

Json Initial() {
  Json pages = Json::array({Json{{"VOUT_MAX", 0x0800}}, Json{{"VOUT_MAX", 0x0700}}});
  return Json{{"ev", "initial"},
              {"devices", {{"0xC0", {{"PAGE", 0}, {"pages", pages}, {"kind", "regulator"}}}, {"0xD2", {{"kind", "clock-generator"}}}}},
              {"setup", {{"size", 4962}, {"fields", {{"Clock1Frequency", 10000}, {"Clock2Frequency", 1953}}}}},
              {"records", {{"platform", {{"Clock1Frequency", 1000}, {"Clock2Frequency", 0}}}}}};
}

std::vector<std::string> WarningsOf(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& w : peisim::CollectRunFacts(events).warnings) out.push_back(w.kind + ": " + w.text);
  return out;
}

TEST(RunFacts, BoardSafetyWarnings) {
  auto rail = [](unsigned vout, unsigned page) {
    return Json::parse(R"({"ev":"action","what":"SetRailVoltage","args":{"SlaveAddress":192,"Page":)" + std::to_string(page) +
                       R"(,"VoutCommand":)" + std::to_string(vout) + R"(,"OffsetMode":0,"Offset":0}})");
  };
  const std::vector<Json> events = {
      Initial(),
      rail(0x0800, 0),  // at VOUT_MAX: fine
      rail(0x0701, 1),  // above page 1's
      // VOUT_MAX raised on page 0 by the boot programming: 0x08FC is then allowed.
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":36,"op":3,"len":2,"data":[252,8],"status":"EFI_SUCCESS"})"),
      rail(0x08FC, 0),
      rail(0x0900, 0),
      rail(0x0900, 0),  // the same finding once
      rail(0xFFFF, 0),  // no absolute voltage asked for
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":153,"op":2,"len":1,"data":[1],"status":"EFI_DEVICE_ERROR"})"),
      Json::parse(R"({"ev":"smbus","addr":192,"cmd":152,"op":2,"len":1,"data":[1],"status":"EFI_DEVICE_ERROR"})"),
      Json::parse(R"({"ev":"smbus","addr":210,"cmd":229,"op":2,"len":1,"data":[1],"status":"EFI_SUCCESS"})"),  // CLOCK1_DIVIDER5
      Json::parse(R"({"ev":"smbus","addr":210,"cmd":0,"op":131,"len":2,"data":[12,90],"status":"EFI_SUCCESS"})"),  // a read
  };
  EXPECT_EQ(WarningsOf(events),
            (std::vector<std::string>{
                "voltage-above-max: SetRailVoltage asks Vr0 (0xC0) page 1 for VOUT_COMMAND 0x0701, above the VOUT_MAX 0x0700 the regulator holds",
                "voltage-above-max: SetRailVoltage asks Vr0 (0xC0) page 0 for VOUT_COMMAND 0x0900, above the VOUT_MAX 0x08FC the regulator holds",
                "unimplemented-register: a write to Vr0 (0xC0) command 0x99, a register the regulator does not implement",
                "read-only-register: a write to Vr0 (0xC0) PMBUS_REVISION, which is read-only",
                "clock-code-too-low: \"Setup\" Clock2Frequency 1953 is below 1954, the lowest code the clock generator has a divider for: no "
                "module writes a divider for it (the clock services take the caller's record)",
                "clock-code-too-low: record \"platform\" Clock1Frequency 1000 is below 1954, the lowest code the clock generator has a divider "
                "for: ProgramClockFrequencies writes no divider of clock 1 from it in this run, the clock stays as the chip holds it",
            }));
}

// A board the modules cannot mean: a boot mode no PI boot mode has, and a device at an address no
// transfer of the run reaches (one a consumer's SetRailVoltage reaches is used, and a PI boot mode
// or a standard device unaddressed is no finding).
TEST(RunFacts, WarningsForABoardTheModulesCannotMean) {
  auto initial = [](unsigned bootMode) {
    return Json{{"ev", "initial"},
                {"bootMode", bootMode},
                {"devices",
                 {{"0xC6", {{"kind", "regulator"}}}, {"0xC8", {{"kind", "regulator"}}}, {"0xCA", {{"kind", "regulator"}}}}}};
  };
  const Json reachesCa = Json::parse(R"({"ev":"smbus","addr":202,"cmd":152,"op":130,"len":1,"data":[34],"status":"EFI_SUCCESS"})");
  EXPECT_EQ(WarningsOf({initial(99), reachesCa}),
            (std::vector<std::string>{
                "boot-mode-not-pi: boot mode 0x63 (99) is none of the PI boot modes: VrConfigPei takes it as a boot with the stored "
                "settings (only BOOT_WITH_DEFAULT_SETTINGS selects the built-in defaults)",
                "device-never-addressed: the regulator at 0xC8 is at an address the modules never use: no transfer of this run reaches it "
                "(VrConfigPei programs 0xC0 and 0xC6, ClockGenPei drives 0xD2; only a consumer's SetRailVoltage names another)",
            }));
  const Json reachesC8 = Json::parse(R"({"ev":"smbus","addr":200,"cmd":152,"op":130,"len":1,"data":[34],"status":"EFI_DEVICE_ERROR"})");
  EXPECT_EQ(WarningsOf({initial(0x11), reachesCa, reachesC8}), std::vector<std::string>{});
}

}  // namespace
