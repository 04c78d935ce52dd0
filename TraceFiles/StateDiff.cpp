/*
 * Walks two JSON states side by side and collects their leaves with the path to each. DiffStates
 * keeps the leaves that differ and StateLeaves keeps them all, through the same recursion.
 */
#include "TraceFiles/StateDiff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

void Diff(const Json& a, const Json& b, std::vector<std::string>& path, std::vector<StateLeafChange>& out, bool every) {
  // Stands for the absent side. An explicit null therefore equals a missing member and is no
  // difference.
  static const Json kNone;
  if (a.is_object() && b.is_object()) {
    // The members of b by key: ordered objects find by linear search, which would make this
    // quadratic in the number of registers.
    std::unordered_map<std::string_view, const Json*> after;
    after.reserve(b.size());
    for (auto it = b.begin(); it != b.end(); ++it) after.emplace(it.key(), &it.value());
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto match = after.find(it.key());
      path.push_back(it.key());
      Diff(it.value(), match != after.end() ? *match->second : kNone, path, out, every);
      path.pop_back();
      // Marks the member as done, so that the second loop visits only what `b` alone has.
      if (match != after.end()) match->second = nullptr;
    }
    for (auto it = b.begin(); it != b.end(); ++it) {
      auto match = after.find(it.key());
      if (match == after.end() || match->second == nullptr) continue;  // compared above
      path.push_back(it.key());
      Diff(kNone, it.value(), path, out, every);
      path.pop_back();
    }
    return;
  }
  if (a.is_array() && b.is_array()) {
    // Elements pair by index, so one inserted at the front shifts the comparison of those after
    // it.
    for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
      path.push_back(std::to_string(i));
      Diff(i < a.size() ? a.at(i) : kNone, i < b.size() ? b.at(i) : kNone, path, out, every);
      path.pop_back();
    }
    return;
  }
  // Reached unless both sides are objects or both are arrays: an object that exists on one side
  // only is reported whole, as one leaf.
  if (every || a != b) out.push_back({path, a, b});
}

}  // namespace

std::vector<StateLeafChange> DiffStates(const Json& before, const Json& after) {
  std::vector<StateLeafChange> out;
  std::vector<std::string> path;
  Diff(before, after, path, out, false);
  return out;
}

std::vector<StateLeafChange> StateLeaves(const Json& before, const Json& after) {
  std::vector<StateLeafChange> out;
  std::vector<std::string> path;
  Diff(before, after, path, out, true);
  return out;
}

std::string JsonPointer(const std::vector<std::string>& path) {
  std::string p;
  for (const auto& k : path) p += "/" + k;
  return p;
}

}  // namespace peisim
