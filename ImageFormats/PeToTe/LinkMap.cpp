/*
 * Reads a linker map's text line by line into section contributions and symbols, with heading
 * lines switching from one table to the next. The load address line must come before the symbols,
 * because their RVAs are computed from it as they are read. Lines of no known form are passed
 * over; only a missing or unreadable load address or entry point fails the parse.
 */
#include "LinkMap.h"

#include <cstdlib>
#include <sstream>

namespace image {

namespace {

// Sixteen digits are the most that fit 64 bits. The whole string must be hexadecimal, so "120H"
// fails until the caller cuts off the H.
bool ParseHex(const std::string& s, uint64_t& out) {
  if (s.empty() || s.size() > 16) {
    return false;
  }
  char* end = nullptr;
  out = std::strtoull(s.c_str(), &end, 16);
  return *end == '\0';
}

// "0001:0000001f" -> section 1, offset 0x1f.
bool ParseAddress(const std::string& s, uint16_t& section, uint32_t& offset) {
  size_t colon = s.find(':');
  uint64_t sec, off;
  if (colon != 4 || !ParseHex(s.substr(0, colon), sec) || !ParseHex(s.substr(colon + 1), off)) {
    return false;
  }
  section = (uint16_t)sec;
  offset = (uint32_t)off;
  return true;
}

}  // namespace

const MapSymbol* LinkMap::Find(const std::string& name) const {
  for (const MapSymbol& s : symbols) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

std::optional<LinkMap> ParseLinkMap(const std::string& text, std::string& error) {
  LinkMap map;
  bool sawBase = false;
  bool sawEntry = false;
  bool inSymbols = false;
  bool inSections = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) {
      w.push_back(t);
    }
    if (w.empty()) {
      continue;
    }
    if (line.find("Preferred load address is") != std::string::npos) {
      sawBase = ParseHex(w.back(), map.preferredBase);
      continue;
    }
    if (line.find("entry point at") != std::string::npos) {
      sawEntry = ParseAddress(w.back(), map.entrySection, map.entryOffset);
      continue;
    }
    if (line.find("Publics by Value") != std::string::npos || line.find("Static symbols") != std::string::npos) {
      inSymbols = true;
      continue;
    }
    if (line.find("Start") != std::string::npos && line.find("Length") != std::string::npos) {
      inSections = true;
      continue;
    }
    MapContribution c;
    uint64_t length;
    // "0001:00000000 00000120H .text" gives section 1, offset 0, length 0x120. Once a symbol
    // heading has been seen, no more contributions are taken.
    if (inSections && !inSymbols && w.size() >= 3 && w[1].size() > 1 && w[1].back() == 'H' &&
        ParseAddress(w[0], c.section, c.offset) && ParseHex(w[1].substr(0, w[1].size() - 1), length) &&
        length <= 0xFFFFFFFFu) {
      c.length = (uint32_t)length;
      c.name = w[2];
      map.contributions.push_back(c);
      continue;
    }
    MapSymbol s;
    uint64_t value;
    // The third word is the address with the base included: 10001280 with base 0x10000000 gives
    // RVA 0x1280. The object is taken from the last word, since flags may stand before it.
    if (inSymbols && w.size() >= 4 && ParseAddress(w[0], s.section, s.offset) && ParseHex(w[2], value)) {
      s.name = w[1];
      s.rva = (uint32_t)(value - map.preferredBase);
      s.object = w.back();
      map.symbols.push_back(s);
    }
  }
  if (!sawBase || !sawEntry) {
    error = "not a linker map: no preferred load address or entry point line";
    return std::nullopt;
  }
  return map;
}

}  // namespace image
