#include "JsonText.h"

#include <cmath>
#include <unordered_set>
#include <vector>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events. Members are appended without a search (the
// library's own builder looks every key up in the ordered object, which is quadratic); the keys of
// each open object are kept in a hash set to refuse one given twice.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Builder(Json& doc, int maxDepth, JsonTextError& error) : doc_(doc), maxDepth_(maxDepth), error_(error) {}

  bool null() override { return Put(Json()); }
  bool boolean(bool v) override { return Put(Json(v)); }
  bool number_integer(number_integer_t v) override { return Put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Put(Json(v)); }
  bool number_float(number_float_t v, const string_t& text) override {
    if (!std::isfinite(v)) return Fail(JsonTextError::Kind::NumberOverflow, "number overflow parsing '" + text + "'");
    return Put(Json(v));
  }
  bool string(string_t& v) override { return Put(Json(std::move(v))); }
  bool binary(binary_t&) override { return Put(Json()); }
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool key(string_t& k) override {
    // A small object is searched; from kIndexed members on, a hash set of its keys is kept.
    const Json::object_t& members = open_.back()->get_ref<const Json::object_t&>();
    std::unordered_set<std::string>& index = keys_.back();
    if (members.size() < kIndexed) {
      for (const auto& m : members)
        if (m.first == k) return Fail(JsonTextError::Kind::DuplicateKey, k);
    } else {
      if (index.empty())
        for (const auto& m : members) index.insert(m.first);
      if (!index.insert(k).second) return Fail(JsonTextError::Kind::DuplicateKey, k);
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.kind != JsonTextError::Kind::None) return false;
    error_.kind = e.id == 406 ? JsonTextError::Kind::NumberOverflow : JsonTextError::Kind::Syntax;
    error_.byte = position == 0 ? 0 : position - 1;
    std::string what = e.what();
    if (const size_t bracket = what.find("] "); e.id == 406 && bracket != std::string::npos) {
      error_.what = what.substr(bracket + 2);
      return false;
    }
    const size_t at = what.find("syntax error");
    error_.what = at == std::string::npos ? what : what.substr(at);
    return false;
  }

 private:
  bool Fail(JsonTextError::Kind kind, const std::string& what) {
    error_.kind = kind;
    error_.what = what;
    return false;
  }
  // The new value's place: the document, the end of the open array, or the open object's member.
  Json* Put(Json value) {
    if (open_.empty()) {
      doc_ = std::move(value);
      return &doc_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().push_back(std::move(value));
      return &container.get_ref<Json::array_t&>().back();
    }
    AppendMember(container, std::move(key_), std::move(value));
    return &container.get_ref<Json::object_t&>().back().second;
  }
  bool Open(Json empty) {
    if (int(open_.size()) >= maxDepth_) return Fail(JsonTextError::Kind::TooDeep, "");
    const bool object = empty.is_object();
    // A container's members are only added while it is the innermost open one, so the pointer
    // into its parent stays valid until it is closed.
    open_.push_back(Put(std::move(empty)));
    if (object) keys_.emplace_back();
    return true;
  }
  bool Close() {
    if (open_.back()->is_object()) keys_.pop_back();
    open_.pop_back();
    return true;
  }

  static constexpr size_t kIndexed = 16;
  Json& doc_;
  const int maxDepth_;
  JsonTextError& error_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
};

}  // namespace

void AppendMember(Json& object, std::string key, Json value) {
  Json::object_t& members = object.get_ref<Json::object_t&>();
  static_cast<Json::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

bool ParseJsonText(const std::string& text, int maxDepth, Json& doc, JsonTextError& error) {
  error = JsonTextError{};
  doc = Json();
  // The parser takes a NUL byte for the end of the text; JSON text never holds one.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    error.kind = JsonTextError::Kind::Syntax;
    error.byte = nul;
    error.what = "a NUL byte, which JSON text never holds";
    return false;
  }
  Builder builder(doc, maxDepth, error);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok && error.kind == JsonTextError::Kind::None) {
    error.kind = JsonTextError::Kind::Syntax;
    error.byte = text.size();
    error.what = "syntax error";
  }
  return ok;
}

std::string LineColumn(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace sim
