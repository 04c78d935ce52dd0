// peisim coverage [SCENARIO...] [--sweep] [--corpus DIR]... [--suite] [--data FILE]...
//
// Collects what the runs execute of the shipped images in the emulator and reports it per module
// and per function, with every instruction not executed listed under its source line, and every
// branch direction never taken. The runs: the scenarios given (run here, on the image backend;
// without any input, the built-in default board), the single-fault sweep (the build's fault_sweep,
// run with collection on), a fuzz corpus (the build's replayer of that target, on the image
// backend), the whole test suite (every test ctest lists in the build folder, run with collection
// on) and coverage files written before (PEI_COVERAGE_FILE, or --save).
#include "CoverageCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "FileIo/InputKinds.h"
#include "FileIo/OutputFile.h"
#include "DefaultScenario.h"
#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#if defined(PEISIM_HAVE_COVERAGE)
#include "CoverageReport.h"
#include "Emulator/Coverage.h"
#include "ImagePaths.h"
#endif

// Declared outside the namespace on purpose: inside peisim it would name a different variable, not
// the process environment that Spawn copies.
extern char** environ;

namespace peisim {

// The options are bound to the fields of `o` by reference, so the caller has to keep `o` alive
// until the parse is done. The returned pointer lets the caller ask whether this command was the
// one given.
CLI::App* AddCoverageCommand(CLI::App& app, CoverageOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "coverage",
      "Report what runs execute of the shipped images: per module and function the instructions and branch directions\n"
      "covered, the source lines of instructions never executed, the directions never taken (exit 0; 1 a run or the\n"
      "--check failed; 2 bad usage or input)");
  cmd->add_option("SCENARIO", o.scenarios, "Scenario files to run on the images (without any input: the built-in default board)");
  cmd->add_flag("--sweep", o.sweep, "Also run the single-fault sweep over the scenario folder (the build's fault_sweep)");
  cmd->add_option("--corpus", o.corpora, "Also replay a fuzz corpus on the images (folder fuzz/corpus/TARGET, by the build's replayer)")
      ->type_name("DIR");
  cmd->add_flag("--suite", o.suite, "Also run the whole test suite of the build folder (every test ctest lists, but this check's own)");
  // The lower bound matters to RunSuite, which starts a test only while fewer than `jobs` are
  // running: with 0 it would start none.
  cmd->add_option("--jobs,-j", o.jobs, "Tests run at once for --suite")->check(CLI::Range(1u, 16u));
  cmd->add_option("--skip-label", o.skipLabels, "Leave the tests with this ctest label out of --suite (as those labelled coverage)")
      ->type_name("LABEL");
  cmd->add_option("--data", o.data, "Also count a coverage file written before (PEI_COVERAGE_FILE or --save)")->type_name("FILE");
  cmd->add_option("--save", o.save, "Write the coverage collected to FILE (for --data later)")->type_name("FILE");
  cmd->add_option("--lcov", o.lcov, "Also write an lcov tracefile (for genhtml)")->type_name("FILE");
  cmd->add_option("--check", o.check,
                  "Fail (exit 1) if an instruction or branch direction is not covered and FILE (the README) does not list it")
      ->type_name("FILE");
  return cmd;
}

#if defined(PEISIM_HAVE_COVERAGE)

