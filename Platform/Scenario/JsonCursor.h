// Reading a validated JSON document: a value together with its place in the document (a JSON
// Pointer such as "/devices/0xC0/pages/1/VOUT_COMMAND"). Every accessor checks the type and the
// range and throws a ScenarioError that names the place and what was expected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct ScenarioError : std::runtime_error {
  ScenarioError(std::string where, const std::string& what) : std::runtime_error(what), path(std::move(where)) {}
  std::string path;  // JSON Pointer of the offending value ("" for the whole file)
};

class JsonCursor {
 public:
  using Json = nlohmann::ordered_json;
  JsonCursor(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

  const Json& value() const { return *value_; }
  const std::string& path() const { return path_; }
  [[noreturn]] void Fail(const std::string& expected) const;
  // What the value is, for messages: "the string \"abc\"", "an array", "-3".
  std::string Describe() const;

  bool IsNull() const { return value_->is_null(); }
  bool IsString() const { return value_->is_string(); }
  bool IsObject() const { return value_->is_object(); }
  bool IsArray() const { return value_->is_array(); }

  // An object whose keys are all in `allowed` (any other key is an error, naming the key).
  void ExpectObject(std::initializer_list<const char*> allowed) const;
  void ExpectObject(const std::vector<std::string>& allowed) const;
  bool Has(const char* key) const { return value_->is_object() && value_->contains(key); }
  JsonCursor operator[](const char* key) const;   // a member that must be present
  JsonCursor operator[](const std::string& key) const { return (*this)[key.c_str()]; }
  JsonCursor At(size_t index) const;
  size_t Size() const { return value_->size(); }
  // Members of an object, in document order.
  std::vector<std::pair<std::string, JsonCursor>> Members() const;
  // Elements of an array of at most `maxItems` entries.
  std::vector<JsonCursor> Elements(size_t maxItems) const;

  // An unsigned integer from 0 to `max`: a JSON number, or a string "0x1F" / "31".
  uint64_t Uint(uint64_t max) const;
  uint8_t U8() const { return uint8_t(Uint(0xFF)); }
  uint16_t U16() const { return uint16_t(Uint(0xFFFF)); }
  uint32_t U32() const { return uint32_t(Uint(0xFFFFFFFFu)); }
  bool Bool() const;
  std::string String() const;
  // Bytes: an array of byte values, or a string of hex digits (spaces allowed), at most `maxBytes`.
  std::vector<uint8_t> Bytes(size_t maxBytes) const;

  // A key of an object read as a number (an address, a CMOS byte number), from 0 to `max`.
  static uint64_t KeyNumber(const std::string& key, uint64_t max, const std::string& path);
  // "0x1F" or "31" as a number; false for anything else.
  static bool ParseNumber(const std::string& text, uint64_t* out);

 private:
  const Json* value_;
  std::string path_;
};

}  // namespace sim
