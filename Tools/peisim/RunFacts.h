// What a run amounts to, from its trace alone, as data: how it ended, the calls into module code
// with their statuses, the bus and port totals, the time the traffic would take on real hardware,
// the board-safety warnings, and every difference between the initial and the final state. The
// text account's summary and `run --json` both come from it. It is collected from the trace as
// written (its JSON-lines events, as `show` reads them) or from the typed events of a run in
// memory (`run --quiet`): the same facts either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "Settings.h"

namespace sim {
struct TraceEvent;
}

namespace peisim {

// Real-hardware time of the traffic, in microseconds. An SMBus transfer is counted in bit times:
// start, address byte, command byte, for a read a repeated start and the address byte again, a
// block's byte count, the data bytes (each byte 8 bits and the acknowledge), stop. Each write to
// the delay port takes about 1 microsecond.
struct HardwareTime {
  uint64_t smbusBits = 0;
  uint64_t delayWrites = 0;
  double At100kHz() const { return double(smbusBits) * 10.0; }
  double At400kHz() const { return double(smbusBits) * 2.5; }
  double Delay() const { return double(delayWrites); }
  void Add(const HardwareTime& o) {
    smbusBits += o.smbusBits;
    delayWrites += o.delayWrites;
  }
};

// The bit times one transfer takes: operation code as in the trace, `length` data bytes.
uint64_t SmbusTransferBits(uint8_t operation, size_t length);

// One call of the board into module code.
struct CallFact {
  std::string fn;
  std::string module;    // "VrConfigPei", "ClockGenPei", "" when the name is not one of theirs
  int depth = 0;         // 0: called by the board for the scenario; deeper: inside another call
  unsigned boot = 1;     // the boot it was made in
  std::optional<std::string> status;  // nullopt: the run stopped inside it
  HardwareTime own;      // the call's own traffic, without the calls nested in it
  HardwareTime whole;    // with them
};

// A call's result as its return event gives it.
struct CallResult {
  std::string fn;
  std::string status;
  unsigned boot = 1;
};

struct Warning {
  std::string kind;  // "voltage-above-max", "unimplemented-register", "read-only-register", "clock-code-too-low",
                     // "boot-mode-not-pi", "device-never-addressed", "limit"
  std::string text;  // what a reviewer would say, in the account's terms
  // What the text states about the run, as data its trace can confirm (WarningChecks.h):
  // {"address": 192, "page": 0, "voutCommand": 2560, "voutMax": 2300}, ...
  nlohmann::ordered_json claim;
};

struct StateChange {
  std::vector<std::string> path;  // the keys and array indexes down to the leaf
  std::string pointer;  // the same as a JSON Pointer into the state, "/devices/0xC0/pages/0/VOUT_MAX"
  nlohmann::ordered_json before, after;  // null where the leaf is absent on that side
};

// Every difference between two states, as changes.
std::vector<StateChange> StateChanges(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);

// What a platform reset the run goes on past keeps of this board, and what starts over.
inline constexpr const char* kWhatAResetKeeps =
    "The reset keeps the CMOS, the SMBus devices' registers and the stored variables; the clock-change control "
    "and platform control registers are at their power-on values again, memory starts empty, the platform builds "
    "its HOB list anew, and the scenario's steps run again from the first.";

// One boot of the run: the first, and one for each platform reset the run went on past.
struct BootFact {
  unsigned number = 1;
  std::string end;          // "reset" for a boot that a reset the run went on past ended; the last boot's is the run's end
  uint64_t resetValue = 0;  // that reset's value
  size_t firstCall = 0, firstResult = 0;  // its first entries in `calls` and `results`
  // From the second boot on: how the board as the boot begins differs from the board before the
  // first (what the boots before left, as the reset kept it).
  std::vector<StateChange> fromFirst;
};

// How the run ended, as its events show it.
struct RunEnding {
  bool finalState = false;  // the final state is there (else the trace is cut short)
  // The last halt or error event: "halt" with its POST code, or "error" with its message.
  std::string stop;
  uint64_t post = 0;
  std::string message;
  // The first platform reset of the last boot: its value, and whether any event but the final
  // state and the outcome follows it.
  bool reset = false;
  uint64_t resetValue = 0;
  bool wentOnPastReset = false;
  // "completed", "halt", "reset" or "error": the outcome event's, or, in a trace without one, as
  // its halt, error and reset events show.
  std::string end = "completed";
};

struct RunFacts {
  std::optional<nlohmann::ordered_json> outcome;  // the trace's outcome event, when it has one
  std::string description, expect;  // what the initial state says the run is ("" when it does not)
  RunEnding ending;
  std::vector<BootFact> boots;                    // one at least, in order
  std::vector<CallFact> calls;                    // in the order they began
  // The results the summary reports, in the order the calls returned: each call the board made
  // for the scenario, and each service a consumer's step called inside module code.
  std::vector<CallResult> results;
  unsigned smbusTransfers = 0, failedTransfers = 0, portWrites = 0, portReads = 0, mmioAccesses = 0;
  HardwareTime time;
  std::vector<Warning> warnings;
  bool hasStates = false;  // the trace holds an initial and a final state
  std::vector<StateChange> changes;
  // What the regulator module meant to give the regulators, and whether each landed.
  std::vector<SettingFact> settings;
  size_t SettingsNotLanded() const;
  // What the scenario expects besides its end, judged (RunFacts' `expect` is the end).
  std::vector<ExpectationResult> expectations;
  // The run ended as the scenario expects and left all it expects (true when it expects nothing).
  bool AsExpected() const;
};

RunFacts CollectRunFacts(const std::vector<nlohmann::ordered_json>& events);
RunFacts CollectRunFacts(const std::vector<sim::TraceEvent>& events);

// The per-module totals, in the order the modules first appear.
std::vector<std::pair<std::string, HardwareTime>> TimeByModule(const RunFacts& facts);

// "1.234 ms", "56 us": a duration given in microseconds.
std::string FormatMicroseconds(double us);

}  // namespace peisim
