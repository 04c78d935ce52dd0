#include "BoardState.h"

#include <algorithm>
#include <cstdio>

#include "JsonWriter.h"
#include "Pei/SetupRecord.h"

namespace sim {

bool RegisterValue::operator==(const RegisterValue& o) const {
  return value == o.value && hexDigits == o.hexDigits && std::string_view(name) == o.name;
}

bool DeviceState::operator==(const DeviceState& o) const {
  return address == o.address && kind == o.kind && registers == o.registers && headCount == o.headCount &&
         hasPages == o.hasPages && pageCount == o.pageCount && perPage == o.perPage && hasExt == o.hasExt && ext == o.ext;
}

bool ClockSideState::operator==(const ClockSideState& o) const {
  if (clockChangeControl != o.clockChangeControl || platformControl != o.platformControl || resets != o.resets ||
      clockStateHobs.has_value() != o.clockStateHobs.has_value())
    return false;
  if (!clockStateHobs) return true;
  if (clockStateHobs->size() != o.clockStateHobs->size()) return false;
  for (size_t i = 0; i < clockStateHobs->size(); i++) {
    const ClockStateHobAt &a = (*clockStateHobs)[i], &b = (*o.clockStateHobs)[i];
    if (a.offset != b.offset || a.length != b.length || !(a.fields == b.fields)) return false;
  }
  return true;
}

bool BoardState::operator==(const BoardState& o) const {
  return about == o.about && devices == o.devices && cmos == o.cmos && interrupts == o.interrupts && clock == o.clock &&
         scenario == o.scenario && records == o.records;
}

std::vector<std::pair<const char*, uint32_t>> RecordFields(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<const char*, uint32_t>> out;
  for (const SetupField& f : SetupFields()) {
    if (f.offset + f.width > bytes.size()) continue;
    uint32_t v = 0;
    for (unsigned i = 0; i < f.width; i++) v |= uint32_t(bytes[f.offset + i]) << (8 * i);
    out.emplace_back(f.name, v);
  }
  return out;
}

namespace {
void WriteRegisters(JsonWriter& out, const RegisterValue* first, const RegisterValue* end) {
  for (const RegisterValue* r = first; r < end; r++) {
    out.Key(r->name);
    if (r->hexDigits) out.HexString(r->value, r->hexDigits);
    else out.Number(r->value);
  }
}

void WriteFields(JsonWriter& out, const std::vector<uint8_t>& bytes) {
  out.BeginObject();
  for (const auto& [name, value] : RecordFields(bytes)) out.Key(name).Number(value);
  out.EndObject();
}
}  // namespace

void WriteBoardState(JsonWriter& out, const BoardState& s) {
  if (s.about) {
    out.Key("scenario").BeginObject();
    out.Key("description").String(s.about->description);
    out.Key("expect").String(s.about->expect);
    out.EndObject();
  }
  out.Key("devices").BeginObject();
  for (const DeviceState& d : s.devices) {
    out.Key(std::string("0x") + "0123456789ABCDEF"[d.address >> 4] + "0123456789ABCDEF"[d.address & 0xF]).BeginObject();
    const RegisterValue* at = d.registers.data();
    const RegisterValue* const end = at + d.registers.size();
    const RegisterValue* const headEnd = at + std::min(d.headCount, d.registers.size());
    WriteRegisters(out, at, headEnd);
    at = headEnd;
    if (d.hasPages) {
      out.Key("pages").BeginArray();
      for (size_t p = 0; p < d.pageCount; p++) {
        const RegisterValue* const pageEnd = at + std::min<size_t>(d.perPage, size_t(end - at));
        out.BeginObject();
        WriteRegisters(out, at, pageEnd);
        out.EndObject();
        at = pageEnd;
      }
      out.EndArray();
    }
    WriteRegisters(out, at, end);
    if (d.hasExt) {
      out.Key("ext").BeginObject();
      for (const auto& [address, value] : d.ext) {
        char key[8];
        std::snprintf(key, sizeof key, "0x%04X", address);
        out.Key(key).Number(value);
      }
      out.EndObject();
    }
    out.Key("kind").String(d.kind);
    out.EndObject();
  }
  out.EndObject();
  if (s.cmos) {
    out.Key("cmos").BeginArray();
    for (uint8_t b : *s.cmos) out.Number(b);
    out.EndArray();
  }
  out.Key("interrupts").Number(s.interrupts ? 1 : 0);
  if (s.clock) {
    if (s.clock->clockChangeControl) out.Key("clockChangeControl").HexString(*s.clock->clockChangeControl, 8);
    out.Key("platformControl").HexString(s.clock->platformControl, 8);
    if (s.clock->resets) out.Key("resets").Number(*s.clock->resets);
    if (s.clock->clockStateHobs) {
      out.Key("clockStateHobs").BeginArray();
      for (const ClockStateHobAt& h : *s.clock->clockStateHobs) {
        out.BeginObject();
        out.Key("offset").HexString(h.offset, 4);
        out.Key("ClockStateId").HexString(h.fields.clockStateId, 2);
        out.Key("ResetExempt").HexString(h.fields.resetExempt, 2);
        out.Key("Clock1Current").Number(h.fields.clock1Current);
        out.Key("Clock2Current").Number(h.fields.clock2Current);
        out.Key("Clock1Reduced").Number(h.fields.clock1Reduced);
        out.EndObject();
      }
      out.EndArray();
    }
  }
  if (s.scenario) {
    out.Key("bootMode").Number(s.scenario->bootMode);
    if (!s.scenario->setup) {
      out.Key("setup").String("absent");
    } else {
      out.Key("setup").BeginObject();
      out.Key("size").Number(s.scenario->setup->size());
      out.Key("fields");
      WriteFields(out, *s.scenario->setup);
      out.EndObject();
    }
  }
  if (s.records) {
    out.Key("records").BeginObject();
    for (const RecordState& r : *s.records) {
      out.Key(r.name);
      WriteFields(out, r.bytes);
    }
    out.EndObject();
  }
}

}  // namespace sim
