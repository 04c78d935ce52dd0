/*
 * Turns values of a JSON document into checked C++ values, and bad input into a ScenarioError that
 * carries its place. A cursor is a pointer to a value plus that value's JSON Pointer path:
 * operator[], At and Members step down and extend the path, while Uint, Bool, String and Bytes
 * read what is there. A cursor does not own the document, so the document must outlive it and stay
 * unchanged.
 */
#include "JsonCursor.h"

#include "Platform/PrintableText.h"

#include <cctype>
#include <cstdio>

namespace sim {

namespace {
std::string HexLimit(uint64_t max) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(max));
  return buf;
}

// Parses "0x1F" or "31"; false for anything else (sign, spaces, empty, overflow).
bool ParseUnsigned(const std::string& s, uint64_t* out) {
  // The prefix counts only when more follows it: "0x" alone stays in base 10 and fails at the 'x'.
  // A leading zero does not mean octal, so "010" is ten.
  size_t i = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); i++) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) digit = unsigned(std::tolower(c) - 'a' + 10);
    else return false;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With v
    // = 1844674407370955161 in base 10, the digit 5 passes and gives exactly UINT64_MAX, while 6
    // is refused.
    if (v > (UINT64_MAX - digit) / unsigned(base)) return false;
    v = v * unsigned(base) + digit;
  }
  *out = v;
  return true;
}

// Escapes a key for use as one step of a JSON Pointer: "a/b~c" becomes "a~1b~0c". Going character
// by character keeps the '~' of a fresh "~1" from being escaped again.
std::string EscapeKey(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return sim::Printable(out);  // a key shown in a message: on its one line
}
}  // namespace

void JsonCursor::Fail(const std::string& expected) const { throw ScenarioError(path_, expected); }

std::string JsonCursor::Describe() const {
  const Json& v = *value_;
  if (v.is_null()) return "null";
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.size() > 40) s = s.substr(0, 40) + "...";
    return "the string \"" + s + "\"";
  }
  return v.dump();
}

void JsonCursor::ExpectObject(std::initializer_list<const char*> allowed) const {
  ExpectObject(std::vector<std::string>(allowed.begin(), allowed.end()));
}

void JsonCursor::ExpectObject(const std::vector<std::string>& allowed) const {
  if (!value_->is_object()) Fail("expected an object, found " + Describe());
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    bool known = false;
    for (const auto& a : allowed) known = known || a == it.key();
    if (!known) {
      std::string list;
      for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
      // The path names the unknown key itself, not the object around it, so this throws directly
      // instead of through Fail.
      throw ScenarioError(path_ + "/" + EscapeKey(it.key()),
                          "unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
    }
  }
}

JsonCursor JsonCursor::operator[](const char* key) const {
  if (!value_->is_object()) Fail("expected an object, found " + Describe());
  auto it = value_->find(key);
  if (it == value_->end()) Fail(std::string("missing key \"") + key + "\"");
  return JsonCursor(*it, path_ + "/" + EscapeKey(key));
}

JsonCursor JsonCursor::At(size_t index) const {
  // Indexing a const array does no range check, so the caller must keep the index below Size(), as
  // Elements does.
  return JsonCursor((*value_)[index], path_ + "/" + std::to_string(index));
}

std::vector<std::pair<std::string, JsonCursor>> JsonCursor::Members() const {
  if (!value_->is_object()) Fail("expected an object, found " + Describe());
  std::vector<std::pair<std::string, JsonCursor>> out;
  for (auto it = value_->begin(); it != value_->end(); ++it)
    out.emplace_back(it.key(), JsonCursor(it.value(), path_ + "/" + EscapeKey(it.key())));
  return out;
}

std::vector<JsonCursor> JsonCursor::Elements(size_t maxItems) const {
  if (!value_->is_array()) Fail("expected an array, found " + Describe());
  if (value_->size() > maxItems) Fail("expected at most " + std::to_string(maxItems) + " entries, found " + std::to_string(value_->size()));
  std::vector<JsonCursor> out;
  for (size_t i = 0; i < value_->size(); i++) out.push_back(At(i));
  return out;
}

uint64_t JsonCursor::Uint(uint64_t max) const {
  const std::string range = "expected an unsigned integer from 0 to " + HexLimit(max) + " (a number or a string such as \"0x1F\")";
  uint64_t v = 0;
  const Json& j = *value_;
  // The parser stores a number without a sign as unsigned. A JSON value built in C++ from a plain
  // int, as device defaults may be, is a signed integer and takes the next branch. A fraction such
  // as 3.0 matches neither and is refused.
  if (j.is_number_unsigned()) v = j.get<uint64_t>();
  else if (j.is_number_integer()) {
    if (j.get<int64_t>() < 0) Fail(range + ", found " + Describe());
    v = uint64_t(j.get<int64_t>());
  }
  else if (j.is_string()) {
    if (!ParseUnsigned(j.get<std::string>(), &v)) Fail(range + ", found " + Describe());
  } else Fail(range + ", found " + Describe());
  if (v > max) Fail(range + ", found " + (j.is_string() ? j.get<std::string>() : j.dump()) + ", which is out of range");
  return v;
}

bool JsonCursor::Bool() const {
  if (!value_->is_boolean()) Fail("expected true or false, found " + Describe());
  return value_->get<bool>();
}

std::string JsonCursor::String() const {
  if (!value_->is_string()) Fail("expected a string, found " + Describe());
  return value_->get<std::string>();
}

std::vector<uint8_t> JsonCursor::Bytes(size_t maxBytes) const {
  std::vector<uint8_t> out;
  if (value_->is_string()) {
    const std::string s = value_->get<std::string>();
    std::string digits;
    for (char c : s) {
      // Spaces are dropped wherever they stand, so "0 8" reads as the one byte 08. Pairs are
      // formed afterwards from the digits alone.
      if (c == ' ') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        Fail("expected bytes as hex digits (such as \"08 C0 07 04\"), found the character '" + std::string(1, c) + "'");
      digits += c;
    }
    if (digits.size() % 2) Fail("expected bytes as pairs of hex digits, found an odd number of digits");
    if (digits.size() / 2 > maxBytes) Fail("expected at most " + std::to_string(maxBytes) + " bytes, found " + std::to_string(digits.size() / 2));
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
  }
  if (!value_->is_array()) Fail("expected bytes (an array of byte values or a string of hex digits), found " + Describe());
  // Elements applies the limit before a byte is read, and U8 lets an entry be a number or a string
  // such as "0x1F".
  for (const JsonCursor& e : Elements(maxBytes)) out.push_back(e.U8());
  return out;
}

uint64_t JsonCursor::KeyNumber(const std::string& key, uint64_t max, const std::string& path) {
  uint64_t v = 0;
  // `path` is that of the object holding the key; the key is added here so that the error points
  // at the member.
  if (!ParseUnsigned(key, &v) || v > max)
    throw ScenarioError(path + "/" + EscapeKey(key),
                        "expected a key that is a number from 0 to " + HexLimit(max) + " (such as \"0xC0\"), found \"" + key + "\"");
  return v;
}

bool JsonCursor::ParseNumber(const std::string& text, uint64_t* out) { return ParseUnsigned(text, out); }

}  // namespace sim
