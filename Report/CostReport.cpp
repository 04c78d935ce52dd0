/*
 * Measures what module images and the calls into them cost, and renders the figures as text tables
 * checked against budgets. MeasureCosts fills one CostReport in steps: image sizes from the built
 * files, per-call figures from a run on the image backend, timed rates on the available backends,
 * and the benchmark when a board is given. Standard scenarios and the user's own are both wrapped
 * as a MeasuredRun, so the same code measures either. A missing image, a skipped scenario or a
 * failed run becomes a note, and RenderCostReport prints the notes last.
 */
#include "CostReport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Emulator/ImageFiles.h"
#include "Emulator/ImageMachine.h"
#include "Machines/MachineFactory.h"
#include "ImageLayout.h"
#include "PeiModules.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Report/StandardScenarios.h"
#include "TeImage.h"

namespace sim {

namespace {
// The callbacks that hold a whole setup record on their stack: they read "Setup" themselves.
const char* const kSetupBufferCalls[] = {"VrOnSmbusHostReady", "ClockOnEndOfPei"};

// Matches the exact name the trace gives the call, so renaming one of these callbacks drops it
// back to the plain budget.
uint32_t StackBudgetOf(const std::string& call) {
  for (const char* c : kSetupBufferCalls)
    if (call == c) return kSetupBufferBytes + kCallStackBudget;
  return kCallStackBudget;
}

// Bytes of code contributions (".text", ".text$...") in the linker map's section list.
uint32_t CodeContributions(const std::string& mapPath) {
  // A map that cannot be opened yields 0, and MeasureImage then counts the whole image as data.
  std::ifstream in(mapPath);
  std::string line;
  uint32_t code = 0;
  while (std::getline(in, line)) {
    // The symbol list starts here; the section list is over.
    if (line.find("Publics by Value") != std::string::npos) break;
    std::istringstream f(line);
    std::string where, length, name;
    // Keeps lines shaped like "0001:00000000 000001a3H .text$mn CODE": a 13-character address with
    // the colon at index 4, then a hex length ending in H. That one adds 0x1a3, or 419 bytes.
    if (!(f >> where >> length >> name) || where.size() != 13 || where[4] != ':' || length.empty() || length.back() != 'H')
      continue;
    if (name.rfind(".text", 0) == 0) code += uint32_t(std::stoul(length.substr(0, length.size() - 1), nullptr, 16));
  }
  return code;
}

// Returns nullopt and fills `note` when the image is missing, unreadable or does not parse. `note`
// must not be null.
std::optional<ImageCost> MeasureImage(const std::string& module, uint32_t budget, std::string* note) {
  std::optional<emu::ImageFiles> files = emu::BuiltImageFiles(module);
  if (!files) {
    *note = module + ": no image in this build";
    return std::nullopt;
  }
  image::Bytes bytes;
  std::string error;
  std::optional<image::TeImage> te;
  // Parsing is tried only after a successful read, so `error` holds the message of whichever step
  // failed.
  if (image::ReadFile(files->image, bytes, error)) te = image::ParseTe(bytes, error);
  if (!te) {
    *note = module + ": " + error;
    return std::nullopt;
  }
  ImageCost c;
  c.module = module;
  c.fileBytes = uint32_t(te->file.size());
  c.codeBytes = CodeContributions(files->linkMap);
  c.moduleCode = te->siteTable.codeLength;
  uint32_t raw = 0;
  // Relocations are left out of the raw size because they are reported in a column of their own.
  for (const image::Section& s : te->sections)
    if (s.name != ".reloc") raw += s.sizeOfRawData;
  // Raw sizes of 1536 with 1200 bytes of code leave 336 of data. The test keeps the unsigned
  // difference from wrapping when the map reports more code than the sections hold.
  c.dataBytes = raw > c.codeBytes ? raw - c.codeBytes : 0;
  c.relocations = uint32_t(te->fixups.size());
  c.regions = uint32_t(te->siteTable.regions.size());
  c.budget = budget;
  return c;
}

// True for a scenario that names no modules.
bool HasImages(const StandardScenario& s) {
  for (const std::string& m : s.modules)
    if (!emu::BuiltImageFiles(m)) return false;
  return true;
}

// One run to measure: a standard scenario, or a scenario file of the user's.
struct MeasuredRun {
  std::string name;
  std::function<void(Board&, Machine&)> run;  // a fresh board, the boot, the actions, the final state
};

// The closure refers to `s` itself, so the scenario must outlive the MeasuredRun.
MeasuredRun Measured(const StandardScenario& s) {
  return {s.name, [&s](Board& board, Machine& machine) { RunStandardScenario(s, board, machine); }};
}

// Copies the pointer out, so the closure depends on the Scenario staying alive but not on `s`.
MeasuredRun Measured(const ReportScenario& s) {
  const Scenario* scenario = s.scenario;
  return {s.name, [scenario](Board& board, Machine& machine) { RunScenario(*scenario, board, machine); }};
}

// The calls of one run on the image backend, with the bus traffic and port writes that happened
// between each call and its return (nested calls included).
void MeasureCalls(const MeasuredRun& s, CostReport& report) {
  Board board;
  emu::ImageMachine machine;
  // Turned on before the run so that the call records carry instruction counts.
  machine.CountInstructions();
  s.run(board, machine);
  const auto& records = machine.CallRecords();
  std::vector<CallCostFigures> calls;
  // Indexes into `calls` of those not yet returned, innermost last. With A open and B nested in
  // it, a transfer counts for both; after B returns, the next counts for A alone, giving A 2 and B
  // 1.
  std::vector<size_t> open;
  // The calls of the first boot: each later boot runs on a machine of its own.
  unsigned boots = 1;
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::Boot) boots++;
    // Later events are skipped but the boots are still counted, since the notes and nextBoot need
    // the total.
    if (boots > 1) continue;
    if (e.kind == EventKind::Call) {
      CallCostFigures c;
      c.scenario = s.name;
      c.call = e.name;
      // Taken before the push, so an outermost call has depth 0.
      c.depth = unsigned(open.size());
      // Stays false when a halt, a reset or an error keeps the call from returning.
      c.completed = false;
      open.push_back(calls.size());
      calls.push_back(c);
    } else if (e.kind == EventKind::Return && !open.empty()) {
      calls[open.back()].completed = true;
      open.pop_back();
    } else if (e.kind == EventKind::Smbus) {
      for (size_t i : open) calls[i].smbusTransfers++;
    } else if (e.kind == EventKind::Io && e.write) {
      for (size_t i : open) calls[i].portWrites++;
    }
  }
  // Pairs the trace with the machine's records by position, so both must list calls in the order
  // they began. If the counts differ, the extra ones are dropped and a note below says so.
  for (size_t i = 0; i < calls.size() && i < records.size(); i++) {
    // A call that never returned, in a run that booted again, was cut off by the reset that ended
    // the first boot.
    calls[i].nextBoot = !calls[i].completed && boots > 1;
    calls[i].ownStack = records[i].ownStackBytes;
    calls[i].wholeStack = records[i].stackBytes;
    calls[i].instructions = records[i].instructions;
    calls[i].stackBudget = StackBudgetOf(calls[i].call);
    report.calls.push_back(calls[i]);
  }
  if (boots > 1)
    report.notes.push_back(s.name + ": the calls of its first boot (" + std::to_string(boots) + " boots in the run; the rates are of whole runs)");
  if (records.size() != calls.size())
    report.notes.push_back(s.name + ": " + std::to_string(calls.size()) + " calls traced but " +
                           std::to_string(records.size()) + " measured");
  if (board.stopReason() == StopReason::Error)
    report.notes.push_back(s.name + ": the run failed on the image backend: " + board.trace().Events().back().name);
}

