/*
 * Reads a linker map as text and builds one table from plain name to RVA and one from RVA to name.
 * ReadFile hands the whole file to Parse, which waits for a symbol heading, then keeps the lines
 * that fit the expected columns and skips the rest. The lookups only read the finished tables.
 */
#include "LinkMap.h"

#include <fstream>
#include <sstream>

namespace sim::emu {

std::string LinkMap::PlainName(const std::string& n) {
  if (n.size() > 1 && n[0] == '?') {
    const size_t at = n.find('@');
    // In "?mVrVoltagePpi@@3U" the first @ is at index 14, so the 13 characters after the ? are
    // kept.
    return n.substr(1, at == std::string::npos ? std::string::npos : at - 1);
  }
  if (n.size() > 1 && n[0] == '_' && n[1] != '_') return n.substr(1);
  return n;
}

std::optional<LinkMap> LinkMap::ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream s;
  s << in.rdbuf();
  // Parse rejects nothing: a file without symbol lines gives an empty map, not nullopt.
  return Parse(s.str());
}

LinkMap LinkMap::Parse(const std::string& text) {
  // Symbol lines read "  0001:000001b4       _SetRailVoltage   00000000000003b4     RailVoltage.obj":
  // section:offset, the decorated name, RVA plus the preferred load address, the object.
  LinkMap map;
  uint64_t preferredBase = 0;
  std::istringstream lines(text);
  std::string line;
  bool inSymbols = false;
  while (std::getline(lines, line)) {
    if (const size_t at = line.find("Preferred load address is "); at != std::string::npos) {
      try {
        preferredBase = std::stoull(line.substr(at + 26), nullptr, 16);
      } catch (...) {
      }
      continue;
    }
    if (line.find("Publics by Value") != std::string::npos || line.find("Static symbols") != std::string::npos) {
      // The flag stays set, so static symbols listed after the publics join the same tables, where
      // the earlier entry wins.
      inSymbols = true;
      continue;
    }
    if (!inSymbols) continue;
    std::istringstream fields(line);
    std::string where, name, rva;
    if (!(fields >> where >> name >> rva)) continue;
    if (where.size() < 6 || where[4] != ':' || rva.size() != 16) continue;
    uint64_t value = 0;
    try {
      value = std::stoull(rva, nullptr, 16);
    } catch (...) {
      continue;
    }
    // Testing for a smaller value first keeps the unsigned subtraction from wrapping. With base
    // 0x10000, 0x103b4 becomes RVA 0x3b4.
    if (value < preferredBase || value - preferredBase > 0xFFFFFFFFu) continue;
    value -= preferredBase;
    const std::string plain = PlainName(name);
    map.byName_.emplace(plain, uint32_t(value));
    map.byRva_.emplace(uint32_t(value), plain);
  }
  return map;
}

std::optional<uint32_t> LinkMap::Find(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

std::string LinkMap::NameAt(uint32_t rva) const {
  auto it = byRva_.find(rva);
  return it == byRva_.end() ? "" : it->second;
}

}  // namespace sim::emu

namespace sim::emu {

std::pair<std::string, uint32_t> LinkMap::Nearest(uint32_t rva) const {
  // This finds the first symbol strictly above, so one step back also catches an exact match, at
  // distance 0.
  auto it = byRva_.upper_bound(rva);
  if (it == byRva_.begin()) return {"", rva};
  --it;
  return {it->second, rva - it->first};
}

}  // namespace sim::emu
