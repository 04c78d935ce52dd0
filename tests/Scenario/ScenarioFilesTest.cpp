// Every scenario in scenarios/ runs on every backend the build has: each ends the way the file
// says it does, and all backends write the same trace.
#include <algorithm>
#include <filesystem>

#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

// The file names found in the scenarios folder become the parameters of one test, so a new
// scenario is covered without a change here. For a backend, the test first checks on one machine
// that the modules the scenario dispatches can be loaded, then runs the scenario on a second
// machine with a new board. The way the board stopped is compared with the scenario's "expect"
// text, and the trace with that of the first backend that ran.
std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PEI_SOURCE_DIR) + "/scenarios"))
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The words are those a scenario's "expect" may hold. The last return covers a value outside the
// enumeration and matches none of them.
const char* EndOf(const Board& board) {
  switch (board.stopReason()) {
    case StopReason::None: return "completed";
    case StopReason::Halt: return "halt";
    case StopReason::Reset: return "reset";
    case StopReason::Error: return "error";
  }
  return "?";
}

class ScenarioFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioFile, EndsAsItSaysWithOneTraceOnEveryBackend) {
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + GetParam());
  ASSERT_TRUE(read.scenario) << read.error;
  const Scenario& s = *read.scenario;
  EXPECT_FALSE(s.expect.empty()) << "every shipped scenario says how its run ends";
  EXPECT_FALSE(s.description.empty());

  std::string firstBackend, firstTrace;
  for (const std::string& backend : Backends()) {
    // A backend this build has runs every module: a missing one is a fault of the build.
    std::unique_ptr<Machine> machine = MakeMachine(backend);
    bool complete = true;
    for (const auto& a : s.actions) {
      if (a.kind != ScenarioAction::Kind::DispatchModule) continue;
      std::optional<LoadedModule> m = machine->Load(a.module);
      // Loading can yield nothing or an image with entry point 0, and both count as unavailable.
      // The loop goes on, so all missing modules are listed at once.
      if (!m || m->entryPoint == 0) {
        ADD_FAILURE() << a.module << " is not available on the " << backend << " backend";
        complete = false;
      }
    }
    if (!complete) continue;
    machine = MakeMachine(backend);  // a fresh machine, nothing loaded
    Board board;
    RunScenario(s, board, *machine);
    std::string error;
    // The last error event wins, and its name serves to explain a wrong ending.
    for (const auto& e : board.trace().Events())
      if (e.kind == EventKind::Error) error = e.name;
    EXPECT_EQ(EndOf(board), s.expect) << backend << ": " << error;
    const std::string trace = board.trace().ToJsonLines();
    // A backend skipped above never gets here, so it cannot become the reference.
    if (firstBackend.empty()) {
      firstBackend = backend;
      firstTrace = trace;
    } else {
      EXPECT_EQ(trace, firstTrace) << "the " << backend << " trace differs from the " << firstBackend << " trace";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFile, ::testing::ValuesIn(ScenarioFiles()), [](const auto& info) {
  // The last five characters are ".json". With the loop below, device-error-halt.json becomes
  // device_error_halt, since gtest does not accept dashes in test names.
  std::string name = info.param.substr(0, info.param.size() - 5);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace sim::test
