/*
 * Turns the command line into one subcommand's work and its exit code. Main registers the
 * subcommands, binds their options to local variables, parses, and then hands control to the
 * branch of the subcommand that was parsed. The paths that boot a board share one order: read the
 * scenario, check the output target, choose a backend, run, write, render. Messages about errors
 * go to err and results to out, so the output can be piped. Input that is refused ends with
 * kExitUsage, and a run that breaks ends with kExitRunFailed.
 */
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "Account.h"
#include "BoardBytes.h"
#include "JsonSummary.h"
#include "RunFacts.h"
#include "ScenarioRun.h"
#include "CoverageCommand.h"
#include "DiffCommand.h"
#include "FixtureBoard.h"
#include "ObserveCommand.h"
#include "HtmlTimeline.h"
#include "DefaultScenario.h"
#include "TraceFiles/TraceReader.h"
#include "FileIo/InputKinds.h"
#include "FileIo/OutputFile.h"
#include "FileIo/RunFiles.h"
#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Scenario/RegisterTables.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Tools/ToolVersion.h"
#if defined(PEISIM_HAVE_IMAGE_CHECK)
#include "ImageCheck.h"
#endif
#if defined(PEISIM_HAVE_COST_REPORT)
#include "Report/CostReport.h"
#endif

namespace peisim {

namespace {

// Stands where a scenario's path would otherwise appear, in the account's header and in messages.
constexpr const char* kDefaultName = "the built-in default board";

// What `run` was asked for. Main fills it through the option bindings, then sets the two have
// flags from the options' counts before it calls Run.
struct RunOptions {
  std::string scenario;
  std::string backend;
  std::string traceFile;
  bool haveScenario = false;  // given, even as ""
  bool haveTrace = false;
  bool quiet = false;
  bool json = false;   // the summary as one JSON object instead of the account
  bool check = false;  // exit 3 unless the run ends as the scenario expects
};

// Everything that can be refused is refused before the board boots, and each refusal returns
// kExitUsage. After the run the order is trace file, simulator error, account, verdict.
int Run(const RunOptions& o, std::ostream& out, std::ostream& err) {
  // Tests the flag and not the text, so `run ""` tries to read a file with an empty name instead
  // of quietly booting the default board.
  sim::ScenarioRead read = o.haveScenario ? sim::ReadScenarioFile(o.scenario)
                                          : sim::ParseScenario(kDefaultScenarioText, kDefaultName);
  if (!read.scenario) {
    err << "peisim: " << read.error << "\n";
    return kExitUsage;
  }
  // Either an "expect" or at least one check is enough. With neither there is nothing to compare
  // the run with, so --check is refused instead of passing without a test.
  if (o.check && read.scenario->expect.empty() && read.scenario->checks.empty()) {
    err << "peisim: --check: " << (o.haveScenario ? o.scenario : kDefaultName)
        << " does not say how its run should end (give it \"expect\")\n";
    return kExitUsage;
  }
  // The trace's target is checked before the run: a run is never made for a trace it cannot write.
  if (o.haveTrace) {
    std::string error;
    if (!fileio::CheckOutputTarget(o.traceFile, error)) {
      err << "peisim: --trace: " << error << "\n";
      return kExitUsage;
    }
  }
  // The backend is empty when --backend was not given. The scenario takes part in the choice, so
  // the backend used later is choice.backend and not the option's text.
  const BackendChoice choice = ChooseBackend(o.backend, *read.scenario);
  if (!choice.error.empty()) {
    err << "peisim: " << choice.error << "\n";
    return kExitUsage;
  }
  const std::string& backend = choice.backend;
  const std::string& note = choice.note;
  // The summary alone needs only the facts of the run: no trace text, unless it is to be written.
  const bool summaryOnly = o.quiet && !o.json;
  // Examples: `-q` asks for kRunFacts alone, `-q --trace t` for kRunFacts and kTraceEvents, and a
  // plain run or one with --json for kTraceEvents alone. The renderers below depend on this:
  // RenderSummary needs result.facts, the others need result.events.
  const unsigned outputs = summaryOnly ? kRunFacts | (o.haveTrace ? kTraceEvents : 0u) : kTraceEvents;
  const ScenarioRunResult result = RunScenarioOn(*read.scenario, backend, outputs);
  // Written before result.error is looked at, so a run that the simulator broke off still leaves
  // the trace lines it produced.
  if (o.haveTrace) {
    std::string error;
    if (!fileio::WriteOutputFile(o.traceFile, result.lines, error)) {
      err << "peisim: --trace: " << error << "\n";
      return kExitUsage;
    }
  }
  // A fault of the simulator ends here with 1, even under --check: no account is printed and no
  // expectation is compared.
  if (!result.error.empty()) {
    err << "peisim: internal error of the simulator: " << result.error << "\n";
    return kExitRunFailed;
  }
  AccountHeader header{o.haveScenario ? o.scenario : kDefaultName, read.scenario->description, backend, note,
                       read.scenario->expect};
  // --json wins over --quiet: with both, summaryOnly is false and the JSON object is printed.
  // Dereferencing result.facts is valid only in the summaryOnly branch, where kRunFacts was
  // requested.
  if (o.json) out << JsonSummary(header, result.events).dump() << "\n";
  else if (summaryOnly) out << RenderSummary(header, *result.facts);
  else out << RenderAccount(header, result.events, o.quiet);
  // How the run ended, as its outcome event records it, and what it left, as the scenario expects
  // or not: each expectation not met is named.
  const std::string& end = result.end;
  // With --check the verdict alone sets the exit code, so a scenario that expects "halt" and halts
  // exits 0, where the same run without --check exits 1.
  if (o.check) {
    // The facts are there already when only the summary was asked for. Otherwise they are
    // collected from the events, so the check works the same in both output modes.
    const RunFacts facts = result.facts ? *result.facts : CollectRunFacts(result.events);
    for (const ExpectationResult& r : facts.expectations)
      if (!r.met) err << "peisim: --check: not met: " << r.what << ": " << r.found << "\n";
    // An empty "expect" means the scenario relies on its checks alone, so how the run ended is not
    // reported as a mismatch.
    if (!read.scenario->expect.empty() && end != read.scenario->expect)
      err << "peisim: --check: the run ends \"" << end << "\", not \"" << read.scenario->expect << "\" as expected\n";
    return facts.AsExpected() ? kExitOk : kExitNotExpected;
  }
  // Any end other than "halt" and "error" counts as completed, a platform reset included.
  return end == "halt" || end == "error" ? kExitRunFailed : kExitOk;
}

// The timeline page of a run.
int Html(const std::string& scenario, const std::string& output, const std::string& requested, std::ostream& out, std::ostream& err) {
  // An empty path selects the default board here, unlike in Run, because no separate flag tells
  // whether the argument was given.
  sim::ScenarioRead read = !scenario.empty() ? sim::ReadScenarioFile(scenario) : sim::ParseScenario(kDefaultScenarioText, kDefaultName);
  if (!read.scenario) {
    err << "peisim: " << read.error << "\n";
    return kExitUsage;
  }
  std::string error;
  // Done before the run, so an output path that cannot be used costs no simulation.
  if (!fileio::CheckOutputTarget(output, error)) {
    err << "peisim: --output: " << error << "\n";
    return kExitUsage;
  }
  const BackendChoice choice = ChooseBackend(requested, *read.scenario);
  if (!choice.error.empty()) {
    err << "peisim: " << choice.error << "\n";
    return kExitUsage;
  }
  // No output selection is passed, so the default applies. The page is rendered from
  // result.events.
  const ScenarioRunResult result = RunScenarioOn(*read.scenario, choice.backend);
  if (!result.error.empty()) {
    err << "peisim: internal error of the simulator: " << result.error << "\n";
    return kExitRunFailed;
  }
  // The header names the backend chosen, not the one requested, together with the note that came
  // with the choice.
  const AccountHeader header{!scenario.empty() ? scenario : kDefaultName, read.scenario->description, choice.backend, choice.note,
                             read.scenario->expect};
  // A page that cannot be written is reported as a bad target (2) and not as a failed run (1),
  // since the run itself has succeeded by then.
  if (!fileio::WriteOutputFile(output, RenderTimelinePage(header, result.events), error)) {
    err << "peisim: --output: " << error << "\n";
    return kExitUsage;
  }
  if (!choice.note.empty()) out << "note: " << choice.note << "\n";
  out << "peisim: wrote the timeline of " << header.scenario << " to " << output << "\n";
  return kExitOk;
}

}  // namespace

// Renders a trace written by `run --trace`: the same account, from the file alone.
int ShowTrace(const std::string& path, bool quiet, std::ostream& out, std::ostream& err) {
  // Nothing is simulated here. An unreadable file and a malformed trace both end with 2 before any
  // account is printed.
  std::string text, error;
  if (!fileio::ReadInputFile(path, fileio::kTraceInput, text, error)) {
    err << "peisim: " << error << "\n";
    return kExitUsage;
  }
  TraceRead trace = ReadTrace(text, path);
  if (!trace.error.empty()) {
    err << "peisim: " << trace.error << "\n";
    return kExitUsage;
  }
  bool stopped = false;
  // The whole trace is searched, not just its last event, so a halt or error anywhere in it leads
  // to exit code 1.
  for (const auto& e : trace.events) stopped = stopped || e["ev"] == "halt" || e["ev"] == "error";
  // Only the path is known for the header. Description, backend, note and expectation are passed
  // empty.
  out << RenderAccount({path, "", "", "", ""}, trace.events, quiet);
  // Tested after the account is printed, so the reader still sees what the file holds. It takes
  // precedence over `stopped`: an incomplete trace that shows a halt exits 2, not 1.
  if (!trace.complete) {
    err << "peisim: " << path << ": the trace is incomplete: its " << trace.lines
        << " lines end without the final \"state\" event (the account shows what they hold)\n";
    return kExitUsage;
  }
  return stopped ? kExitRunFailed : kExitOk;
}

// The option variables below are bound by reference, so they have to stay alive and in place until
// app.parse has run. That is why they are locals of this function and not of smaller blocks.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Has to be declared first and live until the return, so that it spans each read and write the
  // subcommands make.
  const fileio::RunFiles files;  // the files read, never written over
  CLI::App app{"peisim: boots a simulated board with the VrConfigPei and ClockGenPei modules and shows what they did.\n"
               "Exit codes: 0 run completed (a platform reset that ends the run counts), 1 halt or error of the run,\n"
               "2 bad usage or bad input.",
               "peisim"};
  // Exactly one subcommand: none at all, or a second one, makes the parse throw and ends with 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("peisim ") + tools::kVersion, "Print the version and exit");

