#include "ScenarioBase.h"

#include "JsonCursor.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

bool IsAbsent(const Json& v) { return v.is_string() && v.get<std::string>() == "absent"; }

// The key of `object` that names the same thing as `key`: itself, or the same number spelt
// another way ("0xc2" for "0xC2" or "194").
Json::const_iterator SameKey(const Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it != object.end()) return it;
  uint64_t n = 0, m = 0;
  if (!JsonCursor::ParseNumber(key, &n)) return object.end();
  for (it = object.begin(); it != object.end(); ++it)
    if (JsonCursor::ParseNumber(it.key(), &m) && m == n) return it;
  return object.end();
}

// depth: 0 the document, 1 a top-level member; `inDevices` for the members of "devices".
Json Merge(const Json& base, const Json& over, int depth, bool inDevices) {
  Json out = Json::object();
  for (auto it = base.begin(); it != base.end(); ++it)
    if (!(depth == 0 && it.key() == "base")) out[it.key()] = it.value();
  for (auto it = over.begin(); it != over.end(); ++it) {
    const std::string& key = it.key();
    if (depth == 0 && key == "base") continue;
    auto was = SameKey(out, key);
    std::string baseKey = was == out.end() ? key : was.key();
    const bool keepsAbsent = (depth == 0 && key == "setup") || inDevices;
    if (IsAbsent(it.value()) && !keepsAbsent) {
      if (was != out.end()) out.erase(baseKey);
      continue;
    }
    if (was != out.end() && was->is_object() && it->is_object()) {
      Json merged = Merge(*was, *it, depth + 1, depth == 0 && key == "devices");
      out[baseKey] = std::move(merged);
    } else if (was != out.end() && baseKey != key) {
      // The overlay's spelling of a numbered key replaces the base's, in the base's place.
      Json rebuilt = Json::object();
      for (auto o = out.begin(); o != out.end(); ++o) rebuilt[o.key() == baseKey ? key : o.key()] = o.key() == baseKey ? it.value() : o.value();
      out = std::move(rebuilt);
    } else {
      out[key] = it.value();
    }
  }
  return out;
}

}  // namespace

Json MergeScenarioOver(const Json& base, const Json& over) { return Merge(base, over, 0, false); }

const ShippedScenario* FindShippedScenario(const std::string& name) {
  for (const auto& s : ShippedScenarios())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace sim
