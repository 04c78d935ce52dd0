/*
 * Holds the storage behind trace events, turns GUIDs into text and back, and renders events as
 * JSON. Transfer bytes live in the event or on the heap depending on their count, and rarer
 * details hang off a shared pointer made on demand. A trace borrows its event list from a
 * per-thread spare and hands it back when it ends. Rendering goes through AppendJson, which writes
 * one event onto a string; the other two renderers are built on it.
 */
#include "Trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "BoardState.h"
#include "BoardStateWriter.h"
#include "JsonWriter.h"

namespace sim {

// Up to 8 bytes stay inline; 9 or more go to a heap buffer. The old buffer goes first, so `bytes`
// must not point into this object. Null is fine when `size` is 0, since nothing is copied then.
void TraceBytes::Assign(const uint8_t* bytes, size_t size) {
  Release();
  if (size > kInline) {
    heap_ = new uint8_t[size];
    std::memcpy(heap_, bytes, size);
  } else if (size) {
    std::memcpy(inline_, bytes, size);
  }
  // Set last: size_ decides which union member is live. Should the allocation throw, size_ is
  // still 0 from Release and the destructor frees nothing.
  size_ = uint32_t(size);
}

TraceBytes& TraceBytes::operator=(const TraceBytes& o) {
  if (this != &o) Assign(o.data(), o.size_);
  return *this;
}

TraceBytes& TraceBytes::operator=(TraceBytes&& o) noexcept {
  if (this != &o) {
    Release();
    size_ = o.size_;
    // Copies the whole union, so this moves either the inline bytes or the heap pointer.
    std::memcpy(inline_, o.inline_, kInline);
    // An empty source no longer owns the buffer, so its destructor will not free it a second time.
    o.size_ = 0;
  }
  return *this;
}

bool TraceBytes::operator==(const TraceBytes& o) const {
  return size_ == o.size_ && (size_ == 0 || std::memcmp(data(), o.data(), size_) == 0);
}

const std::string& TraceEvent::Empty() {
  static const std::string empty;
  return empty;
}

const std::vector<GuidBytes>& TraceEvent::guids() const {
  static const std::vector<GuidBytes> none;
  return more ? more->guids : none;
}

// A detail already shared with copies of the event is not cloned: a write through one copy shows
// in the others. Fill it before the event is copied.
TraceDetail& TraceEvent::More() {
  if (!more) more = std::make_shared<TraceDetail>();
  return *more;
}

namespace {
constexpr size_t kEventRoom = 1536;
// An emptied list kept for its capacity, one per thread, so no lock is needed.
std::vector<TraceEvent>& SpareRoom() {
  thread_local std::vector<TraceEvent> spare;
  return spare;
}
}  // namespace

Trace::Trace() {
  // The swap leaves the spare without room, so a second trace alive on this thread reserves its
  // own.
  events_.swap(SpareRoom());
  if (events_.capacity() < kEventRoom) events_.reserve(kEventRoom);
}

Trace::~Trace() {
  // Events are destroyed before the swap, so the spare never holds any. The larger of the two
  // buffers is kept.
  events_.clear();
  if (events_.capacity() > SpareRoom().capacity()) events_.swap(SpareRoom());
}

std::string GuidToString(const GuidBytes& g) {
  char buf[40];
  // The first three fields are little-endian: bytes 78 56 34 12 print as 12345678. The cast keeps
  // a high g[3] from shifting into the sign bit of an int.
  uint32_t d1 = g[0] | g[1] << 8 | g[2] << 16 | uint32_t(g[3]) << 24;
  unsigned d2 = g[4] | g[5] << 8, d3 = g[6] | g[7] << 8;
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, g[8], g[9],
                g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

// Takes 36 characters, or 38 with braces, in either letter case. On failure `*out` is left
// untouched.
bool GuidFromString(const std::string& text, GuidBytes* out) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < s.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    // Checked here so that std::stoul below cannot throw on a bad digit.
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    hex += s[i];
  }
  // `i` counts bytes in the 32 digits left without dashes: byteAt(3) reads digits 6 and 7.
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

// Appends without a line end. The same field means different things by kind (addr is a slave
// address, a port or an MMIO address), so each case picks its own keys.
void Trace::AppendJson(std::string& out, const TraceEvent& e) {
  JsonWriter j(out);
  j.BeginObject();
  switch (e.kind) {
    case EventKind::Pei:
      j.Key("ev").String("pei");
      j.Key("service").String(e.name);
      if (e.hasGuid) j.Key("guid").String(GuidToString(e.guid));
      if (!e.guids().empty()) {
        j.Key("guids").BeginArray();
        for (const auto& g : e.guids()) j.String(GuidToString(g));
        j.EndArray();
      }
      if (!e.detail().empty()) j.Key("name").String(e.detail());
      if (e.hasValue) j.Key("value").Number(e.value);
      break;
    case EventKind::Smbus:
      j.Key("ev").String("smbus");
      j.Key("addr").Number(e.addr);
      j.Key("cmd").Number(e.cmd);
      j.Key("op").Number(e.op);
      j.Key("len").Number(e.len);
      j.Key("data").BeginArray();
      for (uint8_t b : e.data) j.Number(b);
      j.EndArray();
      break;
    case EventKind::Io:
      j.Key("ev").String("io");
      j.Key("dir").String(e.write ? "out" : "in");
      j.Key("port").Number(e.addr);
      j.Key("size").Number(e.len);
      j.Key("value").Number(e.value);
      break;
    case EventKind::Mmio:
      j.Key("ev").String("mmio");
      j.Key("dir").String(e.write ? "write" : "read");
      j.Key("addr").Number(e.addr);
      j.Key("size").Number(e.len);
      j.Key("value").Number(e.value);
      break;
    case EventKind::Call:
      j.Key("ev").String("call");
      j.Key("fn").String(e.name);
      break;
    case EventKind::Return:
      j.Key("ev").String("return");
      j.Key("fn").String(e.name);
      break;
    case EventKind::Halt:
      j.Key("ev").String("halt");
      j.Key("post").Number(e.value);
      break;
    case EventKind::Reset:
      j.Key("ev").String("reset");
      j.Key("value").Number(e.value);
      break;
    case EventKind::If:
      j.Key("ev").String("if");
      j.Key("value").Number(e.value);
      break;
    case EventKind::Action:
      j.Key("ev").String("action");
      j.Key("what").String(e.name);
      if (!e.detail().empty()) j.Key("detail").String(e.detail());
      // Already JSON object text, so it goes in unquoted; malformed text here would break the
      // whole line.
      if (!e.args().empty()) j.Key("args").Raw(e.args());
      break;
    case EventKind::Error:
      j.Key("ev").String("error");
      j.Key("message").String(e.name);
      break;
    case EventKind::State:
    case EventKind::Initial:
      j.Key("ev").String(e.kind == EventKind::State ? "state" : "initial");
      if (e.state()) WriteBoardState(j, *e.state());
      break;
    case EventKind::Boot:
      j.Key("ev").String("boot");
      j.Key("boot").Number(e.value);
      if (e.state()) WriteBoardState(j, *e.state());
      break;
    case EventKind::Outcome:
      j.Key("ev").String("outcome");
      j.Key("end").String(e.name);
      if (e.hasValue) j.Key(e.name == "halt" ? "post" : "value").Number(e.value);
      if (e.name == "error") j.Key("message").String(e.args());
      if (!e.detail().empty()) {
        j.Key("expect").String(e.detail());
        // An expected "reset" on a run that ended in "halt" gives met false.
        j.Key("met").Raw(e.detail() == e.name ? "true" : "false");
      }
      if (e.cmd > 1) j.Key("boots").Number(e.cmd);
      break;
  }
  // Outside the switch, so an event of any kind can carry a status, as its last key.
  if (e.hasStatus) j.Key("status").String(StatusName(e.status));
  j.EndObject();
}

std::string Trace::ToJson(const TraceEvent& e) {
  std::string out;
  AppendJson(out, e);
  return out;
}

std::string Trace::ToJsonLines() const {
  std::string out;
  out.reserve(events_.size() * 64);
  for (const auto& e : events_) {
    AppendJson(out, e);
    out += '\n';
  }
  return out;
}

}  // namespace sim
