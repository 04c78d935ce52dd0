// The single-fault sweep: every scenario in scenarios/, run without its own faults, then once for
// each SMBus transfer of that run failed in turn (a device error, a timeout, and for reads a
// failed transfer that left garbage in the buffer) and once for each PEI service call failed in
// turn, on the host build and on the images. Every run must keep the rules of RunChecks, write no
// register that the fault-free run did not write unless the failure path leads there, and give
// the same trace on both. Prints the number of runs, of distinct traces and of distinct paths (the
// traces without statuses, data and values: the code paths the faults reached).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "Machines/MachineFactory.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "RunChecks/RunChecks.h"

namespace sim::reliability {
namespace {

constexpr Status kCrcError = kErrorBit | 27;  // a read whose data arrived corrupted
constexpr uint8_t kGarbage = 0xA5;

struct Totals {
  size_t runs = 0;
  size_t faults = 0;
  std::unordered_set<size_t> traces, paths;
};
Totals& Figures() {
  static Totals t;
  return t;
}

std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PEI_SOURCE_DIR) + "/scenarios"))
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// One injected failure.
struct Fault {
  std::string label;
  std::optional<SmbusFault> smbus;
  std::optional<ServiceFault> service;
  size_t transfer = 0;  // SMBus: which transfer (1-based)
};

struct Outcome {
  std::string trace;  // every event but the state events, whose states follow
  std::optional<BoardState> initial, final;
  std::string path;  // the trace without statuses, data and values: which code path ran
  StopReason stop = StopReason::None;
  std::vector<std::string> problems;
  std::set<std::string> written;
  std::vector<TraceEvent> transfers;
  std::vector<TraceEvent> serviceCalls;
};

// The whole trace as one string, every field of every event but the states (rendering it as JSON
// lines would cost most of the sweep's time).
std::string TraceKey(const Trace& trace) {
  std::string key;
  char buf[128];
  for (const TraceEvent& e : trace.Events()) {
    if (e.state()) continue;
    std::snprintf(buf, sizeof buf, "%u|%X|%d|%X|%X|%X|%X|%llX|%d|%d|", unsigned(e.kind), e.status, e.hasStatus ? 1 : 0, e.addr,
                  e.cmd, e.op, e.len, static_cast<unsigned long long>(e.value), e.hasValue ? 1 : 0, e.write ? 1 : 0);
    key += buf;
    key += e.name;
    key += '|';
    if (e.hasGuid) key.append(reinterpret_cast<const char*>(e.guid.data()), e.guid.size());
    key.append(e.data.begin(), e.data.end());
    for (const auto& g : e.guids()) key.append(reinterpret_cast<const char*>(g.data()), g.size());
    key += '|';
    key += e.detail();
    key += '|';
    key += e.args();
    key += '\n';
  }
  return key;
}

Outcome RunOnce(const Scenario& base, const Fault* fault, const std::string& backend) {
  Scenario s = base;
  s.smbusFaults.clear();
  s.serviceFaults.clear();
  RunFacts facts;
  if (fault && fault->smbus) s.smbusFaults.push_back(*fault->smbus);
  if (fault && fault->service) {
    s.serviceFaults.push_back(*fault->service);
    facts.consumerMayMissPpi = fault->service->service == "InstallPpi" || fault->service->service == "NotifyPpi";
  }
  std::unique_ptr<Machine> machine = MakeMachine(backend);
  Board board;
  RunScenario(s, board, *machine);
  facts.hobBefore = HobListAtBoot(board);
  facts.hobAfter = HobListNow(board);
  Outcome out;
  out.trace = TraceKey(board.trace());
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::Initial && e.state()) out.initial = *e.state();
    if (e.kind == EventKind::State && e.state()) out.final = *e.state();
  }
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::State || e.kind == EventKind::Initial || e.kind == EventKind::Outcome) continue;
    char step[96];
    std::snprintf(step, sizeof step, "%u %s %X %X %X %d\n", unsigned(e.kind), e.name.c_str(), e.addr, e.cmd, e.op,
                  e.write ? 1 : 0);
    out.path += step;
  }
  out.stop = board.stopReason();
  out.problems = CheckRun(board, facts);
  out.written = WrittenRegisters(board.trace());
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::Smbus) out.transfers.push_back(e);
    if (e.kind == EventKind::Pei) out.serviceCalls.push_back(e);
  }
  return out;
}

