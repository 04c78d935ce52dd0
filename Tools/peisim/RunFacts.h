// What a run amounts to, from its trace alone, as data: the calls into module code with their
// statuses, the bus and port totals, the time the traffic would take on real hardware, the
// board-safety warnings, and every difference between the initial and the final state. The text
// account's summary and `run --json` both come from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  std::optional<std::string> status;  // nullopt: the run stopped inside it
  HardwareTime own;      // the call's own traffic, without the calls nested in it
  HardwareTime whole;    // with them
};

struct Warning {
  std::string kind;  // "voltage-above-max", "unimplemented-register", "read-only-register", "clock-code-too-low"
  std::string text;  // what a reviewer would say, in the account's terms
};

struct StateChange {
  std::string pointer;  // JSON Pointer into the state, "/devices/0xC0/pages/0/VOUT_MAX"
  nlohmann::ordered_json before, after;
};

struct RunFacts {
  std::optional<nlohmann::ordered_json> outcome;  // the trace's outcome event, when it has one
  std::vector<CallFact> calls;                    // in the order they began
  unsigned smbusTransfers = 0, failedTransfers = 0, portWrites = 0, portReads = 0, mmioAccesses = 0;
  HardwareTime time;
  std::vector<Warning> warnings;
  bool hasStates = false;  // the trace holds an initial and a final state
  std::vector<StateChange> changes;
};

RunFacts CollectRunFacts(const std::vector<nlohmann::ordered_json>& events);

// The per-module totals, in the order the modules first appear.
std::vector<std::pair<std::string, HardwareTime>> TimeByModule(const RunFacts& facts);

// "1.234 ms", "56 us": a duration given in microseconds.
std::string FormatMicroseconds(double us);

}  // namespace peisim
