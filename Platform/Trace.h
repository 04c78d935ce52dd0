// The trace: the one record of a run, append-only and free of backend detail (no host pointers,
// no emulator addresses). Tests assert on it, the two backends are compared by it, and the
// command-line tool renders it. Held as typed events; rendered as one JSON object a line only
// when someone asks for the text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Status.h"

#if defined(__clang__) || defined(__GNUC__)
#define PEI_TRACE_UNCHECKED __attribute__((no_sanitize("address")))
#else
#define PEI_TRACE_UNCHECKED
#endif

namespace sim {

// What one trace may hold: a run that reaches these stops with an error saying so (room is kept
// for its end), and `show` and `html` read traces up to them. A whole boot traces ~1,100 events
// and ~100 KiB; calls nest 3 deep.
constexpr size_t kMaxTraceEvents = 50000;
constexpr size_t kMaxTraceBytes = 4u << 20;  // as JSON lines: the most a trace file may hold
constexpr int kMaxCallDepth = 64;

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
  Outcome, // last of a scenario run: how it ended (name: "completed", "halt", "reset", "error"; value:
           // the POST code or the reset value; args: the error's message), what the scenario
           // expects (detail, "" when it does not say) and, in a run of more than one boot, how
           // many boots it made (cmd; 0 for one)
  Boot,    // a platform reset the run goes on past: the next boot begins (value: its number, 2 for
           // the boot after the first reset; the state: the board as that boot begins)
};

using GuidBytes = std::array<uint8_t, 16>;
struct BoardState;  // BoardState.h

// The bytes of one SMBus transfer: up to 8 held in the event itself, more on the heap.
class TraceBytes {
 public:
  TraceBytes() = default;
  TraceBytes(const uint8_t* bytes, size_t size) { Assign(bytes, size); }
  TraceBytes(const std::vector<uint8_t>& bytes) { Assign(bytes.data(), bytes.size()); }  // NOLINT: implicit on purpose
  TraceBytes(const TraceBytes& o) { Assign(o.data(), o.size_); }
  TraceBytes(TraceBytes&& o) noexcept : size_(o.size_) {
    std::memcpy(inline_, o.inline_, kInline);  // the inline bytes or the heap pointer
    o.size_ = 0;
  }
  TraceBytes& operator=(const TraceBytes& o);
  TraceBytes& operator=(TraceBytes&& o) noexcept;
  ~TraceBytes() {
    if (size_ > kInline) delete[] heap_;
  }
  void Assign(const uint8_t* bytes, size_t size);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return size_ > kInline ? heap_ : inline_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  std::vector<uint8_t> ToVector() const { return {begin(), end()}; }
  bool operator==(const TraceBytes& o) const;
  bool operator!=(const TraceBytes& o) const { return !(*this == o); }
  friend bool operator==(const TraceBytes& a, const std::vector<uint8_t>& b) { return a == TraceBytes(b); }
  friend bool operator==(const std::vector<uint8_t>& a, const TraceBytes& b) { return b == a; }

 private:
  static constexpr size_t kInline = 8;
  void Release() {
    if (size_ > kInline) delete[] heap_;
    size_ = 0;
  }
  uint32_t size_ = 0;
  union {
    uint8_t inline_[kInline];
    uint8_t* heap_;
  };
};

// What a few events carry besides their fields, held apart so that the many small events (port
// accesses, transfers) stay small; the copies of an event share it.
struct TraceDetail {
  std::string detail;            // Pei: variable name; Action: what it installed; Outcome: expect
  std::vector<GuidBytes> guids;  // Pei NotifyPpi: every GUID of the list
  std::string args;              // Action: the arguments a scenario passes, as JSON object text
  std::shared_ptr<const BoardState> state;  // State/Initial/Boot
};

// One event: a compact record of fixed fields; rendered as a JSON line only on demand.
struct TraceEvent {
  // Each field from its initializer, not the whole record cleared first (a trace appends over a
  // thousand of these a run). Left out of AddressSanitizer's checks: it only fills the trace's own
  // storage, and the memset the compiler makes of it would be checked as a whole each time.
  PEI_TRACE_UNCHECKED TraceEvent() noexcept {}

  EventKind kind{};
  bool hasStatus = false;
  bool hasValue = false;
  bool hasGuid = false;
  bool write = false;     // Io/Mmio direction
  Status status = 0;
  // Pei: guid / instance / value; Smbus: addr/cmd/op/len; Io & Mmio: write/port(addr)/size/value
  uint32_t addr = 0;      // SMBus slave address, port number or MMIO address
  uint32_t cmd = 0;       // SMBus command, PEI instance
  uint32_t op = 0;        // SMBus operation
  uint32_t len = 0;       // SMBus length, port/MMIO access size
  uint64_t value = 0;     // port/MMIO/halt/reset/if value, boot mode, variable size
  std::string name;       // service, function, action; error message
  TraceBytes data;        // Smbus: the caller's buffer after a read, the bytes sent for a write
  GuidBytes guid{};

  const std::string& detail() const { return more ? more->detail : Empty(); }
  const std::vector<GuidBytes>& guids() const;
  const std::string& args() const { return more ? more->args : Empty(); }
  const BoardState* state() const { return more ? more->state.get() : nullptr; }
  // The detail part, made on first use (by whoever builds the event).
  TraceDetail& More();

 private:
  static const std::string& Empty();
  std::shared_ptr<TraceDetail> more;
};

std::string GuidToString(const GuidBytes& g);
bool GuidFromString(const std::string& text, GuidBytes* out);

class Trace {
 public:
  // A whole boot traces over a thousand events (every delay-port write among them): room for
  // them up front instead of moving them as the list grows, taken from the last trace of this
  // thread that ended (runs follow each other: the room is used again, not allocated anew).
  Trace();
  ~Trace();
  Trace(const Trace&) = default;
  Trace& operator=(const Trace&) = default;
  void Add(TraceEvent e) { events_.push_back(std::move(e)); }
  // A new event of `kind` at the end, filled in place (valid until the next event is added).
  TraceEvent& Append(EventKind kind) {
    TraceEvent& e = events_.emplace_back();
    e.kind = kind;
    return e;
  }
  const std::vector<TraceEvent>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  // One JSON object per line.
  std::string ToJsonLines() const;
  static std::string ToJson(const TraceEvent& e);
  static void AppendJson(std::string& out, const TraceEvent& e);

 private:
  std::vector<TraceEvent> events_;
};

}  // namespace sim