namespace {

// Runs a command with extra environment entries; its exit status, or -1 if it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& dir) {
  // Returns the child's process id without waiting, or -1 when fork fails, and Wait turns the id
  // into an exit status. execve replaces the environment as a whole, so the inherited entries are
  // copied here, apart from those that extraEnv overrides.
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    const std::string entry = *e;
    bool replaced = false;
    // Compares the name up to and including '='. For "PEI_COVERAGE_FILE=/tmp/a" that is 18
    // characters, so "PEI_COVERAGE_FILE=/tmp/b" is replaced and "PEI_COVERAGE_FILES=x" is kept.
    // Each extra entry must contain a '=': without one the compared length is 0 and every
    // inherited entry would match.
    for (const std::string& x : extraEnv)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These hold pointers into the strings of `argv` and `env`, so neither vector may change before
  // execve. Both arrays have to end in a null pointer, which is how execve finds their end.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The argument arrays are complete before the fork, so the child has only its folder and output
  // to set before it becomes the program.
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit and not exit: the child holds copies of the parent's stdio buffers, and exit would
    // flush them a second time. 127 is the code a shell uses for a command it cannot run.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    // The tests' own output is not the report's.
    FILE* devnull = std::fopen("/dev/null", "w");
    // If /dev/null cannot be opened, the program still runs, with the inherited output.
    if (devnull) {
      dup2(fileno(devnull), 1);
      dup2(fileno(devnull), 2);
    }
    // execve does not search PATH, so args[0] has to be a path, and a relative one is resolved
    // after the chdir above. It returns only on failure, which then shows as exit code 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A normal exit gives its own code and a death by signal gives 128 plus the signal number, so a
// child killed by signal 11 gives 139. A negative pid is turned away first, because waitpid(-1)
// would wait for any child at all.
int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// mkstemp creates the file and fills in the X's in `name`. The descriptor is closed because other
// processes open the file by its name, and the caller removes the file.
std::string TempCoverageFile() {
  char name[] = "/tmp/peisim-coverage-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

// What the runs have gathered so far, passed from one kind of run to the next. A failed run sets
// the flag without stopping the collection, so the report is still printed and the exit code
// becomes 1 at the end.
struct Collected {
  sim::emu::CoverageData data;
  std::vector<std::string> runs;  // what was run, for the report's head
  bool failed = false;            // a run or a program did not succeed
};

// Runs an external program of the build with collection into a fresh file, and reads it.
bool RunCollecting(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::vector<sim::emu::KnownImage>& known, Collected& into, std::ostream& err, const std::string& what) {
  // Tested ahead of the spawn, so that a program that was not built gets a message of its own
  // instead of exit code 127.
  if (access(argv[0].c_str(), X_OK) != 0) {
    err << "peisim: this build has no " << argv[0] << " (it is needed for " << what << "; build with the tests)\n";
    return false;
  }
  const std::string file = TempCoverageFile();
  std::vector<std::string> e = env;
  e.push_back("PEI_COVERAGE_FILE=" + file);
  // The program has to end before its file is read, since the file is removed right after the
  // read.
  const int status = Wait(Spawn(argv, e, ""));
  std::string error;
  const bool read = sim::emu::ReadCoverageFile(file, known, into.data, error);
  std::remove(file.c_str());
  // False means that there is no usable coverage, and the caller gives up. A program that failed
  // but left a readable file still returns true, with into.failed set.
  if (!read) {
    err << "peisim: " << error << "\n";
    return false;
  }
  if (status != 0) {
    err << "peisim: " << what << " did not succeed (exit " << status << "); its coverage is counted all the same\n";
    into.failed = true;
  }
  return true;
}

// Every test ctest lists in the build folder but those labelled "coverage" (or a label to skip),
// run `jobs` at a time.
bool RunSuite(unsigned jobs, const std::vector<std::string>& skipLabels, const std::vector<sim::emu::KnownImage>& known,
              Collected& into, std::ostream& err) {
  // Only a unique file name is needed here: the file receives ctest's list of tests, not coverage.
  const std::string listing = TempCoverageFile();
  // The single quotes keep folder names with spaces in one piece. The && makes a failed cd show up
  // as a failed command, and the cd affects only the shell that system starts.
  const std::string command = "cd '" + std::string(PEISIM_BUILD_DIR) + "' && ctest --show-only=json-v1 > '" + listing + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    err << "peisim: ctest cannot list the tests of " << PEISIM_BUILD_DIR << "\n";
    std::remove(listing.c_str());
    return false;
  }
  std::ifstream in(listing);
  // With exceptions turned off, malformed text gives a discarded value, which is tested below,
  // instead of throwing.
  nlohmann::json tests = nlohmann::json::parse(in, nullptr, false);
  std::remove(listing.c_str());
  if (tests.is_discarded() || !tests.contains("tests")) {
    err << "peisim: ctest's list of tests is not readable\n";
    return false;
  }
  // What Spawn needs to start one test, plus the name for messages.
  struct Test {
    std::string name, dir;
    std::vector<std::string> argv, env;
  };
  std::vector<Test> list;
  // ctest can list a test without a command, and such an entry cannot be run. The working folder,
  // environment and labels are found in a list of name/value properties, so they are picked out by
  // name.
  for (const auto& t : tests["tests"]) {
    if (!t.contains("command")) continue;
    Test test;
    test.name = t.value("name", "");
    for (const auto& a : t["command"]) test.argv.push_back(a.get<std::string>());
    bool skip = false;
    for (const auto& p : t.value("properties", nlohmann::json::array())) {
      const std::string name = p.value("name", "");
      if (name == "WORKING_DIRECTORY") test.dir = p["value"].get<std::string>();
      if (name == "ENVIRONMENT")
        for (const auto& e : p["value"]) test.env.push_back(e.get<std::string>());
      // One matching label is enough to leave a test out. "coverage" is always excluded, which
      // keeps a test that runs this command from starting the suite again from within itself.
      if (name == "LABELS")
        for (const auto& l : p["value"])
          if (l == "coverage" || std::find(skipLabels.begin(), skipLabels.end(), l.get<std::string>()) != skipLabels.end()) skip = true;
    }
    if (!skip && !test.argv.empty()) list.push_back(std::move(test));
  }
  // The tests all get this one file, and it is read once, after the loop has ended.
  const std::string file = TempCoverageFile();
  size_t next = 0, failed = 0;
  std::vector<std::pair<pid_t, std::string>> running;
  // Keeps up to `jobs` tests running. With three tests and two jobs, the first two start, the wait
  // returns when either ends, and the third then takes the free place. The loop goes on until the
  // list is used up and nothing is running.
  while (next < list.size() || !running.empty()) {
    while (next < list.size() && running.size() < jobs) {
      Test& t = list[next++];
      t.env.push_back("PEI_COVERAGE_FILE=" + file);
      running.push_back({Spawn(t.argv, t.env, t.dir), t.name});
    }
    int status = 0;
    // Waits for whichever child ends first, so no other child of this process may be outstanding.
    // RunCollecting keeps to that by waiting for its own program before it returns.
    const pid_t done = wait(&status);
    // wait returns -1 when no child is left, and leaving the loop then keeps it from spinning on
    // entries that can never finish.
    if (done < 0) break;
    for (auto it = running.begin(); it != running.end(); ++it)
      if (it->first == done) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          // The first five failures are named and the rest only counted. The increment is part of
          // the test, so `failed` still ends up as the full number.
          if (failed++ < 5) err << "peisim: test " << it->second << " failed\n";
        }
        // The erase invalidates the iterator, so the loop has to be left at once.
        running.erase(it);
        break;
      }
  }
  std::string error;
  // A file that is not there counts as no coverage and not as an error. The read is attempted only
  // when the file is accessible.
  const bool read = access(file.c_str(), R_OK) != 0 || sim::emu::ReadCoverageFile(file, known, into.data, error);
  std::remove(file.c_str());
  if (!read) {
    err << "peisim: " << error << "\n";
    return false;
  }
  if (failed) {
    err << "peisim: " << failed << " test(s) of the suite failed; their coverage is counted all the same\n";
    into.failed = true;
  }
  into.runs.push_back("the test suite (" + std::to_string(list.size()) + " tests)");
  return true;
}