  RunOptions run;
  CLI::App* runCmd = app.add_subcommand("run", "Boot a scenario (default: the built-in default board) and print what the modules did");
  // The pointer is kept because its count tells "given as an empty string" from "not given", which
  // the bound string alone cannot.
  CLI::Option* scenarioOption =
      runCmd->add_option("SCENARIO", run.scenario, "Scenario file (JSON); without one, the built-in default board");
  runCmd->add_option("--backend", run.backend,
                     "Run the shipped IA32 images (image, the default), the same images in place in the firmware "
                     "volume (volume) or the host build (host)")
      ->check(CLI::IsMember({"image", "volume", "host"}));
  CLI::Option* traceOption =
      runCmd->add_option("--trace", run.traceFile, "Also write the machine-readable trace, one JSON object a line, to FILE")
          ->type_name("FILE");
  runCmd->add_flag("--quiet,-q", run.quiet, "Print only the summary");
  runCmd->add_flag("--json", run.json, "Print the summary as one JSON object instead of the account");
  runCmd->add_flag("--check", run.check,
                   "Exit 0 when the run ends as the scenario's \"expect\" says, 3 when it does not (for regression suites)");

  // Separate from run.quiet, so that each subcommand's --quiet has a variable of its own.
  std::string shownTrace;
  bool showQuiet = false;
  CLI::App* showCmd = app.add_subcommand("show", "Print the account of a trace written by 'run --trace'");
  showCmd->add_option("TRACE", shownTrace, "Trace file (one JSON object a line)")->required();
  showCmd->add_flag("--quiet,-q", showQuiet, "Print only the summary");

