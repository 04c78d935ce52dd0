/*
 * Times whole boots on each backend, a bare Unicorn engine given the same amount of work and, when
 * asked, the fuzz executables, the fault sweep and the peisim process. RunBenchmark lists the
 * figures, then goes through them round after round, each measurement adding one number to its
 * figure. The shape of a boot has to be measured before the rounds start, because the raw engine
 * divides those counts over its starts. A figure that cannot be measured carries a note instead of
 * stopping the run. RenderBenchmark reads the finished report and compares medians with goals.
 */
#include "Benchmark.h"

#include <sys/wait.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Emulator/ImageMachine.h"
#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Scenario/ScenarioRunner.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Calls `once` in batches until `seconds` have passed; runs a second.
template <typename F>
double Rate(double seconds, unsigned batch, F once) {
  // The clock is read only between batches, and at least one batch runs however short `seconds`
  // is. The last batch overshoots, so the division uses the time really taken: with batches of 8
  // at 10 ms a run and 0.25 s asked for, four batches run, 32 runs in 0.32 s, which gives 100 a
  // second.
  const auto start = Clock::now();
  uint64_t runs = 0;
  do {
    for (unsigned i = 0; i < batch; i++, runs++) once();
  } while (Seconds(start) < seconds);
  return runs / Seconds(start);
}

// --- the raw engine: a boot-shaped program on a bare Unicorn engine ---

constexpr uint32_t kRawCode = 0x10000, kRawStop = 0x20000;
constexpr uint32_t kRawRam = 0x100000, kRawRamSize = 0x10000;

// Four counted loops, each guarded against a count of 0: ECX port writes, EDI stores, ESI loads
// (both at EBX), EBP register-only instructions, three instructions an iteration; then a jump to
// the stop slot, whose code hook sets up the next share of the work and goes on at its start (as
// the image backend services a call into the board), or stops emulation after the last.
const uint8_t kRawProgram[] = {
    0x85, 0xC9, 0x74, 0x05, 0xE6, 0xEB, 0x49, 0x75, 0xFB,  // out 0xEB, al; dec ecx; jnz
    0x85, 0xFF, 0x74, 0x05, 0x89, 0x03, 0x4F, 0x75, 0xFB,  // mov [ebx], eax; dec edi; jnz
    0x85, 0xF6, 0x74, 0x05, 0x8B, 0x13, 0x4E, 0x75, 0xFB,  // mov edx, [ebx]; dec esi; jnz
    0x85, 0xED, 0x74, 0x04, 0x40, 0x4D, 0x75, 0xFC,        // inc eax; dec ebp; jnz
    0xB8, 0x00, 0x00, 0x02, 0x00,                          // mov eax, kRawStop
    0xFF, 0xE0,                                            // jmp eax
};
constexpr unsigned kRawOverhead = 10;  // four guards of two instructions, the mov and the jmp

// Each OUT leaves the emulated code for this callback, so a port write costs the workload a trip
// to the host.
void RawOut(uc_engine*, uint32_t, int, uint32_t, void* user) { ++*static_cast<uint64_t*>(user); }
// `offset` counts from the start of the mapped range, so it indexes the host buffer directly. The
// copy is capped at the four bytes of `v`, and a narrower load comes back zero-extended.
uint64_t RawRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<uint8_t*>(user) + offset, size < 4 ? size : 4);
  return v;
}
void RawWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  std::memcpy(static_cast<uint8_t*>(user) + offset, &value, size < 8 ? size : 8);
}

// Memory the workload loads and stores through: plain RAM, or host memory behind callbacks (as
// the image backend's stack is); the ceiling is the faster of the two.
enum class RawMemory { Ram, Callbacks };

