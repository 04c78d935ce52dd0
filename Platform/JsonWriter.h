// Compact JSON text written straight into a string, for output only (the trace's lines and the
// board state): the same text a JSON library's compact dump gives, without building a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // The key of the next value in an object.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(uint64_t value);
  // "0x" and `digits` upper-case hex digits, as a string.
  JsonWriter& HexString(uint64_t value, int digits);
  // A value that is JSON text already.
  JsonWriter& Raw(std::string_view json);

 private:
  JsonWriter& Open(char c);
  JsonWriter& Close(char c);
  void Separate();
  std::string& out_;
  bool needComma_ = false;
};

// `text` as a JSON string (quoted and escaped).
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace sim
