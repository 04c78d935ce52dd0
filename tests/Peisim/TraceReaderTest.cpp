// show's trace reader: every trace a run writes keeps the contract it checks (each shipped scenario,
// and the same run cut short or with one event broken is refused with the line named).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "TraceFiles/TraceReader.h"

namespace {

// Lists the scenario files directly inside the scenarios folder, without descending into
// subfolders. A missing folder makes the iterator throw, which fails the calling test.
std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PEI_SOURCE_DIR) + "/scenarios"))
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  // The directory iterator gives no order of its own, so sorting makes the runs and their failure
  // messages come in the same order on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs one scenario on a fresh board with the "host" machine and returns its trace as text, one
// JSON event per line. A file that can't be read is recorded as a failure and gives an empty
// string; EXPECT is used because ASSERT needs a function that returns void.
std::string TraceOf(const std::string& file) {
  sim::ScenarioRead read = sim::ReadScenarioFile(file);
  EXPECT_TRUE(read.scenario) << read.error;
  if (!read.scenario) return "";
  std::unique_ptr<sim::Machine> machine = sim::MakeMachine("host");
  sim::Board board;
  sim::RunScenario(*read.scenario, board, *machine);
  return board.trace().ToJsonLines();
}

TEST(TraceReader, EveryShippedScenarioTracesWithinTheContract) {
  for (const std::string& file : ScenarioFiles()) {
    const std::string trace = TraceOf(file);
    peisim::TraceRead r = peisim::ReadTrace(trace, "t");
    EXPECT_EQ(r.error, "") << file;
    EXPECT_TRUE(r.complete) << file;
    // Each event ends in one newline, so the newline count is the number of events the reader must
    // return: none dropped, none split.
    EXPECT_EQ(r.events.size(), size_t(std::count(trace.begin(), trace.end(), '\n'))) << file;
  }
}