// Holds the program loaded once, to be run many times. The engine keeps raw pointers to this
// object, to outs_ and to the buffer in ram_, so the object has to stay where it was built; the
// unique_ptr member already rules out copying.
class RawEngine {
 public:
  explicit RawEngine(RawMemory kind) {
    // No exit address, as the image backend's engine (emulation ends at the stop slot's hook).
    ok_ = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) == UC_ERR_OK && uc_ctl_exits_enable(uc_) == UC_ERR_OK;
    ram_.reset(new uint8_t[kRawRamSize]());
    std::vector<uint8_t> code(0x1000, 0xCC), stop(0x1000, 0xCC);
    std::memcpy(code.data(), kRawProgram, sizeof kRawProgram);
    // The stop slot needs code for the hook to fire on; the hook moves EIP or ends the run
    // whenever it is reached.
    stop[0] = 0xEB;
    stop[1] = 0xFE;
    uc_hook h;
    // The chain stops at the first call that fails and leaves ok_ false, so callers check ok()
    // before Run. The two memory kinds differ only in the mapping: uc_mem_map_ptr lets the engine
    // use the buffer directly, uc_mmio_map sends each access through RawRead or RawWrite. The code
    // hook covers the single address kRawStop; the range 1 to 0 of the OUT hook is Unicorn's way
    // of saying everywhere.
    ok_ = ok_ && uc_mem_map(uc_, kRawCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
          uc_mem_write(uc_, kRawCode, code.data(), code.size()) == UC_ERR_OK &&
          uc_mem_map(uc_, kRawStop, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
          uc_mem_write(uc_, kRawStop, stop.data(), stop.size()) == UC_ERR_OK &&
          (kind == RawMemory::Ram
               ? uc_mem_map_ptr(uc_, kRawRam, kRawRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.get())
               : uc_mmio_map(uc_, kRawRam, kRawRamSize, &RawRead, ram_.get(), &RawWrite, ram_.get())) == UC_ERR_OK &&
          uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStop), this, kRawStop, kRawStop) == UC_ERR_OK &&
          uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&RawOut), &outs_, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  }
  // This body runs before the members are destroyed, so the engine is closed while the buffer it
  // maps still exists.
  ~RawEngine() {
    if (uc_) uc_close(uc_);
  }
  bool ok() const { return ok_; }

  // One run of the shape, its work spread evenly over its starts: one start from the host, each
  // further one in the stop slot's hook.
  void Run(const BootShape& shape) {
    // The pointer is borrowed for this run, since OnStop needs the shape for the later shares. At
    // least one start is assumed, which also keeps LoadShare from dividing by zero. With 3 starts,
    // share 0 is loaded here, shares 1 and 2 in the hook, and the third arrival at the stop slot
    // finds next_ at 3 and ends the run.
    shape_ = &shape;
    starts_ = std::max<uint64_t>(shape.starts, 1);
    next_ = 0;
    LoadShare(next_++);
    uc_emu_start(uc_, kRawCode, 0, 0, 0);  // `until` is not used: there is no exit address
  }

 private:
  void LoadShare(uint64_t s) {
    const BootShape& shape = *shape_;
    // Spreads a total without losing the remainder: the first `total % starts_` shares get one
    // more. A total of 10 over 4 starts gives 3, 3, 2 and 2.
    auto share = [&](uint64_t total) { return total / starts_ + (s < total % starts_ ? 1 : 0); };
    // Port reads are run as port writes, since the program has no loop for reads.
    const uint64_t outs = share(shape.portWrites + shape.portReads), stores = share(shape.stores), loads = share(shape.loads),
                   budget = share(shape.instructions);
    // The first three loops take three instructions an iteration, and what is left of the budget
    // goes to the register-only loop. For a budget of 1000 with 20 port accesses, 30 stores and 50
    // loads, 310 are used and EBP becomes 230, which adds the missing 690. If the loops already
    // exceed the budget, EBP is 0 and its guard skips the loop; without that test the unsigned
    // subtraction would wrap.
    const uint64_t used = kRawOverhead + 3 * (outs + stores + loads);
    uint32_t ecx = uint32_t(outs), edi = uint32_t(stores), esi = uint32_t(loads),
             ebp = uint32_t(budget > used ? (budget - used) / 3 : 0), ebx = kRawRam + 0x100;
    uc_reg_write(uc_, UC_X86_REG_ECX, &ecx);
    uc_reg_write(uc_, UC_X86_REG_EDI, &edi);
    uc_reg_write(uc_, UC_X86_REG_ESI, &esi);
    uc_reg_write(uc_, UC_X86_REG_EBP, &ebp);
    uc_reg_write(uc_, UC_X86_REG_EBX, &ebx);
  }
  // Reached at the end of each share. Writing EIP inside the hook makes the engine go on at the
  // start of the program, so a further start costs a hook call and register writes, not a new
  // uc_emu_start.
  static void OnStop(uc_engine* uc, uint64_t, uint32_t, void* user) {
    auto* e = static_cast<RawEngine*>(user);
    if (e->next_ >= e->starts_) {
      uc_emu_stop(uc);
      return;
    }
    e->LoadShare(e->next_++);
    uint32_t eip = kRawCode;
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
  }

  uc_engine* uc_ = nullptr;
  bool ok_ = false;
  // Adds up over all runs of this engine; Run does not reset it.
  uint64_t outs_ = 0;
  const BootShape* shape_ = nullptr;
  // next_ is the index of the share to load next, so shares below it are done or running.
  uint64_t starts_ = 1, next_ = 0;
  std::unique_ptr<uint8_t[]> ram_;
};

