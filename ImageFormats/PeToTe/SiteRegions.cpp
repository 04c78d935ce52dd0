#include "SiteRegions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

// "IoSiteB12" -> kind "IoSite", begin, "12".
bool SplitLabel(const std::string& name, std::string& kind, bool& begin, std::string& number) {
  for (const char* prefix : {"IoSite", "IoStretch"}) {
    std::string p = prefix;
    if (name.size() > p.size() + 1 && name.compare(0, p.size(), p) == 0 &&
        (name[p.size()] == 'B' || name[p.size()] == 'E')) {
      number = name.substr(p.size() + 1);
      if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      kind = p;
      begin = name[p.size()] == 'B';
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::vector<SiteRegion>> CollectSiteRegions(const LinkMap& map, uint32_t codeStart, uint32_t codeEnd,
                                                          std::string& error) {
  using Key = std::tuple<std::string, std::string, std::string>;  // object, kind, number
  std::map<Key, std::pair<std::optional<uint32_t>, std::optional<uint32_t>>> pairs;
  for (const MapSymbol& s : map.symbols) {
    std::string kind, number;
    bool begin;
    if (!SplitLabel(s.name, kind, begin, number)) {
      continue;
    }
    auto& pair = pairs[Key{s.object, kind, number}];
    (begin ? pair.first : pair.second) = s.rva;
  }
  std::vector<SiteRegion> regions;
  for (const auto& [key, pair] : pairs) {
    const std::string& label = std::get<1>(key) + (pair.first ? "B" : "E") + std::get<2>(key);
    if (!pair.first || !pair.second) {
      error = "marker " + label + " in " + std::get<0>(key) + " has no partner";
      return std::nullopt;
    }
    SiteRegion r{*pair.first, *pair.second};
    if (r.end <= r.start) {
      error = "marker pair " + std::get<1>(key) + std::get<2>(key) + " in " + std::get<0>(key) + " ends at " +
              Hex(r.end) + ", not after its start " + Hex(r.start);
      return std::nullopt;
    }
    if (r.start < codeStart || r.end >= codeEnd) {
      error = "region " + Hex(r.start) + ".." + Hex(r.end) + " (" + std::get<0>(key) +
              ") lies outside the module's code range " + Hex(codeStart) + ".." + Hex(codeEnd);
      return std::nullopt;
    }
    regions.push_back(r);
  }
  std::sort(regions.begin(), regions.end(),
            [](const SiteRegion& a, const SiteRegion& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
  for (size_t i = 1; i < regions.size(); i++) {
    if (regions[i].start < regions[i - 1].end) {
      error = "regions " + Hex(regions[i - 1].start) + ".." + Hex(regions[i - 1].end) + " and " +
              Hex(regions[i].start) + ".." + Hex(regions[i].end) + " overlap";
      return std::nullopt;
    }
  }
  return regions;
}

}  // namespace image
