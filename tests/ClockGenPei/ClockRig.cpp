/*
 * Converts frequency codes to clock dividers and back, and picks divider writes and port accesses
 * out of the board's event trace for tests to compare. The reference arithmetic works in integers
 * on the divider times 10^9. Both trace readers start at an event index, so a mark taken before a
 * call leaves out earlier events.
 */
#include "ClockRig.h"

#include <cstdio>

namespace sim::test {

// Code 10100 gives q = 99009900990: integer part 99 (0x63), and the remainder 9900990 scaled by
// 2^28 / 10^9 gives fraction 0x288DF0. Code 0 would divide by zero, so callers must keep it out.
uint64_t DividerForCode(uint16_t code) {
  const unsigned __int128 q = (unsigned __int128)1000000000000000ULL / code;  // divider x 10^9
  const uint64_t integer = uint64_t(q / 1000000000ULL);
  const uint64_t fraction = uint64_t(((q % 1000000000ULL) << 28) / 1000000000ULL);
  return fraction << 32 | (integer & 0x1FF);
}

uint16_t CodeOfDivider(uint64_t divider) {
  // Truncation leaves the denominator at or just below the exact value, so the quotient truncates
  // back to the code: 99009900987 still yields 10100.
  const uint64_t denominator = (((divider >> 32) * 1000000000ULL) >> 28) + (divider & 0x1FF) * 1000000000ULL;
  return denominator ? uint16_t(1000000000000000ULL / denominator) : 0;
}

void PrintTo(const DividerWrite& w, std::ostream* os) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "clock%u <- 0x%016llX (code %u)", w.clock, (unsigned long long)w.divider,
                CodeOfDivider(w.divider));
  *os << buf;
}

std::vector<DividerWrite> Writes(unsigned clock, std::initializer_list<uint16_t> codes) {
  std::vector<DividerWrite> out;
  for (uint16_t c : codes) out.push_back({clock, DividerForCode(c)});
  return out;
}

std::vector<DividerWrite> ClockRig::DividerWrites(size_t fromEvent) const {
  std::vector<DividerWrite> out;
  const auto& events = board.trace().Events();
  for (size_t i = fromEvent; i < events.size(); i++) {
    const TraceEvent& e = events[i];
    if (e.kind != EventKind::Smbus || e.addr != kClockChip || e.op != smbus::kWriteByte) continue;
    unsigned clock = 0, byte = 0;
    if (e.cmd >= clk::kClock1Divider && e.cmd < clk::kClock1Divider + 8u) clock = 1, byte = e.cmd - clk::kClock1Divider;
    else if (e.cmd >= clk::kClock2Divider && e.cmd < clk::kClock2Divider + 8u) clock = 2, byte = e.cmd - clk::kClock2Divider;
    else continue;
    // Byte 0 opens a new entry and the other seven are ORed into it, so this relies on the lowest
    // byte being written first.
    if (byte == 0) out.push_back({clock, 0});
    if (!out.empty() && out.back().clock == clock && !e.data.empty()) out.back().divider |= uint64_t(e.data[0]) << (8 * byte);
  }
  return out;
}

std::vector<std::string> ClockRig::PortTraffic(size_t fromEvent) const {
  std::vector<std::string> out;
  const auto& events = board.trace().Events();
  for (size_t i = fromEvent; i < events.size(); i++) {
    const TraceEvent& e = events[i];
    if (e.kind != EventKind::Io || e.addr == 0xEB) continue;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s 0x%X 0x%0*llX", e.write ? "out" : "in", e.addr, int(e.len * 2),
                  (unsigned long long)e.value);
    out.push_back(buf);
  }
  return out;
}

}  // namespace sim::test