// The keys a list of code no run can reach names: each in backquotes at the start of a table row,
// between the lines "<!-- uncovered-code -->" and "<!-- /uncovered-code -->".
std::set<std::string> ListedKeys(const std::string& text) {
  // Text without the opening marker gives an empty set, so each piece of uncovered code then
  // counts as unlisted.
  std::set<std::string> keys;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<!-- uncovered-code -->") != std::string::npos) inside = true;
    if (line.find("<!-- /uncovered-code -->") != std::string::npos) inside = false;
    // rfind with position 0 is a test for "starts with". Table headers, separator rows and prose
    // between the markers fail it and are skipped.
    if (!inside || line.rfind("| `", 0) != 0) continue;
    // The prefix is three characters long, so the key starts at index 3. In "| `abc` | why |" the
    // closing backquote is at 6, and substr(3, 3) gives "abc". A row without a closing backquote
    // is ignored.
    const size_t end = line.find('`', 3);
    if (end != std::string::npos) keys.insert(line.substr(3, end - 3));
  }
  return keys;
}

}  // namespace

// Works in four steps: load the images, read and check the inputs, run and merge, then measure and
// report. The optional comparison with the list comes last, so the report is printed whatever that
// finds.
int RunCoverage(const CoverageOptions& o, std::ostream& out, std::ostream& err) {
  sim::emu::StartCoverage();
  // The build's images first: coverage files are read for them alone.
  struct Shipped {
    const char* module;
    const char* image;
    const char* twin;
  };
  // The macro supplies the rows of this table from the build: module name, image path and twin.
  const Shipped shipped[] = {PEI_LINE_TWINS};
  std::vector<coverage::ImageCode> codes;
  std::vector<sim::emu::KnownImage> known;
  for (const Shipped& s : shipped) {
    std::string error;
    // The link map is looked for beside the image, with the extension replaced: "a/B.te" gives
    // "a/B.map".
    const std::string image = s.image;
    std::optional<coverage::ImageCode> code =
        coverage::LoadImageCode({s.module, image, image.substr(0, image.rfind('.')) + ".map", s.twin}, error);
    if (!code) {
      err << "peisim: " << error << "\n";
      return kExitRunFailed;
    }
    const image::TeImage& te = code->te;
    // The size recorded is the larger of the image's own size and the adjusted end of the file.
    // With SizeOfImage 0x3000, Adjust 0x200 and a file of 0x2F00 bytes it is 0x3100. `te` refers
    // into `code`, so this entry has to be made before `code` is moved away below.
    known.push_back({code->module, code->identity, std::max<uint32_t>(te.SizeOfImage(), te.Adjust() + uint32_t(te.file.size()))});
    codes.push_back(std::move(*code));
  }

  // Every input is read, and every output checked, before any run.
  Collected c;
  // Any input switches the default board off, so `--data FILE` alone reports that file's coverage
  // without running anything.
  const bool anyInput = !o.scenarios.empty() || o.sweep || o.suite || !o.corpora.empty() || !o.data.empty();
  std::vector<std::string> names = o.scenarios;
  // The empty name stands for the default board, both in the reading loop below and in the message
  // of a run that fails.
  if (!anyInput) names.push_back("");
  std::vector<sim::Scenario> scenarios;
  for (const std::string& file : names) {
    sim::ScenarioRead read = file.empty() ? sim::ParseScenario(kDefaultScenarioText, "the built-in default board")
                                          : sim::ReadScenarioFile(file);
    if (!read.scenario) {
      err << "peisim: " << read.error << "\n";
      return kExitUsage;
    }
    scenarios.push_back(std::move(*read.scenario));
  }
  // Kept apart from the coverage of the runs and merged after them, so an unreadable file is
  // refused before time is spent on running.
  sim::emu::CoverageData saved;
  for (const std::string& file : o.data) {
    std::string error;
    if (!sim::emu::ReadCoverageFile(file, known, saved, error)) {
      err << "peisim: --data: " << error << "\n";
      return kExitUsage;
    }
  }
  std::string listing;
  if (!o.check.empty()) {
    std::string error;
    if (!fileio::ReadInputFile(o.check, fileio::kTextInput, listing, error)) {
      err << "peisim: --check: " << error << "\n";
      return kExitUsage;
    }
  }
  // The pairs hold references to the option strings, so nothing is copied. An option that was not
  // given has an empty path and is skipped.
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--save", o.save}, {"--lcov", o.lcov}}) {
    std::string error;
    if (!path.empty() && !fileio::CheckOutputTarget(path, error)) {
      err << "peisim: " << option << ": " << error << "\n";
      return kExitUsage;
    }
  }

  for (size_t i = 0; i < scenarios.size(); i++) {
    // Declared before the machine, so it is destroyed after it and the machine's whole life falls
    // within the scope. Each scenario gets a fresh scope, machine and board, and they all collect
    // into c.data.
    sim::emu::CoverageScope scope(c.data);
    std::unique_ptr<sim::Machine> machine = sim::MakeMachine("image");
    sim::Board board;
    sim::RunScenario(scenarios[i], board, *machine);
    // Only an error counts as a failure here. A scenario that halts the board has still run, and
    // its coverage is as good as any other's.
    if (board.stopReason() == sim::StopReason::Error) {
      err << "peisim: " << (names[i].empty() ? "the built-in default board" : names[i]) << ": the run stopped with an error\n";
      c.failed = true;
    }
  }
  if (!scenarios.empty())
    c.runs.push_back(anyInput ? std::to_string(scenarios.size()) + " scenario(s)" : "the built-in default board");
  if (o.sweep) {
    // Unlike a failed sweep, which is noted and counted, a sweep without usable coverage ends the
    // command before the report.
    if (!RunCollecting({PEISIM_FAULT_SWEEP}, {}, known, c, err, "the single-fault sweep")) return kExitRunFailed;
    c.runs.push_back("the single-fault sweep");
  }
  for (const std::string& dir : o.corpora) {
    std::error_code ec;
    // The overload with an error code returns false for a path that cannot be examined, where the
    // other one would throw.
    if (!std::filesystem::is_directory(dir, ec)) {
      err << "peisim: " << dir << ": not a folder of fuzz inputs\n";
      return kExitUsage;
    }
    // The folder's last name selects the replayer. "fuzz/corpus/abc" and "fuzz/corpus/abc/" both
    // give "abc": with the trailing slash the filename is empty, so the parent path's filename is
    // taken. The program is then replay_abc.
    const std::string target = std::filesystem::path(dir).lexically_normal().filename().string().empty()
                                   ? std::filesystem::path(dir).lexically_normal().parent_path().filename().string()
                                   : std::filesystem::path(dir).lexically_normal().filename().string();
    const std::string replayer = std::string(PEISIM_FUZZ_DIR) + "/replay_" + target;
    // The variable sends the replay to the images, since coverage is measured for their code only.
    if (!RunCollecting({replayer, dir}, {"PEI_FUZZ_BACKEND=image"}, known, c, err, "the corpus " + dir)) return kExitRunFailed;
    c.runs.push_back("the fuzz corpus " + dir);
  }
  if (o.suite && !RunSuite(o.jobs, o.skipLabels, known, c, err)) return kExitRunFailed;
  // Has to come before the measuring below, or the saved files would be named in the report's head
  // without counting in its figures.
  c.data.Merge(saved);
  for (const std::string& file : o.data) c.runs.push_back(file);

  std::vector<coverage::ModuleCoverage> modules;
  // The results refer back to their ImageCode through m.code, so `codes` must stay unchanged for
  // as long as `modules` is used.
  for (const coverage::ImageCode& code : codes) modules.push_back(coverage::Measure(code, c.data));

  std::string runs;
  // Joins the names as prose: "a", "a and b", "a, b and c".
  for (size_t i = 0; i < c.runs.size(); i++) runs += (i ? (i + 1 == c.runs.size() ? " and " : ", ") : "") + c.runs[i];
  out << coverage::RenderReport(modules, runs, PEISIM_SOURCE_DIR);

  auto write = [&](const char* option, const std::string& path, const std::string& text) {
    std::string error;
    if (fileio::WriteOutputFile(path, text, error)) return true;
    err << "peisim: " << option << ": " << error << "\n";
    return false;
  };
  // Written even when a run failed, since its coverage counts all the same. The failure shows only
  // in the exit code.
  if (!o.save.empty() && !write("--save", o.save, c.data.Serialize())) return kExitUsage;
  if (!o.lcov.empty() && !write("--lcov", o.lcov, coverage::RenderLcov(modules, "peisim"))) return kExitUsage;

  if (!o.check.empty()) {
    // The comparison goes both ways: uncovered code has to be listed, and listed code has to be
    // uncovered. Either kind of difference fails the check.
    const std::set<std::string> listed = ListedKeys(listing);
    std::set<std::string> uncovered;
    size_t unlisted = 0;
    // Records each uncovered key, listed or not, because the search for stale entries below needs
    // the full set.
    auto note = [&](const std::string& key, const char* what) {
      uncovered.insert(key);
      if (listed.count(key)) return;
      unlisted++;
      err << "peisim: not covered and not listed in " << o.check << ": " << what << " `" << key << "`\n";
    };
    for (const coverage::ModuleCoverage& m : modules) {
      // m.executed has the same shape as the functions and their instructions, so one pair of
      // indexes addresses both.
      for (size_t fi = 0; fi < m.code->functions.size(); fi++)
        for (size_t i = 0; i < m.code->functions[fi].instructions.size(); i++)
          if (!m.executed[fi][i]) note(coverage::InstructionKey(*m.code, m.code->functions[fi], m.code->functions[fi].instructions[i]), "instruction");
      for (const coverage::MissedDirection& d : m.missed) note(coverage::DirectionKey(*m.code, d), "branch direction");
    }
    // A list entry that is now covered fails the check as well, so the list cannot keep excuses
    // for code that the runs do reach.
    size_t stale = 0;
    for (const std::string& key : listed)
      if (!uncovered.count(key)) {
        stale++;
        err << "peisim: " << o.check << " lists `" << key << "`, which the runs now cover (or which no longer exists)\n";
      }
    if (unlisted || stale) {
      err << "peisim: coverage check failed: " << unlisted << " uncovered and unlisted, " << stale << " listed but not uncovered\n";
      return kExitRunFailed;
    }
    out << "\nCoverage check: every instruction and branch direction not covered is listed in " << o.check << "\n";
  }
  // Reached with c.failed set when a run, the sweep, a replay or a test did not succeed. The
  // report and files are complete by then, and only the exit code tells of it.
  return c.failed ? kExitRunFailed : kExitOk;
}

#else

// Has the same signature as the full version, so Main calls it without a conditional of its own.
// The options are accepted and ignored, and the exit code is 1, not the usage code.
int RunCoverage(const CoverageOptions&, std::ostream&, std::ostream& err) {
  err << "peisim: this build has no coverage report (it needs the image backend and the IA32 images)\n";
  return kExitRunFailed;
}

#endif

}  // namespace peisim