// --- child processes ---

// Runs a shell command, returning its exit status and (if wanted) its output.
int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // The pipe is drained even when the output is not wanted; otherwise a child that prints a lot
  // would block on a full pipe. Only standard output arrives here, so callers that want errors too
  // add 2>&1 to the command.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  const int status = pclose(p);
  // A shell that did not exit normally gives -1, which cannot be mistaken for an exit status of 0
  // to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes switch off all shell expansion. A quote inside the text closes the string, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// libFuzzer's own figure for a bounded run from the committed seeds (0 if it did not report it).
double FuzzExecPerSecond(const std::string& exe, const std::string& corpus, double seconds, std::string* note) {
  char scratch[] = "/tmp/pei-bench-XXXXXX";
  if (!mkdtemp(scratch)) {
    *note = "no scratch folder";
    return 0;
  }
  std::string out;
  // libFuzzer takes whole seconds and reads 0 as no limit, hence the rounding and the floor of 1:
  // 2.6 becomes 3 and 0.3 becomes 1. The scratch folder comes before the corpus because libFuzzer
  // writes new inputs to the first folder it is given, so the seeds stay as they are.
  const std::string cmd = Quote(exe) + " -max_total_time=" + std::to_string(std::max(1, int(seconds + 0.5))) +
                          " -print_final_stats=1 -max_len=16384 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=" +
                          Quote(std::string(scratch) + "/") + " " + Quote(std::string(scratch)) + " " + Quote(corpus) + " 2>&1";
  const int rc = RunCommand(cmd, &out);
  std::error_code ec;
  // Cleaned up before the result is looked at, so a failed run leaves no folder behind either. The
  // error code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(scratch, ec);
  const size_t at = out.find("stat::average_exec_per_sec:");
  // The note also makes RunBenchmark skip this target in later rounds.
  if (rc != 0 || at == std::string::npos) {
    *note = "the fuzz run failed (exit " + std::to_string(rc) + ")";
    return 0;
  }
  return std::strtod(out.c_str() + at + std::strlen("stat::average_exec_per_sec:"), nullptr);
}

