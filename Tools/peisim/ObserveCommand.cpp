/*
 * Boots a firmware image in QEMU under gdb by way of a Python driver and prints the account of the
 * trace it leaves. RunObserve works in stages: it finds the tools, reads the image and variable
 * store, locates the modules' functions from their link maps, applies the scenario, then writes
 * scripts, inputs and a JSON configuration into a work folder. RunBounded runs the driver on that
 * configuration, and ShowTrace reads the resulting trace. A failure at any stage before ShowTrace
 * prints to `err` or leaves that to the driver, and returns 2.
 */
#include "ObserveCommand.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Commands.h"
#include "FixtureBoard.h"
#include "ObserverScripts.h"
#if defined(PEISIM_HAVE_OBSERVE)
#include "Emulator/ImageFiles.h"
#include "Emulator/ImageSymbols.h"
#include "LinkMap.h"
#include "TeImage.h"
#endif
#include "FileIo/InputKinds.h"
#include "FileIo/OutputFile.h"
#include "InsertFiles.h"
#include "PeiModules.h"
#include "Platform/BoardState.h"
#include "Platform/Bus/VoltageRegulator.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Status.h"
#include "VariableStore.h"

// POSIX leaves it to the program to declare this; RunBounded passes it on so that the driver
// inherits the environment unchanged.
extern char** environ;

