#include "ScenarioBase.h"

#include <optional>
#include <unordered_map>

#include "JsonCursor.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

bool IsAbsent(const Json& v) { return v.is_string() && v.get<std::string>() == "absent"; }

// An object built member by member in linear time (ordered_json looks keys up one by one).
Json ObjectOf(std::vector<std::pair<std::string, Json>>&& members) {
  Json out = Json::object();
  auto& list = static_cast<std::vector<std::pair<const std::string, Json>>&>(out.get_ref<Json::object_t&>());
  list.reserve(members.size());
  for (auto& [key, value] : members) list.emplace_back(std::move(key), std::move(value));
  return out;
}

// depth: 0 the document, 1 a top-level member; `inDevices` for the members of "devices". Keys
// are matched through an index, so a member list of any length merges in linear time.
Json Merge(const Json& base, const Json& over, int depth, bool inDevices) {
  std::vector<std::pair<std::string, Json>> members;
  std::vector<bool> removed;
  std::unordered_map<std::string, size_t> byName;
  std::unordered_map<uint64_t, size_t> byNumber;  // keys that are numbers, by value
  auto index = [&](const std::string& key, size_t at) {
    byName[key] = at;
    uint64_t n = 0;
    if (JsonCursor::ParseNumber(key, &n)) byNumber[n] = at;
  };
  for (auto it = base.begin(); it != base.end(); ++it) {
    if (depth == 0 && it.key() == "base") continue;
    index(it.key(), members.size());
    members.emplace_back(it.key(), it.value());
    removed.push_back(false);
  }
  for (auto it = over.begin(); it != over.end(); ++it) {
    const std::string& key = it.key();
    if (depth == 0 && key == "base") continue;
    std::optional<size_t> at;
    if (auto n = byName.find(key); n != byName.end() && !removed[n->second]) at = n->second;
    uint64_t number = 0;
    if (!at && JsonCursor::ParseNumber(key, &number))
      if (auto n = byNumber.find(number); n != byNumber.end() && !removed[n->second]) at = n->second;
    const bool keepsAbsent = (depth == 0 && key == "setup") || inDevices;
    if (IsAbsent(it.value()) && !keepsAbsent) {
      if (at) removed[*at] = true;
      continue;
    }
    if (at && members[*at].second.is_object() && it->is_object()) {
      members[*at].second = Merge(members[*at].second, *it, depth + 1, depth == 0 && key == "devices");
    } else if (at) {
      members[*at] = {key, it.value()};  // the overlay's spelling of a numbered key, in the base's place
      index(key, *at);
    } else {
      index(key, members.size());
      members.emplace_back(key, it.value());
      removed.push_back(false);
    }
  }
  std::vector<std::pair<std::string, Json>> kept;
  kept.reserve(members.size());
  for (size_t i = 0; i < members.size(); i++)
    if (!removed[i]) kept.push_back(std::move(members[i]));
  return ObjectOf(std::move(kept));
}

}  // namespace

Json MergeScenarioOver(const Json& base, const Json& over) { return Merge(base, over, 0, false); }

const ShippedScenario* FindShippedScenario(const std::string& name) {
  for (const auto& s : ShippedScenarios())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace sim
