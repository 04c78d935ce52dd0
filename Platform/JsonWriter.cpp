/*
 * Appends JSON tokens to the caller's string, with needComma_ telling whether a comma must come
 * first. A finished value or closed container sets it; a key or an opened container clears it. The
 * caller must pair opens with closes and give a key before each object member.
 */
#include "JsonWriter.h"

#include <nlohmann/json.hpp>

namespace sim {

void AppendJsonString(std::string& out, std::string_view text) {
  bool plain = true;
  // Bytes from 0x80 up fail one of the range tests whether char is signed or not, so UTF-8 text
  // takes the library path too.
  for (char c : text)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') plain = false;
  if (!plain) {
    // Escapes and UTF-8 checks exactly as the library's dump does them.
    out += nlohmann::json(std::string(text)).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void JsonWriter::Separate() {
  if (needComma_) out_ += ',';
}

JsonWriter& JsonWriter::Open(char c) {
  Separate();
  out_ += c;
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::Close(char c) {
  out_ += c;
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  AppendJsonString(out_, text);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Number(uint64_t value) {
  Separate();
  char buf[24];
  char* p = buf + sizeof buf;
  // Testing after the digit makes 0 print as "0".
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value);
  out_.append(p, buf + sizeof buf);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::HexString(uint64_t value, int digits) {
  Separate();
  static const char kDigits[] = "0123456789ABCDEF";
  char buf[24];
  char* p = buf + sizeof buf;
  int n = 0;
  // `digits` is a minimum: 0x5 with 4 gives "0x0005", 0x1234 with 2 gives "0x1234". It must not
  // exceed the 24 characters of buf.
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
    n++;
  } while (value || n < digits);
  out_ += "\"0x";
  out_.append(p, buf + sizeof buf);
  out_ += '"';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  needComma_ = true;
  return *this;
}

}  // namespace sim
