#include "Trace.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace sim {

std::string GuidToString(const GuidBytes& g) {
  char buf[40];
  uint32_t d1 = g[0] | g[1] << 8 | g[2] << 16 | uint32_t(g[3]) << 24;
  unsigned d2 = g[4] | g[5] << 8, d3 = g[6] | g[7] << 8;
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, g[8], g[9],
                g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

bool GuidFromString(const std::string& text, GuidBytes* out) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    hex += s[i];
  }
  auto byteAt = [&](size_t i) { return static_cast<uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16)); };
  GuidBytes g{};
  // Data1..Data3 are little-endian in memory, Data4 in order.
  g[3] = byteAt(0); g[2] = byteAt(1); g[1] = byteAt(2); g[0] = byteAt(3);
  g[5] = byteAt(4); g[4] = byteAt(5);
  g[7] = byteAt(6); g[6] = byteAt(7);
  for (int i = 8; i < 16; i++) g[i] = byteAt(i);
  *out = g;
  return true;
}

std::string Trace::ToJson(const TraceEvent& e) {
  using json = nlohmann::ordered_json;
  json j;
  switch (e.kind) {
    case EventKind::Pei:
      j["ev"] = "pei";
      j["service"] = e.name;
      if (e.hasGuid) j["guid"] = GuidToString(e.guid);
      if (!e.guids.empty()) {
        j["guids"] = nlohmann::ordered_json::array();
        for (const auto& g : e.guids) j["guids"].push_back(GuidToString(g));
      }
      if (!e.detail.empty()) j["name"] = e.detail;
      if (e.hasValue) j["value"] = e.value;
      break;
    case EventKind::Smbus:
      j["ev"] = "smbus";
      j["addr"] = e.addr;
      j["cmd"] = e.cmd;
      j["op"] = e.op;
      j["len"] = e.len;
      j["data"] = e.data;
      break;
    case EventKind::Io:
      j["ev"] = "io";
      j["dir"] = e.write ? "out" : "in";
      j["port"] = e.addr;
      j["size"] = e.len;
      j["value"] = e.value;
      break;
    case EventKind::Mmio:
      j["ev"] = "mmio";
      j["dir"] = e.write ? "write" : "read";
      j["addr"] = e.addr;
      j["size"] = e.len;
      j["value"] = e.value;
      break;
    case EventKind::Call:
      j["ev"] = "call";
      j["fn"] = e.name;
      break;
    case EventKind::Return:
      j["ev"] = "return";
      j["fn"] = e.name;
      break;
    case EventKind::Halt:
      j["ev"] = "halt";
      j["post"] = e.value;
      break;
    case EventKind::Reset:
      j["ev"] = "reset";
      j["value"] = e.value;
      break;
    case EventKind::If:
      j["ev"] = "if";
      j["value"] = e.value;
      break;
    case EventKind::Action:
      j["ev"] = "action";
      j["what"] = e.name;
      if (!e.detail.empty()) j["detail"] = e.detail;
      if (!e.args.empty()) j["args"] = json::parse(e.args);
      break;
    case EventKind::Error:
      j["ev"] = "error";
      j["message"] = e.name;
      break;
    case EventKind::State:
    case EventKind::Initial:
    case EventKind::Outcome:
      return e.detail;
  }
  if (e.hasStatus) j["status"] = StatusName(e.status);
  return j.dump();
}

std::string Trace::ToJsonLines() const {
  std::string out;
  for (const auto& e : events_) {
    out += ToJson(e);
    out += '\n';
  }
  return out;
}

}  // namespace sim