namespace peisim {

#if defined(PEISIM_HAVE_OBSERVE)
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kDefaultVars = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
constexpr const char* kFixtureName = "PlatformFixturePei";
// RunObserve dereferences the parsed form without a check, so this text must stay one that
// Guid::Parse accepts.
constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr const char* kVariablePpiGuid = "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4";

// The program of that name on PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // Cuts the list at its colons, with the end of the string standing in for the last one.
  // "/usr/bin:/bin" gives 0 to 8, then 9 to 13, and the loop ends at 14. An empty entry is skipped
  // rather than taken as the current folder.
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "";
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

// Runs `argv` and waits at most `seconds`; the process is ended by its pid when it takes longer.
int RunBounded(const std::vector<std::string>& argv, unsigned seconds, bool& timedOut) {
  // The pointers refer into the strings of `argv`, which must outlive the spawn, and the list has
  // to end in a null pointer. posix_spawn does not search PATH, so the first entry must be a path
  // to the program.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  timedOut = false;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  // A steady clock keeps the limit right when the system time is changed during the boot.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so this polls about ten times a
  // second.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(pid, SIGTERM);  // the driver ends QEMU and gdb on its way out
      // Up to 50 polls 100 ms apart give the driver about five seconds to end by itself.
      for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A child ended by a signal has no exit code and counts as -1, the same as one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of the observation's files: the one given, or a fresh one removed at the end.
struct WorkFolder {
  fs::path path;
  bool keep = false;
  // The error_code overload keeps remove_all from throwing inside a destructor. `keep` must be set
  // for a folder the user named, or it would be deleted with all it holds.
  ~WorkFolder() {
    std::error_code ignored;
    if (!keep && !path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace
#endif

// The options are bound to the fields of `o` by reference and filled in during parsing, so `o`
// must outlive the parse.
CLI::App* AddObserveCommand(CLI::App& app, ObserveOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "observe", "Boot a firmware image that holds the modules (made with Ffs insert) in QEMU under gdb and print the\n"
                 "account of what they did, from a trace of the real boot (exit 0 observed, 2 bad usage, bad input or a\n"
                 "boot that could not be observed)");
  cmd->add_option("FIRMWARE", o.firmware, "The firmware image (IA32, for QEMU's q35 machine)")->required();
  cmd->add_option("SCENARIO", o.scenario,
                  "The scenario of the board: its \"Setup\" goes into the variable store, and the platform fixture, when "
                  "the firmware holds it, models its devices");
  cmd->add_option("--vars", o.vars, "The variable store (second flash drive; a copy is booted)")->type_name("VARS.fd");
  cmd->add_option("--trace", o.trace, "Also write the trace of the real boot to FILE")->type_name("FILE");
  cmd->add_option("--logs", o.logs, "Keep QEMU's, gdb's and the debug port's logs in DIR")->type_name("DIR");
  cmd->add_option("--seconds", o.seconds, "The most the boot may take to reach the End-of-PEI callbacks")
      ->check(CLI::Range(10, 3600));
  cmd->add_flag("--quiet,-q", o.quiet, "Print only the summary");
  return cmd;
}

int RunObserve(const ObserveOptions& o, std::ostream& out, std::ostream& err) {
#if !defined(PEISIM_HAVE_OBSERVE)
  (void)o, (void)out;
  err << "peisim: this build has no observe (it needs the images and their link maps)\n";
  return 2;
#else
  // Full paths are needed here: python is spawned without a PATH search, and the other two go into
  // the driver's configuration.
  const std::string qemu = OnPath("qemu-system-i386"), gdb = OnPath("gdb"), python = OnPath("python3");
  std::vector<std::string> missing;
  if (qemu.empty()) missing.push_back("qemu-system-i386 (Debian qemu-system-x86)");
  if (gdb.empty()) missing.push_back("gdb (Debian gdb)");
  if (python.empty()) missing.push_back("python3 (Debian python3)");
  if (!missing.empty()) {
    std::string list;
    // Joins the names as a sentence would: two give "A and B", three give "A, B and C".
    for (size_t i = 0; i < missing.size(); i++)
      list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    err << "peisim: observe needs " << list << " on PATH (scripts/install-deps installs them)\n";
    return 2;
  }
  std::string error;
  std::vector<uint8_t> firmware, vars;
  if (!fileio::ReadInputFile(o.firmware, fileio::kFlashImageInput, firmware, error)) {
    err << "peisim: " << error << "\n";
    return 2;
  }
  const std::string varsPath = o.vars.empty() ? kDefaultVars : o.vars;
  if (!fileio::ReadInputFile(varsPath, fileio::kFlashImageInput, vars, error)) {
    err << "peisim: --vars: " << error << (o.vars.empty() ? " (the default store of Debian's ovmf-ia32; give one with --vars)" : "")
        << "\n";
    return 2;
  }
  // Checked before the boot, so that a bad target is reported at once and not after minutes of
  // waiting.
  if (!o.trace.empty() && !fileio::CheckOutputTarget(o.trace, error)) {
    err << "peisim: --trace: " << error << "\n";
    return 2;
  }

  // The modules where the firmware runs them, from the rebased images in it.
  const std::optional<std::vector<fv::MapEntry>> files = fv::MapVolume(firmware, {}, error);
  if (!files) {
    err << "peisim: " << o.firmware << ": " << error << "\n";
    return 2;
  }
  Json functions = Json::object(), images = Json::array(), final = Json::array();
  bool fixture = false;
  unsigned found = 0;
  for (const fv::MapEntry& f : *files) fixture = fixture || f.userInterfaceName == kFixtureName;
  for (const pei::ModuleInfo& m : pei::kModules) {
    // A module is matched by file GUID and must be a TE image; if several entries match, the last
    // one counts. A module the firmware lacks is skipped, and only finding none of them is an
    // error.
    const fv::MapEntry* entry = nullptr;
    for (const fv::MapEntry& f : *files)
      if (f.name.ToString() == m.fileGuid && f.imageKind == "TE") entry = &f;
    if (!entry) continue;
    const std::optional<sim::emu::ImageFiles> built = sim::emu::BuiltImageFiles(m.name);
    std::string mapText;
    if (!built || !fileio::ReadInputFile(built->linkMap, fileio::kLinkMapInput, mapText, error)) {
      err << "peisim: the link map of " << m.name << ", which tells where its functions are, is not there"
          << (built ? ": " + error : std::string(" (this build makes no images)")) << "\n";
      return 2;
    }
    const std::optional<image::LinkMap> map = image::ParseLinkMap(mapText, error);
    if (!map) {
      err << "peisim: " << built->linkMap << ": " << error << "\n";
      return 2;
    }
    const sim::emu::ImageSymbols symbols(*map);
    for (const pei::ModuleFunction& fn : pei::kModuleFunctions) {
      if (!pei::SameName(fn.module, m.name)) continue;
      auto it = symbols.ByName().find(fn.name);
      if (it == symbols.ByName().end()) {
        err << "peisim: " << built->linkMap << ": no address for " << fn.name << "\n";
        return 2;
      }
      char address[16];
      // The symbol's offset is added to the base the image has in this firmware: base 0x820000 and
      // offset 0x2a0 give the key "8202a0", lowercase and without a prefix.
      std::snprintf(address, sizeof address, "%llx", (unsigned long long)(entry->imageBase + it->second));
      functions[address] = {{"name", fn.name}, {"servicesArg", fn.role == pei::FunctionRole::Callback ? 4 : 8}};
      // Callbacks with EndOfPei in their name are also listed for the driver under "final".
      if (fn.role == pei::FunctionRole::Callback && std::string(fn.name).find("EndOfPei") != std::string::npos)
        final.push_back(fn.name);
    }
    // The module's code and data, as the built image lays them out: a PEI service called from there
    // is the module's own call.
    std::vector<uint8_t> teFile;
    std::optional<image::TeImage> te;
    // `te` stays empty whether the read or the parse fails, so one check covers both and `error`
    // holds the reason.
    if (fileio::ReadInputFile(built->image, fileio::kTeImageInput, teFile, error)) te = image::ParseTe(teFile, error);
    if (!te) {
      err << "peisim: " << built->image << ": " << error << "\n";
      return 2;
    }
    // Two numbers make a JSON array, the start and the first address past the image: base 0x820000
    // with size 0x3000 ends at 0x823000.
    images.push_back({entry->imageBase, entry->imageBase + te->SizeOfImage()});
    found++;
  }
  if (found == 0) {
    err << "peisim: " << o.firmware << ": the PEI volume holds neither module (put them in with Ffs insert)\n";
    return 2;
  }

  // The scenario: its "Setup" into the store, its board for the fixture.
  WorkFolder work;
  std::string description = "The boot of " + fs::path(o.firmware).filename().string() + " in QEMU, observed under gdb";
  std::vector<uint8_t> board;
  std::string expect;
  Json storedSetup = nullptr;  // the "Setup" this command stored, as a run's trace shows it; null: not known
  if (!o.scenario.empty()) {
    const sim::ScenarioRead read = sim::ReadScenarioFile(o.scenario);
    if (!read.scenario) {
      err << "peisim: " << read.error << "\n";
      return 2;
    }
    if (!read.scenario->description.empty()) description = read.scenario->description;
    expect = read.scenario->expect;
    if (read.scenario->setupVariable) {
      fv::Variable setup{"Setup", *fv::Guid::Parse(kSetupGuid), read.scenario->setupAttributes, *read.scenario->setupVariable};
      // The change is made to the store in memory, which is later written to the work folder; the
      // file at varsPath is not written.
      std::optional<std::vector<uint8_t>> stored = fv::SetVariable(vars, setup, fv::kMaxVariableSize, error);
      if (!stored) {
        err << "peisim: --vars: " << varsPath << ": " << error << "\n";
        return 2;
      }
      vars = *stored;
      Json fields = Json::object();
      for (const auto& [name, value] : sim::RecordFields(*read.scenario->setupVariable)) fields[std::string(name)] = value;
      storedSetup = Json::object();
      storedSetup["size"] = read.scenario->setupVariable->size();
      storedSetup["fields"] = std::move(fields);
    }
    // Without the fixture in the firmware `board` stays empty, no board.bin is written and the
    // configuration names none. With it, an empty result means failure, with the reason in
    // `error`.
    if (fixture) {
      board = FixtureBoardBytes(*read.scenario, error);
      if (board.empty()) {
        err << "peisim: " << o.scenario << ": the platform fixture cannot stand for " << error << "\n";
        return 2;
      }
    }
  }
  std::error_code ec;
  if (!o.logs.empty()) {
    work.path = o.logs;
    work.keep = true;
    fs::create_directories(work.path, ec);
  } else {
    // The process id in the name keeps observations that run at the same time in separate folders.
    work.path = fs::temp_directory_path(ec) / ("peisim-observe-" + std::to_string(getpid()));
    fs::create_directories(work.path, ec);
  }
  if (ec || !fs::is_directory(work.path)) {
    err << "peisim: " << work.path.string() << ": cannot make the folder for the boot's files\n";
    return 2;
  }
  const fs::path traceFile = work.path / "observed.jsonl";
  Json names = Json::object(), statuses = Json::object();
  for (const sim::DeviceRegister& r : sim::VoltageRegulator().Registers()) {
    char code[4];
    // Keys are at least two uppercase hex digits, so code 5 becomes "05".
    std::snprintf(code, sizeof code, "%02X", r.code);
    names[code] = r.name;
  }
  // Each code is entered twice, plain and with the top bit that marks an EFI error on IA32, under
  // decimal keys: 14 gives "14" and "2147483662".
  for (uint32_t code = 0; code < 64; code++) {
    statuses[std::to_string(code)] = sim::StatusName(code);
    statuses[std::to_string(code | 0x80000000u)] = sim::StatusName(code | 0x80000000u);
  }
  const Json config = {{"qemu", qemu}, {"gdb", gdb}, {"firmware", fs::absolute(o.firmware).string()},
                       {"vars", (work.path / "vars.in.fd").string()}, {"board", board.empty() ? "" : (work.path / "board.bin").string()},
                       {"fixture", fixture}, {"work", work.path.string()}, {"functions", functions}, {"images", images},
                       {"final", final}, {"variablePpiGuid", kVariablePpiGuid}, {"seconds", o.seconds},
                       {"observer", (work.path / "GdbObserver.py").string()}, {"trace", traceFile.string()},
                       {"registerNames", names}, {"statusNames", statuses}, {"description", description},
                       {"expect", expect}, {"setup", storedSetup}};
  // Everything the configuration points to as input has to be on disk before the driver starts;
  // the chain stops at the first write that fails.
  if (!WriteText(work.path / "GdbObserver.py", kGdbObserverScript) || !WriteText(work.path / "ObserveBoot.py", kObserveBootScript) ||
      !WriteText(work.path / "observe.json", config.dump(1)) ||
      !WriteText(work.path / "vars.in.fd", std::string(vars.begin(), vars.end())) ||
      (!board.empty() && !WriteText(work.path / "board.bin", std::string(board.begin(), board.end())))) {
    err << "peisim: " << work.path.string() << ": cannot write the boot's files\n";
    return 2;
  }
  bool timedOut = false;
  // The driver gets `seconds` as its own limit, and the 60 s on top leave it time to start and
  // clean up before it is ended from here: 100 allows 160.
  const int status = RunBounded({python, (work.path / "ObserveBoot.py").string(), (work.path / "observe.json").string()},
                                o.seconds + 60, timedOut);
  if (status != 0) {
    // RunBounded also gives -1 for other failures, so the flag is what tells a timeout apart.
    if (timedOut) err << "peisim: observe: the boot did not end within " << o.seconds + 60 << " s\n";
    return 2;  // the driver said why
  }
  std::string text;
  if (!fileio::ReadInputFile(traceFile.string(), fileio::kTraceInput, text, error)) {
    err << "peisim: " << error << "\n";
    return 2;
  }
  if (!o.trace.empty() && !fileio::WriteOutputFile(o.trace, text, error)) {
    err << "peisim: --trace: " << error << "\n";
    return 2;
  }
  // `work` is destroyed only after ShowTrace has returned, so a trace in the temporary folder is
  // still there to be read. Its result becomes the command's exit code.
  return ShowTrace(o.trace.empty() ? traceFile.string() : o.trace, o.quiet, out, err);
#endif
}

}  // namespace peisim
