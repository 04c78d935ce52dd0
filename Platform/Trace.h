// The trace: the one record of a run, append-only and free of backend detail (no host pointers,
// no emulator addresses). Tests assert on it, the two backends are compared by it, and the
// command-line tool renders it. Rendered as one JSON object a line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Status.h"

namespace sim {

enum class EventKind : uint8_t {
  Pei,     // a PEI service or Foundation-provided PPI function called by module code
  Smbus,   // one SMBus host transfer
  Io,      // one port access
  Mmio,    // one memory-mapped register access
  Call,    // the board calls module code (entry point, callback, service)
  Return,  // ... and it returned
  Halt,    // the processor entered the halt loop
  Reset,   // the platform reset was requested
  If,      // the interrupt flag was set or cleared
  Action,  // the scenario did something (installed a PPI, signalled End-of-PEI)
  Error,   // an error of the run (undecoded port, bad pointer, unsupported service, ...)
  State,   // the final state of the board
  Initial, // the state of the board before the first action (same shape as State)
  Outcome, // after the final state of a scenario run: how it ended, against what the scenario expects
};

using GuidBytes = std::array<uint8_t, 16>;

struct TraceEvent {
  EventKind kind{};
  std::string name;       // service, function, action; error message
  Status status = 0;
  bool hasStatus = false;
  // Pei: guid / instance / value; Smbus: addr/cmd/op/len; Io & Mmio: write/port(addr)/size/value
  bool hasGuid = false;
  GuidBytes guid{};
  uint32_t addr = 0;      // SMBus slave address, port number or MMIO address
  uint32_t cmd = 0;       // SMBus command, PEI instance
  uint32_t op = 0;        // SMBus operation
  uint32_t len = 0;       // SMBus length, port/MMIO access size
  uint64_t value = 0;     // port/MMIO/halt/reset/if value, boot mode, variable size
  bool hasValue = false;
  bool write = false;     // Io/Mmio direction
  std::vector<uint8_t> data;
  std::vector<GuidBytes> guids;  // Pei NotifyPpi: every GUID of the list
  std::string detail;     // Pei: variable name; State/Initial/Outcome: the rendered JSON object
  std::string args;       // Action: the arguments a scenario passes, as a JSON object ("" for none)
};

std::string GuidToString(const GuidBytes& g);
bool GuidFromString(const std::string& text, GuidBytes* out);

class Trace {
 public:
  // A whole boot traces over a thousand events (every delay-port write among them): room for
  // them up front instead of moving them as the list grows.
  Trace() { events_.reserve(2048); }
  void Add(TraceEvent e) { events_.push_back(std::move(e)); }
  const std::vector<TraceEvent>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  // One JSON object per line.
  std::string ToJsonLines() const;
  static std::string ToJson(const TraceEvent& e);

 private:
  std::vector<TraceEvent> events_;
};

}  // namespace sim