TEST(TraceReader, NamesTheLineAndTheKeyOfABrokenEvent) {
  std::string trace = TraceOf(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  // The first SMBus transfer with its address as text.
  const size_t at = trace.find("{\"ev\":\"smbus\",\"addr\":");
  ASSERT_NE(at, std::string::npos);
  const size_t line = size_t(std::count(trace.begin(), trace.begin() + at, '\n')) + 1;
  // The original number moves to a new key "was", so the line is still valid JSON and the reader
  // has to object to the type of "addr", not to the syntax.
  trace.replace(at, std::string("{\"ev\":\"smbus\",\"addr\":").size(), "{\"ev\":\"smbus\",\"addr\":\"0xC0\",\"was\":");
  peisim::TraceRead r = peisim::ReadTrace(trace, "t");
  EXPECT_EQ(r.error, "t:" + std::to_string(line) +
                         ": at /addr: expected an unsigned number from 0 to 0xFF, found \"0xC0\"");
}

TEST(TraceReader, KeepsTheOrderOfARun) {
  const std::string trace = TraceOf(std::string(PEI_SOURCE_DIR) + "/scenarios/default.json");
  const std::string first = trace.substr(0, trace.find('\n') + 1);
  const std::string rest = trace.substr(first.size());
  // The run's last two events: the final state, then the outcome.
  const size_t outcomeAt = trace.rfind('\n', trace.size() - 2) + 1;
  // The character at outcomeAt - 1 is the newline that ends the state line, so the search starts
  // one before it. In "a\nbb\nccc\n" the last line starts at 5 and the one before it at 2.
  const size_t stateAt = trace.rfind('\n', outcomeAt - 2) + 1;
  const std::string last = trace.substr(stateAt, outcomeAt - stateAt);
  // A prefix check that has to stop the test: the cases below cut and append by these positions
  // and mean nothing if the slice is another event.
  ASSERT_EQ(last.rfind("{\"ev\":\"state\"", 0), 0u) << last;
  EXPECT_NE(peisim::ReadTrace(rest, "t").error.find("t:1: expected the \"initial\" event first"), std::string::npos);
  EXPECT_NE(peisim::ReadTrace(first + first, "t").error.find("t:2: a second \"initial\" event"), std::string::npos);
  EXPECT_NE(peisim::ReadTrace(trace + last, "t").error.find("a \"state\" event after the final \"state\" event"),
            std::string::npos);
  EXPECT_NE(peisim::ReadTrace(first + "{\"ev\":\"return\",\"fn\":\"F\",\"status\":\"EFI_SUCCESS\"}\n", "t").error.find(
                "t:2: a \"return\" event without a call"),
            std::string::npos);
  EXPECT_EQ(peisim::ReadTrace(trace.substr(0, outcomeAt), "t").error, "");  // the outcome event is optional
  const std::string outcome = trace.substr(outcomeAt);  // once, and only after the final state
  EXPECT_NE(peisim::ReadTrace(trace + outcome, "t").error.find("a second \"outcome\" event"), std::string::npos);
  EXPECT_NE(peisim::ReadTrace(first + outcome, "t").error.find("t:2: a \"outcome\" event before the final \"state\" event"),
            std::string::npos);
  // A trace cut at the end of a line, before its final state, is no error; it is reported through
  // "complete" alone.
  peisim::TraceRead cut = peisim::ReadTrace(trace.substr(0, stateAt), "t");
  EXPECT_EQ(cut.error, "");
  EXPECT_FALSE(cut.complete);
}

// A run of two boots: the first boot's state, then the boot event, then the second boot to its state.
TEST(TraceReader, ReadsTheBootsOfARunInOrder) {
  const std::string trace = TraceOf(std::string(PEI_SOURCE_DIR) + "/scenarios/clock-change-next-boot.json");
  const size_t bootAt = trace.find("{\"ev\":\"boot\",\"boot\":2,");
  ASSERT_NE(bootAt, std::string::npos);
  const size_t stateAt = trace.rfind("{\"ev\":\"state\"", bootAt);
  // The two lines must be neighbours, because the swap further down moves the boot line up by
  // exactly one line.
  ASSERT_EQ(trace.find('\n', stateAt) + 1, bootAt) << "the boot follows the state of the boot before";
  const std::string bootLine = trace.substr(bootAt, trace.find('\n', bootAt) + 1 - bootAt);
  const size_t line = size_t(std::count(trace.begin(), trace.begin() + bootAt, '\n')) + 1;

  peisim::TraceRead whole = peisim::ReadTrace(trace, "t");
  EXPECT_EQ(whole.error, "");
  EXPECT_TRUE(whole.complete);
  // 200 bytes into the second boot may fall in the middle of a line, so whether an error is given
  // is left open and completeness alone is checked.
  peisim::TraceRead cut = peisim::ReadTrace(trace.substr(0, bootAt + bootLine.size() + 200), "t");
  EXPECT_FALSE(cut.complete) << "a trace cut inside the second boot has no final state";

  std::string early = trace;  // the boot event before the first boot's state
  // The boot line lies after the state line, so erasing it first leaves stateAt valid for the
  // insertion.
  early.erase(bootAt, bootLine.size());
  early.insert(stateAt, bootLine);
  EXPECT_EQ(peisim::ReadTrace(early, "t").error,
            "t:" + std::to_string(line - 1) + ": a \"boot\" event before the final \"state\" event of the boot before it");
  std::string skipped = trace;
  // One digit replaces another, so the event stays on the same line and the message names the line
  // counted above.
  skipped.replace(bootAt, std::string("{\"ev\":\"boot\",\"boot\":2,").size(), "{\"ev\":\"boot\",\"boot\":3,");
  EXPECT_EQ(peisim::ReadTrace(skipped, "t").error, "t:" + std::to_string(line) + ": at /boot: expected boot 2 next, found 3");
  EXPECT_NE(peisim::ReadTrace(trace + bootLine, "t").error.find("a \"boot\" event after the \"outcome\" event"), std::string::npos);
}

}  // namespace