  std::string shownScenario;
  CLI::App* showScenarioCmd = app.add_subcommand(
      "show-scenario", "Print a scenario as it runs: merged over its \"base\" (and the base's bases), checked");
  showScenarioCmd->add_option("SCENARIO", shownScenario, "Scenario file (JSON)")->required();
  // Both stay empty unless their option is given, and the branch below takes empty as "not asked
  // for".
  std::string setupBytesFile, fixtureBoardFile;
  showScenarioCmd->add_option("--setup-bytes", setupBytesFile,
                              "Also write the bytes of its \"Setup\" variable to FILE (refused when it has none)")
      ->type_name("FILE");
  showScenarioCmd->add_option("--fixture-board", fixtureBoardFile,
                              "Also write its board as the real-firmware test's platform fixture reads it to FILE")
      ->type_name("FILE");

  CLI::App* registersCmd = app.add_subcommand(
      "registers", "Print the registers of each device kind (name, code, size, power-on value), the SMBus operations, and the CMOS bytes and\n"
      "platform registers the modules use");

  std::string image, map;
  CLI::App* checkCmd = app.add_subcommand(
      "check", "Check a TE image: list its port-I/O site table with the decoded instructions of each region and prove it\n"
               "(exit 0 the image passes, 1 it does not, 2 the file is not a readable TE image)");
  checkCmd->add_option("IMAGE", image, "TE image file")->required();
  checkCmd->add_option("--map", map, "Link map of the image (default: IMAGE with the extension .map, when it exists)")
      ->type_name("FILE");