// Runs a second on `backend`; nullopt (and a note) when the run fails there, as a scenario that
// dispatches a platform module's image does on the host build.
std::optional<double> RunsPerSecond(const MeasuredRun& s, const std::string& backend, double seconds, CostReport& report) {
  {
    // A trial run outside the timing: a backend where the scenario fails gets a note instead of a
    // meaningless rate.
    Board board;
    std::unique_ptr<Machine> machine = MakeMachine(backend);
    s.run(board, *machine);
    if (board.stopReason() == StopReason::Error) {
      report.notes.push_back(s.name + ": no rate on the " + backend + " backend, the run fails there: " + board.trace().Events().back().name);
      return std::nullopt;
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  unsigned runs = 0;
  do {
    // The clock is checked once per 16 runs to keep its cost out of the figure. At least one batch
    // runs, even for 0 seconds. Building the board and the machine is part of each timed run.
    for (int i = 0; i < 16; i++, runs++) {
      Board board;
      std::unique_ptr<Machine> machine = MakeMachine(backend);
      s.run(board, *machine);
    }
  } while (Clock::now() < until);
  // Divides by the time really spent, as the last batch overruns the limit: 48 runs ending at 0.30
  // s give 160 a second, even if 0.25 s was asked for.
  return runs / std::chrono::duration<double>(Clock::now() - start).count();
}

void MeasureRates(const MeasuredRun& s, double seconds, CostReport& report) {
  // A backend that gives no rate gets no row. Backends other than "host" share the image budget.
  for (const std::string& backend : AvailableBackends())
    if (std::optional<double> rate = RunsPerSecond(s, backend, seconds, report))
      report.rates.push_back({backend, s.name, *rate, backend == "host" ? kHostRunsBudget : kImageRunsBudget});
}

std::string Verdict(bool ok) { return ok ? "ok" : "OVER"; }
}  // namespace

// Images are measured in either case; given scenarios replace the standard ones for calls and
// rates. A null `benchBoard` leaves the benchmark out.
CostReport MeasureCosts(double secondsPerRate, const Scenario* benchBoard, const std::vector<ReportScenario>& scenarios) {
  CostReport report;
  report.ofScenarios = !scenarios.empty();
  for (const pei::ModuleInfo& module : pei::kModules) {
    std::string note;
    if (std::optional<ImageCost> c = MeasureImage(module.name, module.imageBudget, &note)) report.images.push_back(*c);
    else report.notes.push_back(note);
  }
  if (!scenarios.empty()) {
    for (const ReportScenario& s : scenarios) MeasureCalls(Measured(s), report);
    for (const ReportScenario& s : scenarios) MeasureRates(Measured(s), secondsPerRate, report);
  } else {
    for (const StandardScenario& s : StandardScenarios()) {
      if (!HasImages(s)) {
        report.notes.push_back(s.name + ": skipped, its image is not built");
        continue;
      }
      MeasureCalls(Measured(s), report);
    }
    // Rates are taken for whole boots only, to match the table's heading. Scenarios without images
    // were already noted above, so they are passed over silently here.
    for (const StandardScenario& s : StandardScenarios())
      if (s.wholeBoot && HasImages(s)) MeasureRates(Measured(s), secondsPerRate, report);
  }
  if (benchBoard) {
    BenchOptions o;
    o.rounds = 3;
    // Three rounds at a third of the time make each benchmark measure last about as long as one
    // rate: 0.75 s becomes 3 rounds of 0.25 s.
    o.secondsPerMeasure = secondsPerRate / 3;
    report.bench = RunBenchmark(*benchBoard, o);
  }
  return report;
}

std::string RenderCostReport(const CostReport& r) {
  std::string out;
  // Rows longer than this are cut off by snprintf, not overrun.
  char line[256];
  out += "Images (bytes)\n";
  std::snprintf(line, sizeof line, "  %-12s %6s %6s %8s %6s %7s %8s %7s  %s\n", "image", "file", "code", "(module)", "data",
                "relocs", "regions", "budget", "");
  out += line;
  for (const ImageCost& c : r.images) {
    // The column widths repeat those of the heading above; change both together. A file exactly at
    // its budget is still ok.
    std::snprintf(line, sizeof line, "  %-12s %6u %6u %8u %6u %7u %8u %7u  %s\n", c.module.c_str(), c.fileBytes, c.codeBytes,
                  c.moduleCode, c.dataBytes, c.relocations, c.regions, c.budget, Verdict(c.fileBytes <= c.budget).c_str());
    out += line;
  }
  out += std::string("\nCalls in ") + (r.ofScenarios ? "the scenarios given" : "the standard scenarios") +
         ", image backend (stack in bytes; instructions, transfers and\nport writes include nested calls)\n";
  std::string scenario;
  for (const CallCostFigures& c : r.calls) {
    // A heading is printed whenever the scenario name changes, which relies on the calls of one
    // scenario standing next to each other in the report.
    if (c.scenario != scenario) {
      scenario = c.scenario;
      out += "  " + scenario + "\n";
      std::snprintf(line, sizeof line, "    %-40s %6s %6s %6s %8s %6s %6s  %s\n", "call", "stack", "whole", "budget",
                    "instr", "smbus", "writes", "");
      out += line;
    }
    // Two spaces per nesting level: a call at depth 2 is indented by 4.
    const std::string name = std::string(2 * c.depth, ' ') + c.call + (c.completed ? "" : c.nextBoot ? " (ended its boot)" : " (ended the run)");
    // The verdict weighs the call's own stack; the whole stack is shown for information and not
    // judged.
    std::snprintf(line, sizeof line, "    %-40s %6u %6u %6u %8llu %6u %6u  %s\n", name.c_str(), c.ownStack, c.wholeStack,
                  c.stackBudget, static_cast<unsigned long long>(c.instructions), c.smbusTransfers, c.portWrites,
                  Verdict(c.ownStack <= c.stackBudget).c_str());
    out += line;
  }
  out += "\nWhole boots per second, one core\n";
  for (const RunRate& rate : r.rates) {
    // Here the budget is a floor, so the test runs the other way from Verdict and the failing word
    // is UNDER.
    std::snprintf(line, sizeof line, "  %-6s %-52s %9.0f  (at least %.0f)  %s\n", rate.backend.c_str(), rate.scenario.c_str(),
                  rate.runsPerSecond, rate.budget, rate.runsPerSecond >= rate.budget ? "ok" : "UNDER");
    out += line;
  }
  if (r.bench) {
    std::snprintf(line, sizeof line,
                  "\nBoard benchmark, the default board (budgets above: host %.0f, emulated backends %.0f boots a second)\n",
                  kHostRunsBudget, kImageRunsBudget);
    out += line;
    out += RenderBenchmark(*r.bench);
  }
  for (const std::string& n : r.notes) out += "note: " + n + "\n";
  return out;
}

}  // namespace sim
