// A run that goes on past a platform reset into the next boot: what the reset keeps and what
// starts over, the boots a clock ramp needs, the limit, and faults that count over the boots.
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"

#include "Support/Rig.h"

namespace sim::test {
namespace {

// The events of each boot, the boot event (or the initial one) first.
std::vector<std::vector<const TraceEvent*>> Boots(const Trace& trace) {
  std::vector<std::vector<const TraceEvent*>> boots;
  for (const TraceEvent& e : trace.Events()) {
    if (e.kind == EventKind::Initial || e.kind == EventKind::Boot) boots.emplace_back();
    if (!boots.empty()) boots.back().push_back(&e);
  }
  return boots;
}

const BoardState& StateOf(const std::vector<const TraceEvent*>& boot, EventKind kind) {
  for (const TraceEvent* e : boot)
    if (e->kind == kind) return *e->state();
  ADD_FAILURE() << "no such state in the boot";
  static const BoardState none;
  return none;
}

class NextBoot : public ::testing::TestWithParam<std::string> {};

// Clock 2 moves at most 200 codes a boot: a target 500 below nominal takes three boots that each
// end in the reset, and a fourth that finds the clock there. The limit stops the run short.
TEST_P(NextBoot, AClockRampGoesOnOverTheBootsUpToTheLimit) {
  struct Case {
    unsigned limit;
    std::vector<unsigned> stepsPerBoot;  // the divider writes of clock 2 in each boot
    const char* end;
  };
  const Case cases[] = {
      {0, {8}, "reset"},
      {1, {8, 8}, "reset"},
      {3, {8, 8, 4, 0}, "completed"},
      {5, {8, 8, 4, 0}, "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const Scenario s = ReadScenario(R"({"base": "clock-change-reset.json", "expect": "completed", "bootsAfterReset": )" +
                            std::to_string(c.limit) + R"(,
      "setup": {"fields": {"Clock1Frequency": 10000, "Clock2Frequency": 9500}},
      "records": {"platform": {"fields": {"Clock1Frequency": 10000, "Clock2Frequency": 9500}}}})");
    std::unique_ptr<Machine> machine = MakeMachine(GetParam());
    Board board;
    RunScenario(s, board, *machine);
    std::vector<unsigned> steps;
    for (const auto& boot : Boots(board.trace())) {
      unsigned bytes = 0;
      for (const TraceEvent* e : boot) bytes += e->kind == EventKind::Smbus && e->addr == 0xD2 && e->cmd >= 0xF0 && e->cmd <= 0xF7 && e->op == 0x02;
      steps.push_back(bytes / 8);
    }
    EXPECT_EQ(steps, c.stepsPerBoot);
    const TraceEvent& outcome = board.trace().Events().back();
    EXPECT_EQ(outcome.name, c.end);
    EXPECT_EQ(Trace::ToJson(outcome).find("\"boots\":" + std::to_string(c.stepsPerBoot.size())) != std::string::npos,
              c.stepsPerBoot.size() > 1)
        << Trace::ToJson(outcome);
  }
}

// The reset keeps the devices' registers, the CMOS and the variables, and nothing else: the next
// boot begins with the registers and CMOS the first left, the ports and the platform control
// register at their power-on values, the HOB list and the caller's record laid anew.
TEST_P(NextBoot, BeginsWithWhatTheResetKeptAndTheRestAsAtPowerOn) {
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/clock-change-next-boot.json");
  ASSERT_TRUE(read.scenario) << read.error;
  std::unique_ptr<Machine> machine = MakeMachine(GetParam());
  Board board;
  RunScenario(*read.scenario, board, *machine);
  const auto boots = Boots(board.trace());
  ASSERT_EQ(boots.size(), 2u);
  const BoardState& before = StateOf(boots[0], EventKind::Initial);
  const BoardState& ended = StateOf(boots[0], EventKind::State);
  const BoardState& begins = StateOf(boots[1], EventKind::Boot);
  EXPECT_EQ(begins.devices, ended.devices);
  EXPECT_NE(begins.devices, before.devices);  // the dividers and the regulators' settings of boot 1
  EXPECT_EQ(begins.cmos, ended.cmos);
  EXPECT_EQ(begins.cmos->at(0xCA), 0x08);  // the clock generator answered in boot 1
  EXPECT_EQ(begins.scenario, before.scenario);
  EXPECT_EQ(begins.clock, before.clock);  // 0x1854, 0xFE001048 at power-on, no reset counted, the HOB as the platform builds it
  EXPECT_FALSE(ended.clock == before.clock);
  EXPECT_EQ(begins.records, before.records);
  EXPECT_EQ(begins.interrupts, before.interrupts);

  // In the second boot the clocks are at their targets: no divider write, no reset.
  for (const TraceEvent* e : boots[1]) {
    EXPECT_FALSE(e->kind == EventKind::Reset);
    EXPECT_FALSE(e->kind == EventKind::Smbus && e->addr == 0xD2 && e->op == 0x02 && (e->cmd & 0xE8) == 0xE0) << Trace::ToJson(*e);
  }
  EXPECT_EQ(board.stopReason(), StopReason::None);
}

// A fault's occurrence counts over the whole run: the second GetBootMode is the first of boot 2.
TEST_P(NextBoot, AFaultCountsItsOccurrencesOverTheBoots) {
  const Scenario s = ReadScenario(R"({"base": "clock-change-next-boot.json",
                              "serviceFaults": [{"service": "GetBootMode", "occurrence": 2, "status": "EFI_DEVICE_ERROR"}]})");
  std::unique_ptr<Machine> machine = MakeMachine(GetParam());
  Board board;
  RunScenario(s, board, *machine);
  std::vector<std::vector<std::string>> statuses;
  for (const auto& boot : Boots(board.trace())) {
    statuses.emplace_back();
    for (const TraceEvent* e : boot)
      if (e->kind == EventKind::Pei && e->name == "GetBootMode") statuses.back().push_back(StatusName(e->status));
  }
  EXPECT_EQ(statuses, (std::vector<std::vector<std::string>>{{"EFI_SUCCESS"}, {"EFI_DEVICE_ERROR"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, NextBoot, ::testing::ValuesIn(Backends()), [](const auto& info) { return info.param; });

TEST(NextBootScenario, IsRefusedWhereItCannotHappen) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"bootsAfterReset": 33})", "t.json: at /bootsAfterReset: expected an unsigned integer from 0 to 0x20"},
      {R"({"resetEndsRun": false, "bootsAfterReset": 1})",
       "t.json: at /bootsAfterReset: a run that goes on past a reset in the same boot (\"resetEndsRun\": false) has no next boot"},
  };
  for (const auto& c : cases) {
    const ScenarioRead r = ParseScenario(c.text, "t.json");
    EXPECT_FALSE(r.scenario);
    EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
  }
}

}  // namespace
}  // namespace sim::test
