#include "SweepRuns.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "FileIo/NumberArgument.h"
#include "Machines/MachineFactory.h"
#include "TraceFiles/TraceReader.h"
#include "Tools/peisim/RunFacts.h"
#include "Tools/peisim/WarningChecks.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "RunChecks/RunChecks.h"

namespace sim::reliability {

namespace {
constexpr Status kCrcError = kErrorBit | 27;  // a read whose data arrived corrupted
constexpr uint8_t kGarbage = 0xA5;

// The parts of an event that traces are compared by, handed to `sink` (a key or a digest): its
// fixed fields as four words, then its name, GUIDs, data, detail and arguments as tagged bytes.
template <typename Sink>
void EventParts(const TraceEvent& e, Sink& sink) {
  sink.Word(uint64_t(e.kind) | uint64_t(e.hasStatus) << 8 | uint64_t(e.hasValue) << 9 | uint64_t(e.write) << 10 |
            uint64_t(e.hasGuid) << 11 | uint64_t(e.status) << 32);
  sink.Word(uint64_t(e.addr) | uint64_t(e.cmd) << 32);
  sink.Word(uint64_t(e.op) | uint64_t(e.len) << 32);
  sink.Word(e.value);
  if (!e.name.empty()) sink.Bytes(e.name.data(), e.name.size(), 1);
  if (e.hasGuid) sink.Bytes(e.guid.data(), e.guid.size(), 2);
  if (!e.data.empty()) sink.Bytes(e.data.data(), e.data.size(), 3);
  for (const auto& g : e.guids()) sink.Bytes(g.data(), g.size(), 4);
  if (!e.detail().empty()) sink.Bytes(e.detail().data(), e.detail().size(), 5);
  if (!e.args().empty()) sink.Bytes(e.args().data(), e.args().size(), 6);
}

// Every event of the trace but the states (whose states are compared apart).
template <typename Sink>
void TraceParts(const Trace& trace, Sink& sink) {
  for (const TraceEvent& e : trace.Events())
    if (!e.state()) EventParts(e, sink);
}

// The parts as one string, each tagged (the words with 0) and the bytes with their size, so that
// two traces give the same key only if they have the same parts (rendering the trace as JSON
// lines would cost most of the sweep's time). A key, never shown.
class KeySink {
 public:
  explicit KeySink(std::string& key) : key_(key) {}
  void Word(uint64_t word) {
    key_ += '\0';
    key_.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  void Bytes(const void* bytes, size_t size, uint8_t tag) {
    const uint32_t n = uint32_t(size);
    key_ += char(tag);
    key_.append(reinterpret_cast<const char*>(&n), sizeof n);
    key_.append(static_cast<const char*>(bytes), size);
  }

 private:
  std::string& key_;
};

std::string TraceKey(const Trace& trace) {
  std::string key;
  key.reserve(trace.Events().size() * 40);
  KeySink sink(key);
  TraceParts(trace, sink);
  return key;
}

// A 64-bit digest taken a word at a time: the sweeps count distinct traces and paths by it.
class Digest {
 public:
  void Word(uint64_t word) {
    h_ = (h_ ^ word) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  // The tag says which part the bytes are, so that equal bytes in different parts differ.
  void Bytes(const void* bytes, size_t size, uint8_t tag) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (; size >= 8; p += 8, size -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      Word(w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    Word(tail ^ uint64_t(size) << 56 ^ uint64_t(tag) << 48);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0x243F6A8885A308D3ull;
};

// The same parts as TraceKey, digested.
uint64_t TraceDigest(const Trace& trace) {
  Digest d;
  TraceParts(trace, d);
  return d.value();
}

// The trace without statuses, data and values: which code path ran.
uint64_t PathDigest(const Trace& trace) {
  Digest d;
  for (const TraceEvent& e : trace.Events()) {
    if (e.kind == EventKind::State || e.kind == EventKind::Initial || e.kind == EventKind::Outcome) continue;
    d.Word(uint64_t(e.kind) | uint64_t(e.write) << 8 | uint64_t(e.addr) << 32);
    d.Word(uint64_t(e.cmd) | uint64_t(e.op) << 32);
    if (!e.name.empty()) d.Bytes(e.name.data(), e.name.size(), 1);
  }
  return d.value();
}

}  // namespace

Outcome RunOnce(const Scenario& base, const Fault* fault, const std::string& backend, TraceKeyKept key) {
  return RunOnce(base, fault ? std::vector<const Fault*>{fault} : std::vector<const Fault*>{}, backend, key);
}

Outcome RunOnce(const Scenario& base, const std::vector<const Fault*>& faults, const std::string& backend,
                TraceKeyKept key) {
  Scenario s = base;
  s.smbusFaults.clear();
  s.serviceFaults.clear();
  RunFacts facts;
  for (const Fault* fault : faults) {
    if (fault->smbus) s.smbusFaults.push_back(*fault->smbus);
    if (fault->service) {
      s.serviceFaults.push_back(*fault->service);
      facts.consumerMayMissPpi = facts.consumerMayMissPpi || fault->service->service == "InstallPpi" ||
                                 fault->service->service == "NotifyPpi";
    }
  }
  std::unique_ptr<Machine> machine = MakeMachine(backend);
  Board board;
  RunScenario(s, board, *machine);
  facts.hobBefore = HobListAtBoot(board);
  facts.hobAfter = HobListNow(board);
  Outcome out;
  if (key == TraceKeyKept::Yes) out.trace = TraceKey(board.trace());
  out.traceDigest = TraceDigest(board.trace());
  out.pathDigest = PathDigest(board.trace());
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::Initial && e.state()) out.initial = *e.state();
    if (e.kind == EventKind::State && e.state()) out.final = *e.state();
  }
  out.stop = board.stopReason();
  out.problems = CheckRun(board, facts);
  // The board-safety warnings peisim gives for the run agree with its trace.
  const peisim::RunFacts shown = peisim::CollectRunFacts(board.trace().Events());
  if (!shown.warnings.empty()) {
    const peisim::TraceRead read = peisim::ReadTrace(board.trace().ToJsonLines(), "the trace", SIZE_MAX);
    for (std::string& p : peisim::WarningsAgainstTrace(shown, read.events)) out.problems.push_back("a warning the run contradicts: " + p);
  }
  out.written = WrittenRegisters(board.trace());
  out.transfers.reserve(board.trace().Events().size() / 8);
  for (const TraceEvent& e : board.trace().Events()) {
    if (e.kind == EventKind::Smbus) out.transfers.push_back(e);
    if (e.kind == EventKind::Pei) out.serviceCalls.push_back(e);
  }
  return out;
}

// The same trace: the same events and the same states.
bool SameTrace(const Outcome& a, const Outcome& b) {
  return a.traceDigest == b.traceDigest && a.trace == b.trace && a.initial == b.initial && a.final == b.final;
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

std::optional<Shard> ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  auto number = [](const std::string& s, unsigned* out) {
    uint64_t v = 0;
    std::string ignored;
    if (s.find_first_not_of("0123456789") != std::string::npos ||
        !fileio::ParseNumberArgument({"--shard", "a number", 1, kMaxShards}, s, v, ignored))
      return false;
    *out = unsigned(v);
    return true;
  };
  Shard shard;
  if (!number(text.substr(0, slash), &shard.index) || !number(text.substr(slash + 1), &shard.count)) return std::nullopt;
  if (shard.count == 0 || shard.index == 0 || shard.index > shard.count) return std::nullopt;
  return shard;
}

Shard& SweepShard() {
  static Shard shard;
  return shard;
}

bool TakeShardArgument(int* argc, char** argv) {
  int out = 1;
  for (int i = 1; i < *argc; i++) {
    const std::string a = argv[i];
    std::string value;
    if (a == "--shard" && i + 1 >= *argc) {
      std::fprintf(stderr, "%s: --shard needs a value, K/N with 1 <= K <= N <= %u\n", argv[0], kMaxShards);
      return false;
    }
    if (a == "--shard") value = argv[++i];
    else if (a.rfind("--shard=", 0) == 0) value = a.substr(8);
    else {
      argv[out++] = argv[i];
      continue;
    }
    const std::optional<Shard> shard = ParseShard(value);
    if (!shard) {
      std::fprintf(stderr, "%s: --shard: \"%s\" is not K/N with 1 <= K <= N <= %u\n", argv[0], value.c_str(), kMaxShards);
      return false;
    }
    SweepShard() = *shard;
  }
  *argc = out;
  argv[out] = nullptr;
  return true;
}

}  // namespace sim::reliability
