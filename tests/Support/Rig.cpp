/*
 * Turns the board's trace into the text lines and event lists that tests compare. Both filters
 * walk the same events from a start index, which a test can take from Mark() before the step it
 * examines, and neither changes the board.
 */
#include "Rig.h"

#include <cstdio>

namespace sim::test {

std::vector<std::string> Rig::Traffic(uint8_t address) const { return Traffic(address, 0); }

std::vector<std::string> Rig::Traffic(uint8_t address, size_t fromEvent) const {
  std::vector<std::string> out;
  const auto& events = board.trace().Events();
  // Looked up only for command names; without a device or a name, the line shows the command code
  // in hex.
  SmbusDevice* device = board.smbus.DeviceAt(address);
  for (size_t i = fromEvent; i < events.size(); i++) {
    const TraceEvent& e = events[i];
    if (e.kind != EventKind::Smbus || e.addr != address) continue;
    std::string name = device ? device->CommandName(uint8_t(e.cmd)) : "";
    if (name.empty()) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", e.cmd);
      name = buf;
    }
    std::string line = (smbus::IsRead(uint8_t(e.op)) ? "rd " : "wr ") + name + " ";
    char buf[16];
    if (e.data.size() == 1) {
      std::snprintf(buf, sizeof buf, "0x%02X", e.data[0]);
      line += buf;
    } else if (e.data.size() == 2) {
      // The low byte comes first: data 00 01 prints as 0x0100.
      std::snprintf(buf, sizeof buf, "0x%04X", e.data[0] | e.data[1] << 8);
      line += buf;
    } else {
      for (size_t b = 0; b < e.data.size(); b++) {
        std::snprintf(buf, sizeof buf, b ? " %02X" : "%02X", e.data[b]);
        line += buf;
      }
    }
    if (e.status != kSuccess) line += " !" + StatusName(e.status);
    out.push_back(line);
  }
  return out;
}

std::vector<TraceEvent> Rig::Events(EventKind kind, size_t fromEvent) const {
  std::vector<TraceEvent> out;
  const auto& events = board.trace().Events();
  for (size_t i = fromEvent; i < events.size(); i++)
    if (events[i].kind == kind) out.push_back(events[i]);
  return out;
}

}  // namespace sim::test