  // The default holds when --seconds is not given. The range check applies to a value from the
  // command line and rejects it during the parse.
  double seconds = 1.0;
  CLI::App* reportCmd = app.add_subcommand(
      "report", "Measure and print the size and cost report: image sizes, stack and instructions per call, runs per second");
  reportCmd->add_option("--seconds", seconds, "Time spent measuring each run rate")->check(CLI::Range(0.05, 60.0));
  std::vector<std::string> reportScenarios;
  reportCmd->add_option("SCENARIO", reportScenarios,
                        "Scenario files whose calls and runs a second are measured instead of the standard scenarios'");

  std::string htmlScenario, htmlOut, htmlBackend;
  CLI::App* htmlCmd = app.add_subcommand(
      "html", "Write the timeline of a run as one self-contained HTML page: a lane per device and port group, the module\n"
              "calls as nested spans, each access's detail on hover or click, the before/after table, real-hardware time");
  htmlCmd->add_option("SCENARIO", htmlScenario, "Scenario file (JSON); without one, the built-in default board");
  htmlCmd->add_option("-o,--output", htmlOut, "The HTML file to write")->required()->type_name("FILE");
  htmlCmd->add_option("--backend", htmlBackend, "The backend that runs the scenario (as for run)")
      ->check(CLI::IsMember({"image", "volume", "host"}));

  // The diff, coverage and observe commands register their own options. Main only keeps the option
  // structs alive and the returned pointers to ask which command was parsed.
  DiffOptions diffOptions;
  CLI::App* diffCmd = AddDiffCommand(app, diffOptions);

  CoverageOptions coverageOptions;
  CLI::App* coverageCmd = AddCoverageCommand(app, coverageOptions);