// Milliseconds of a whole process, median of `runs`.
double ProcessMilliseconds(const std::string& command, unsigned runs) {
  // Each time includes starting the shell. An exit status other than 0 still counts as a run; only
  // -1 gives up and returns 0. `runs` must be at least 1, and for an even number the upper of the
  // two middle values is taken: of 10 runs, the sixth smallest.
  std::vector<double> ms;
  for (unsigned i = 0; i < runs; i++) {
    const auto start = Clock::now();
    if (RunCommand(command + " >/dev/null 2>&1", nullptr) < 0) return 0;
    ms.push_back(Seconds(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}
}  // namespace

double BenchFigure::Min() const { return rounds.empty() ? 0 : *std::min_element(rounds.begin(), rounds.end()); }
double BenchFigure::Max() const { return rounds.empty() ? 0 : *std::max_element(rounds.begin(), rounds.end()); }
// Sorts a copy so that `rounds` keeps its order in time. An even count averages the two middle
// values: 1, 2, 4 and 10 give 3.
double BenchFigure::Median() const {
  if (rounds.empty()) return 0;
  std::vector<double> r = rounds;
  std::sort(r.begin(), r.end());
  return r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
}

// The pointer leads into `figures` and is valid only until that vector grows.
const BenchFigure* BenchReport::Find(const std::string& name) const {
  for (const BenchFigure& f : figures)
    if (f.name == name) return &f;
  return nullptr;
}

// These names must also stand in FuzzTargets, the list RunBenchmark walks; here they only select
// the goal.
const std::vector<std::string>& BoardFuzzTargets() {
  static const std::vector<std::string> t = {"vr_boot", "clock_services", "device_replies"};
  return t;
}
// Each name is used three ways: after "fuzz_" as the executable, as the corpus subfolder, and
// after "fuzz " as the figure's name.
const std::vector<std::string>& FuzzTargets() {
  static const std::vector<std::string> t = {"vr_boot",       "clock_services",  "device_replies", "scenario_reader",
                                             "pe_to_te",      "image_readers",   "firmware_volume", "ffs_insert",
                                             "trace_reader",  "tool_cli"};
  return t;
}

double BootsPerSecond(const Scenario& scenario, const std::string& backend, double seconds) {
  // Tried once up front, so the timed loop can use the machine without a null check.
  if (!MakeMachine(backend)) return 0;
  // Building the board and the machine is part of the timed work, as each boot starts from fresh
  // ones.
  return Rate(seconds, 8, [&] {
    Board board;
    std::unique_ptr<Machine> machine = MakeMachine(backend);
    RunScenario(scenario, board, *machine);
  });
}

BootShape MeasureBootShape(const Scenario& scenario) {
  BootShape shape;
  emu::ImageMachine machine;
  machine.CountInstructions();
  Board board;
  machine.CountMemoryAccesses();
  RunScenario(scenario, board, machine);
  shape.loads = machine.Loads();
  shape.stores = machine.Stores();
  // A call's instructions include those of the calls nested in it, so only the outermost are
  // added. An outer call of 500 with 120 of them nested counts as 500, not 620.
  for (const emu::CallRecord& r : machine.CallRecords())
    if (r.depth == 0) shape.instructions += r.instructions;
  for (const TraceEvent& e : board.trace().Events()) {
    // Service calls and SMBus transfers count as starts because the engine stops for the board and
    // is resumed afterwards.
    if (e.kind == EventKind::Call || e.kind == EventKind::Pei || e.kind == EventKind::Smbus) shape.starts++;
    if (e.kind == EventKind::Io) (e.write ? shape.portWrites : shape.portReads)++;
  }
  return shape;
}

double RawEngineRunsPerSecond(const BootShape& shape, double seconds) {
  // Static, so the engines are set up on the first call and reused in later rounds, outside the
  // timed part. Each memory kind gets half the time.
  static RawEngine ram(RawMemory::Ram), callbacks(RawMemory::Callbacks);
  if (!ram.ok() || !callbacks.ok() || shape.instructions == 0) return 0;
  return std::max(Rate(seconds / 2, 4, [&] { ram.Run(shape); }), Rate(seconds / 2, 4, [&] { callbacks.Run(shape); }));
}

BenchReport RunBenchmark(const Scenario& scenario, const BenchOptions& o) {
  BenchReport report;
  const std::vector<std::string> backends = AvailableBackends();
  const bool images = std::find(backends.begin(), backends.end(), "image") != backends.end();
  // Left all zero when raw is not going to be measured.
  if (images && (o.only.empty() || o.only == "raw")) report.shape = MeasureBootShape(scenario);
  for (const std::string& b : backends)
    report.figures.push_back({b, "boots/s", b == "host" ? kHostBootsGoal : kImageBootsGoal, false, {}, ""});
  if (images) report.figures.push_back({"raw", "runs/s", 0, false, {}, ""});
  else report.notes.push_back("no image backend in this build: no image, volume or raw-engine figures");
  std::vector<std::string> fuzz;
  if (!o.fuzzDir.empty()) {
    for (const std::string& t : FuzzTargets()) {
      const bool board = std::find(BoardFuzzTargets().begin(), BoardFuzzTargets().end(), t) != BoardFuzzTargets().end();
      BenchFigure f{"fuzz " + t, "exec/s", board ? kBoardFuzzGoal : 0, false, {}, ""};
      if (!std::filesystem::exists(o.fuzzDir + "/fuzz_" + t)) f.note = o.fuzzDir + "/fuzz_" + t + " is not built";
      else fuzz.push_back(t);
      report.figures.push_back(f);
    }
  }
  if (o.sweepRunsPerSecond) report.figures.push_back({"sweep default", "runs/s", kSweepRunsGoal, false, {}, ""});
  const std::string peisimCommand = o.peisimPath.empty() ? "" : Quote(o.peisimPath) + " run --quiet --backend host";
  if (!peisimCommand.empty())
    report.figures.push_back({"peisim run --quiet --backend host", "ms", kPeisimHostMillisecondsGoal, true, {}, ""});

  for (unsigned round = 0; round < o.rounds; round++) {
    for (BenchFigure& f : report.figures) {
      // `only` must match the whole name, such as "fuzz vr_boot". A figure passed over here keeps
      // `rounds` empty, and without a note it is left out of the table.
      if (!f.note.empty() || (!o.only.empty() && f.name != o.only)) continue;
      // Backend figures are recognised by unit, as their name is the backend to run. Raw and the
      // sweep share a unit, so they go by name.
      if (f.unit == "boots/s") f.rounds.push_back(BootsPerSecond(scenario, f.name, o.secondsPerMeasure));
      else if (f.name == "raw") f.rounds.push_back(RawEngineRunsPerSecond(report.shape, o.secondsPerMeasure));
      else if (f.name == "sweep default") f.rounds.push_back(o.sweepRunsPerSecond(o.secondsPerMeasure));
      else if (f.unit == "ms") f.rounds.push_back(ProcessMilliseconds(peisimCommand, o.processRuns));
      else if (f.unit == "exec/s") {
        // Drops the five characters of "fuzz " to get the target name back.
        const std::string t = f.name.substr(5);
        f.rounds.push_back(FuzzExecPerSecond(o.fuzzDir + "/fuzz_" + t, o.corpusDir + "/" + t, o.fuzzSeconds, &f.note));
      }
    }
  }
  return report;
}

std::string RenderBenchmark(const BenchReport& r) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "  %-36s %10s %10s %10s  %-8s %s\n", "measure", "min", "median", "max", "unit", "goal");
  out += line;
  for (const BenchFigure& f : r.figures) {
    if (f.note.empty() && f.rounds.empty()) continue;  // left out
    if (!f.note.empty() && f.rounds.empty()) {
      std::snprintf(line, sizeof line, "  %-36s %s\n", f.name.c_str(), ("not measured: " + f.note).c_str());
      out += line;
      continue;
    }
    std::string goal;
    if (f.goal > 0) {
      // A time meets its goal from below, a rate from above, and the median decides in both cases.
      const bool met = f.atMost ? f.Median() <= f.goal : f.Median() >= f.goal;
      char g[64];
      std::snprintf(g, sizeof g, "%s %.0f  %s", f.atMost ? "at most" : "at least", f.goal, met ? "met" : "NOT MET");
      goal = g;
    }
    // Milliseconds get two decimals because they are small; rates are printed whole.
    const char* format = f.unit == "ms" ? "  %-36s %10.2f %10.2f %10.2f  %-8s %s\n" : "  %-36s %10.0f %10.0f %10.0f  %-8s %s\n";
    std::snprintf(line, sizeof line, format, f.name.c_str(), f.Min(), f.Median(), f.Max(), f.unit.c_str(), goal.c_str());
    out += line;
  }
  if (const BenchFigure* raw = r.Find("raw"); raw && raw->Median() > 0) {
    std::snprintf(line, sizeof line,
                  "  raw engine workload a boot: %llu instructions, %llu loads, %llu stores, %llu port writes, %llu port reads, %llu starts\n",
                  static_cast<unsigned long long>(r.shape.instructions), static_cast<unsigned long long>(r.shape.loads),
                  static_cast<unsigned long long>(r.shape.stores), static_cast<unsigned long long>(r.shape.portWrites),
                  static_cast<unsigned long long>(r.shape.portReads), static_cast<unsigned long long>(r.shape.starts));
    out += line;
    for (const char* b : {"image", "volume"})
      if (const BenchFigure* f = r.Find(b); f && f->Median() > 0) {
        // How many times faster the bare engine is than the backend: medians of 9000 and 5000 give
        // 1.80, within a ceiling of 2.
        const double ratio = raw->Median() / f->Median();
        std::snprintf(line, sizeof line, "  raw engine / %-6s (median)            %10.2f  (at most %.0f)  %s\n", b, ratio,
                      kCeilingRatioGoal, ratio <= kCeilingRatioGoal ? "met" : "NOT MET");
        out += line;
      }
  }
  for (const std::string& n : r.notes) out += "  note: " + n + "\n";
  return out;
}

}  // namespace sim
