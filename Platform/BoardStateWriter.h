// The board state as the trace's state events hold it (their keys after "ev"), through any
// writer that takes JsonWriter's calls: JsonWriter for the trace's text, or one that builds the
// values for a reader that wants them without the text. The one layout of the state in JSON.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "BoardState.h"

namespace sim {

namespace board_state_writer {
// Writes the half-open range from `first` up to `end` as keys of an object the caller has already
// opened. An empty range writes nothing, which the calls below rely on when a device has no head
// or no trailing registers.
template <class Writer>
void WriteRegisters(Writer& out, const RegisterValue* first, const RegisterValue* end) {
  for (const RegisterValue* r = first; r < end; r++) {
    out.Key(r->name);
    // A nonzero `hexDigits` is also the width: value 0x900 with 4 digits is written as 0x0900,
    // while 0 digits gives the plain number 2304.
    if (r->hexDigits) out.HexString(r->value, r->hexDigits);
    else out.Number(r->value);
  }
}

// Opens and closes its own object, so the caller must have written the key just before. An image
// too short for some fields yields fewer keys, not zeros.
template <class Writer>
void WriteFields(Writer& out, const std::vector<uint8_t>& bytes) {
  out.BeginObject();
  for (const auto& [name, value] : RecordFields(bytes)) out.Key(name).Number(value);
  out.EndObject();
}
}  // namespace board_state_writer

// Adds keys to an object the caller opens and closes. An unset optional section leaves its key out
// altogether, so a reader has to treat a missing key as "not present on this board", not as zero.
template <class Writer>
void WriteBoardState(Writer& out, const BoardState& s) {
  using board_state_writer::WriteFields;
  using board_state_writer::WriteRegisters;
  if (s.about) {
    out.Key("scenario").BeginObject();
    out.Key("description").String(s.about->description);
    out.Key("expect").String(s.about->expect);
    if (!s.about->checks.empty()) {
      out.Key("checks").BeginArray();
      for (const RunCheck& c : s.about->checks) {
        out.BeginObject();
        for (const RunCheck::Field& f : c.fields) {
          out.Key(f.key);
          if (f.isText) out.String(f.text);
          else out.Number(f.number);
        }
        out.EndObject();
      }
      out.EndArray();
    }
    if (!s.about->dataFormats.empty()) {
      out.Key("dataFormats").BeginObject();
      for (const auto& [address, formats] : s.about->dataFormats) {
        // Two hex digits picked by nibble: 0xC6 gives index 12, 'C', then index 6, '6', hence
        // "0xC6". The std::string in front makes each + append a character instead of doing
        // pointer arithmetic.
        out.Key(std::string("0x") + "0123456789ABCDEF"[address >> 4] + "0123456789ABCDEF"[address & 0xF]).BeginObject();
        for (const RegisterFormat& f : formats) {
          out.Key(f.reg).BeginObject();
          out.Key("format").String(f.format);
          // A LINEAR11 word carries its own exponent, so only the other formats need the VOUT_MODE
          // byte.
          if (f.format != "LINEAR11") out.Key("voutMode").HexString(f.voutMode, 2);
          out.Key("unit").String(f.unit);
          out.EndObject();
        }
        out.EndObject();
      }
      out.EndObject();
    }
    out.EndObject();
  }
  out.Key("devices").BeginObject();
  for (const DeviceState& d : s.devices) {
    out.Key(std::string("0x") + "0123456789ABCDEF"[d.address >> 4] + "0123456789ABCDEF"[d.address & 0xF]).BeginObject();
    const RegisterValue* at = d.registers.data();
    const RegisterValue* const end = at + d.registers.size();
    // `at` walks the flat register list once: head, pages, rest. With headCount 2, perPage 3,
    // pageCount 2 and 9 registers, the head takes 0-1, the pages 2-4 and 5-7, and the rest is 8.
    // The clamps here and per page keep a short list from being read past its end.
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
    // Runs for unpaged devices too, so registers beyond `headCount` still appear there.
    WriteRegisters(out, at, end);
    if (d.hasExt) {
      out.Key("ext").BeginObject();
      for (const auto& [address, value] : d.ext) {
        // "0x", four digits and the terminator take 7 bytes; a 16-bit address never needs more
        // digits.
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
    // A list that is set but empty still writes an empty array, which differs from no key at all.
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
    // "setup" is either the text "absent" or an object, so a reader must check its type first.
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