  ObserveOptions observeOptions;
  CLI::App* observeCmd = AddObserveCommand(app, observeOptions);

  // Catches a mistyped command before the parser does, so the message can list the commands. An
  // empty first argument also lands here, since its first character is the terminating zero and
  // not '-'.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string command = argv[1];
    // A subcommand registered above also has to be named here and in the message below, or it is
    // refused before the parser ever sees it.
    if (command != "run" && command != "show" && command != "show-scenario" && command != "registers" && command != "check" &&
        command != "report" && command != "coverage" && command != "diff" &&
        command != "html" && command != "observe") {
      err << "peisim: unknown command \"" << command
          << "\" (the commands are run, show, show-scenario, diff, html, registers, check, report, coverage and observe)\n";
      err << "Run 'peisim --help' for the usage.\n";
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing as well, with exit code 0. Only a nonzero
    // code is a usage error.
    if (e.get_exit_code() == 0) {  // --help (the help of the command it was given to), --version
      app.exit(e, out, err);
      return kExitOk;
    }
    err << "peisim: " << e.what() << "\n";
    err << "Run 'peisim --help' or 'peisim COMMAND --help' for the usage.\n";
    return kExitUsage;
  }

  // One branch is taken, as exactly one subcommand was parsed. Each branch returns, so the order
  // of the branches does not matter.
  if (runCmd->parsed()) {
    // These flags can be set only now, since the counts are zero until the parse is done.
    run.haveScenario = scenarioOption->count() > 0;
    run.haveTrace = traceOption->count() > 0;
    try {
      return Run(run, out, err);
    } catch (const std::exception& e) {  // a fault of the simulator itself, reported, never a crash
      err << "peisim: internal error of the simulator: " << e.what() << "\n";
      return kExitRunFailed;
    }
  }
  if (showCmd->parsed()) return ShowTrace(shownTrace, showQuiet, out, err);
  if (registersCmd->parsed()) {
    out << sim::RenderRegisterTables() << "\n**CMOS bytes, ports and platform registers** (what the modules do with each):\n\n"
        << RenderBoardBytesTable();
    return kExitOk;
  }
  if (showScenarioCmd->parsed()) {
    const sim::ScenarioRead read = sim::ReadScenarioFile(shownScenario);
    if (!read.scenario) {
      err << "peisim: " << read.error << "\n";
      return kExitUsage;
    }
    std::string error;
    // Both targets are checked before either file is written, so a bad second path does not leave
    // the first file behind.
    for (const std::string& target : {setupBytesFile, fixtureBoardFile})
      if (!target.empty() && !fileio::CheckOutputTarget(target, error)) {
        err << "peisim: " << error << "\n";
        return kExitUsage;
      }
    // Everything asked for is made before anything is written: a refusal leaves no file behind.
    if (!setupBytesFile.empty() && !read.scenario->setupVariable) {
      err << "peisim: " << shownScenario << ": --setup-bytes: the scenario has no \"Setup\" variable\n";
      return kExitUsage;
    }
    // Stays empty when no fixture is asked for. An empty result from FixtureBoardBytes means
    // refusal, and `error` then names what the fixture cannot represent.
    std::vector<uint8_t> board;
    if (!fixtureBoardFile.empty()) {
      board = FixtureBoardBytes(*read.scenario, error);
      if (board.empty()) {
        err << "peisim: " << shownScenario << ": --fixture-board: the real-firmware fixture cannot stand for " << error << "\n";
        return kExitUsage;
      }
    }
    // Dereferencing setupVariable is valid because the check above has returned when it is
    // missing. If the first write fails, the second is not attempted.
    if ((!setupBytesFile.empty() && !fileio::WriteOutputFile(setupBytesFile, *read.scenario->setupVariable, error)) ||
        (!fixtureBoardFile.empty() && !fileio::WriteOutputFile(fixtureBoardFile, board, error))) {
      err << "peisim: " << error << "\n";
      return kExitUsage;
    }
    // Printed last, so the merged scenario appears on out only when the files asked for have been
    // written.
    out << read.merged.dump(2) << "\n";
    return kExitOk;
  }
  if (checkCmd->parsed()) {
#if defined(PEISIM_HAVE_IMAGE_CHECK)
    std::string error;
    // `image` is both the local path string and a namespace. In front of `::` the lookup considers
    // only namespaces, types and templates, so the local does not hide the namespace.
    std::optional<image::ImageCheckResult> result = image::CheckImageFile(image, map, error);
    // No result means that the file could not be read as an image, which is bad input (2). An
    // image that was read but does not pass gives 1 below.
    if (!result) {
      err << "peisim: " << error << "\n";
      return kExitUsage;
    }
    out << image::FormatCheck(*result);
    return result->Ok() ? kExitOk : kExitRunFailed;
#else
    // The subcommand is registered in every build, so a build without the check answers with this
    // message and not with "unknown command".
    err << "peisim: this build has no image check (it needs the IA32 image tools)\n";
    return kExitRunFailed;
#endif
  }
  if (coverageCmd->parsed()) return RunCoverage(coverageOptions, out, err);
  if (observeCmd->parsed()) return RunObserve(observeOptions, out, err);
  if (htmlCmd->parsed()) {
    try {
      return Html(htmlScenario, htmlOut, htmlBackend, out, err);
    } catch (const std::exception& e) {
      err << "peisim: internal error of the simulator: " << e.what() << "\n";
      return kExitRunFailed;
    }
  }
  if (diffCmd->parsed()) {
    try {
      return RunDiff(diffOptions, out, err);
    } catch (const std::exception& e) {
      err << "peisim: internal error of the simulator: " << e.what() << "\n";
      return kExitRunFailed;
    }
  }
  if (reportCmd->parsed()) {
#if defined(PEISIM_HAVE_COST_REPORT)
    // Every scenario is read before anything is measured: a bad file is refused at once.
    std::vector<sim::Scenario> scenarios;
    for (const std::string& path : reportScenarios) {
      sim::ScenarioRead read = sim::ReadScenarioFile(path);
      if (!read.scenario) {
        err << "peisim: " << read.error << "\n";
        return kExitUsage;
      }
      scenarios.push_back(std::move(*read.scenario));
    }
    std::vector<sim::ReportScenario> measured;
    // The entries point into `scenarios`, so that vector must not grow or move from here until the
    // measuring is done. The index pairs each scenario with the path it came from.
    for (size_t i = 0; i < scenarios.size(); i++) measured.push_back({reportScenarios[i], &scenarios[i]});
    // The measuring takes a while (each run rate for `seconds`): say so before the silence.
    char rate[32];
    // %g keeps the text short: 1.0 is shown as "1" and 0.05 as "0.05".
    std::snprintf(rate, sizeof rate, "%g", seconds);
    err << "peisim report: measuring the images, the calls and the run rates (each rate for about " << rate
        << " s); the report follows\n";
    // The board benchmark is the default board's: with scenarios of the user's, their rates stand in for it.
    const sim::ScenarioRead board = sim::ParseScenario(kDefaultScenarioText, kDefaultName);
    // Null when the user named scenarios or the default board could not be parsed. Otherwise it
    // points into `board`, which therefore has to outlive the MeasureCosts call.
    const sim::Scenario* bench = measured.empty() && board.scenario ? &*board.scenario : nullptr;
    out << sim::RenderCostReport(sim::MeasureCosts(seconds, bench, measured));
    return kExitOk;
#else
    (void)seconds;
    (void)reportScenarios;
    err << "peisim: this build has no size and cost report (it needs the image backend)\n";
    return kExitRunFailed;
#endif
  }
  // Not expected to be reached, because the parse insists on one subcommand. It covers a command
  // that was registered without a branch above.
  return kExitUsage;
}

}  // namespace peisim