// The same trace: the same events and the same states.
bool SameTrace(const Outcome& a, const Outcome& b) {
  return a.trace == b.trace && a.initial == b.initial && a.final == b.final;
}

// Registers that a failure may lead to beyond those the fault-free run wrote. A failed read
// yields another value than the register holds, so the read-compare-write that follows may now
// write that register (for a clock divider: the whole divider inside the control sequence, and
// the platform reset after it; for a voltage-control register: the others of the source
// selection). A failed service that makes the regulator module fall back to its defaults may
// write any register of its programming tables; a failed "Setup" read at End-of-PEI may move
// clock 1 to the reduced frequency.
std::set<std::string> AllowedBeyond(const Fault& fault, const Outcome& faulted) {
  std::set<std::string> allowed;
  auto divider = [&](uint8_t first) {
    for (uint8_t r = first; r < first + 8; r++) allowed.insert(SmbusRegisterName(0xD2, r));
    allowed.insert("io 0x1854");
    allowed.insert("io 0x0CF9");
    allowed.insert("mmio 0xFE001048");
  };
  if (fault.smbus && fault.transfer <= faulted.transfers.size()) {
    const TraceEvent& t = faulted.transfers[fault.transfer - 1];
    if (t.status == kDeviceError && (t.cmd == 0xF0 || t.cmd == 0x21 || t.cmd == 0x23)) allowed.insert("io 0x0080");
    if (smbus::IsRead(uint8_t(t.op))) {
      allowed.insert(SmbusRegisterName(uint8_t(t.addr), uint8_t(t.cmd)));
      if (t.addr == 0xD2 && t.cmd >= 0xE0 && t.cmd <= 0xE7) divider(0xE0);
      if (t.addr == 0xD2 && t.cmd >= 0xF0 && t.cmd <= 0xF7) divider(0xF0);
      if (t.addr != 0xD2 && (t.cmd == 0xF0 || t.cmd == 0x21 || t.cmd == 0x23))
        for (uint8_t r : {0xF0, 0x21, 0x23}) allowed.insert(SmbusRegisterName(uint8_t(t.addr), r));
    }
  }
  if (fault.service) {
    const std::string& s = fault.service->service;
    if (s == "GetBootMode" || s == "GetVariable" || s == "LocatePpi")
      for (uint8_t address : {0xC0, 0xC6})
        for (uint8_t r : {0x00, 0xF3, 0x28, 0x46, 0xEA, 0x33, 0x4F, 0x24, 0xC7, 0xC5})
          allowed.insert(SmbusRegisterName(address, r));
    if (s == "GetVariable" || s == "LocatePpi") divider(0xE0);
  }
  return allowed;
}

