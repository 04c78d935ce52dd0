// Reading JSON text in time linear in its length: one document that fills the whole text (nothing
// but white space after it, no NUL byte), objects in document order with every key given once,
// nesting bounded. The scenario reader and the trace reader both read through it.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct JsonTextError {
  enum class Kind { None, Syntax, DuplicateKey, TooDeep, NumberOverflow };
  Kind kind = Kind::None;
  size_t byte = 0;   // where, for a syntax error (0-based offset into the text)
  std::string what;  // the syntax error's or the overflow's own words, or the key given twice
};

// Parses `text` into `doc`; false and `error` when it is not one valid JSON document, a key is
// given twice in one object, or values nest deeper than `maxDepth` levels.
bool ParseJsonText(const std::string& text, int maxDepth, nlohmann::ordered_json& doc, JsonTextError& error);

// Adds a member to an object without looking for the key first (the caller knows it is new): the
// way to build an object of many members in linear time.
void AppendMember(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

// Line and column ("3:14") of a byte offset, for messages.
std::string LineColumn(const std::string& text, size_t offset);

}  // namespace sim
