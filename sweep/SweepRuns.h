// The runs of the fault sweeps (sweep/FaultSweep.cpp, one fault at a time; sweep/PairwiseSweep.cpp,
// every pair): the faults a fault-free run offers, one run with some of them injected, what it
// left, and which of the sweep's items belong to a shard of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Board.h"
#include "Platform/Scenario/Scenario.h"

namespace sim::reliability {

// One injected failure.
struct Fault {
  std::string label;
  std::optional<SmbusFault> smbus;
  std::optional<ServiceFault> service;
  size_t transfer = 0;  // SMBus: which transfer (1-based)
};

struct Outcome {
  std::string trace;  // every event but the state events, whose states follow (if kept: TraceKeyKept)
  uint64_t traceDigest = 0;  // of the same content, for counting distinct traces
  std::optional<BoardState> initial, final;
  uint64_t pathDigest = 0;  // of the trace without statuses, data and values: which code path ran
  StopReason stop = StopReason::None;
  std::vector<std::string> problems;
  std::set<std::string> written;
  std::vector<TraceEvent> transfers;
  std::vector<TraceEvent> serviceCalls;
};

// Whether an outcome keeps its whole trace as a key, for comparing it exactly with another's
// (SameTrace); without it only the digests are taken.
enum class TraceKeyKept { No, Yes };
// The scenario run on `backend` with its own faults replaced by `faults` (none: fault-free).
Outcome RunOnce(const Scenario& base, const Fault* fault, const std::string& backend, TraceKeyKept key = TraceKeyKept::Yes);
Outcome RunOnce(const Scenario& base, const std::vector<const Fault*>& faults, const std::string& backend,
                TraceKeyKept key = TraceKeyKept::Yes);
// The same trace: the same events and the same states (both outcomes must keep their keys).
bool SameTrace(const Outcome& a, const Outcome& b);
// Registers that a failure may lead to beyond those the fault-free run wrote.
std::set<std::string> AllowedBeyond(const Fault& fault, const Outcome& faulted);
// Each SMBus transfer of the fault-free run failed in turn with each kind of failure, then each
// PEI service call.
std::vector<Fault> FaultsFor(const Outcome& clean);

// A part of a sweep for a batch scheduler: shard K of N (1-based) takes the sweep's items whose
// number n (from 0, in the sweep's order) has n % N == K - 1, so the N shards together are the
// whole sweep, each item once.
constexpr unsigned kMaxShards = 999999;  // the most shards a sweep is cut into

struct Shard {
  unsigned index = 1;
  unsigned count = 1;
  bool Takes(size_t item) const { return item % count == index - 1; }
};
// "K/N" with 1 <= K <= N; nullopt for anything else.
std::optional<Shard> ParseShard(const std::string& text);
// The shard the sweep executable was given (--shard K/N), the whole sweep without one.
Shard& SweepShard();
// Takes --shard K/N out of the arguments (for a main that hands the rest to the test framework);
// false, with a message on stderr, for a malformed value.
bool TakeShardArgument(int* argc, char** argv);

}  // namespace sim::reliability