// Each SMBus transfer failed in turn with each kind of failure, then each PEI service call.
std::vector<Fault> FaultsFor(const Outcome& clean) {
  std::vector<Fault> faults;
  for (size_t n = 1; n <= clean.transfers.size(); n++) {
    const TraceEvent& t = clean.transfers[n - 1];
    char at[64];
    std::snprintf(at, sizeof at, "transfer %zu (%s of 0x%02X:0x%02X)", n, smbus::IsRead(uint8_t(t.op)) ? "read" : "write",
                  t.addr, t.cmd);
    SmbusFault f;
    f.occurrence = unsigned(n);
    f.status = kDeviceError;
    faults.push_back({std::string(at) + " device error", f, std::nullopt, n});
    f.status = kTimeout;
    faults.push_back({std::string(at) + " timeout", f, std::nullopt, n});
    if (smbus::IsRead(uint8_t(t.op))) {
      f.status = kCrcError;
      f.dataLeft.assign(std::max<size_t>(t.data.size(), 1), kGarbage);
      faults.push_back({std::string(at) + " garbage", f, std::nullopt, n});
    }
  }
  std::map<std::string, unsigned> seen;
  for (const TraceEvent& e : clean.serviceCalls) {
    ServiceFault f;
    f.service = e.name;
    f.occurrence = ++seen[e.name];
    f.status = e.name == "LocatePpi" || e.name == "GetVariable" ? kNotFound
               : e.name == "InstallPpi" || e.name == "NotifyPpi" ? kOutOfResources
                                                                   : kDeviceError;
    faults.push_back({e.name + " call " + std::to_string(f.occurrence), std::nullopt, f, 0});
  }
  return faults;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EverySingleFaultKeepsTheRulesOnEveryBackend) {
  ScenarioRead read = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + GetParam());
  ASSERT_TRUE(read.scenario) << read.error;
  const Scenario& scenario = *read.scenario;
  // Every fault runs on the host build and on the images; any further backend (the images from
  // the firmware volume, which the scenario tests compare on every scenario) runs the fault-free
  // run only, which keeps the sweep within seconds.
  std::vector<std::string> backends, others;
  for (const std::string& b : AvailableBackends()) (b == "host" || b == "image" ? backends : others).push_back(b);
  Totals& totals = Figures();
  std::unordered_set<size_t> traces, paths;
  size_t runs = 0;
  std::hash<std::string> hash;

  const Outcome clean = RunOnce(scenario, nullptr, backends.front());
  ASSERT_TRUE(clean.problems.empty()) << GetParam() << " without faults: " << clean.problems.front();
  ASSERT_FALSE(clean.transfers.empty()) << GetParam() << " makes no SMBus transfer";
  const std::vector<Fault> faults = FaultsFor(clean);

  // Each kind of problem is shown for its first few faults; the count covers all of them.
  std::map<std::string, size_t> kinds;
  size_t problems = 0;
  auto report = [&](const std::string& where, const std::string& what) {
    problems++;
    if (kinds[what]++ < 3) ADD_FAILURE() << GetParam() << ": " << where << ": " << what;
  };
  std::vector<std::string> all = backends;
  all.insert(all.end(), others.begin(), others.end());
  for (const std::string& backend : all) {
    const Outcome c = backend == backends.front() ? clean : RunOnce(scenario, nullptr, backend);
    runs++;
    traces.insert(hash(c.trace));
    paths.insert(hash(c.path));
    if (!SameTrace(c, clean)) report("without faults", "the " + backend + " trace differs from the " + backends.front() + " trace");
  }
  for (const Fault& fault : faults) {
    std::optional<Outcome> first;
    for (const std::string& backend : backends) {
      Outcome o = RunOnce(scenario, &fault, backend);
      runs++;
      traces.insert(hash(o.trace));
      paths.insert(hash(o.path));
      for (const auto& p : o.problems) report(fault.label + " on " + backend, p);
      if (!first) {
        const std::set<std::string> allowed = AllowedBeyond(fault, o);
        for (const auto& r : o.written)
          if (!clean.written.count(r) && !allowed.count(r))
            report(fault.label, "wrote " + r + ", which neither the fault-free run nor this failure path writes");
        first = std::move(o);
      } else if (!SameTrace(o, *first)) {
        report(fault.label, "the " + backend + " trace differs from the " + backends.front() + " trace");
      }
    }
  }
  EXPECT_EQ(problems, 0u) << GetParam() << ": " << kinds.size() << " kind(s) of problem";
  totals.runs += runs;
  totals.faults += faults.size();
  totals.traces.insert(traces.begin(), traces.end());
  totals.paths.insert(paths.begin(), paths.end());
  std::printf("[ sweep    ] %s: %zu faults, %zu runs, %zu distinct traces, %zu distinct paths\n", GetParam().c_str(),
              faults.size(), runs, traces.size(), paths.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(ScenarioFiles()),
                         [](const auto& info) {
                           std::string n = info.param.substr(0, info.param.size() - 5);
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The figures for the whole sweep, once every scenario has run.
class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    const Totals& t = Figures();
    if (t.runs)
      std::printf("[ sweep    ] total: %zu faults, %zu runs, %zu distinct traces, %zu distinct paths\n", t.faults, t.runs,
                  t.traces.size(), t.paths.size());
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
}  // namespace sim::reliability
