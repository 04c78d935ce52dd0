/*
 * Turns a parsed link map into two lookup tables, plain name to RVA and RVA to plain name, and
 * answers address queries from the second.
 */
#include "ImageSymbols.h"

namespace sim::emu {

std::string ImageSymbols::PlainName(const std::string& n) {
  if (n.size() > 1 && n[0] == '?') {
    const size_t at = n.find('@');
    return n.substr(1, at == std::string::npos ? std::string::npos : at - 1);
  }
  if (n.size() > 1 && n[0] == '_' && n[1] != '_') return n.substr(1);
  return n;
}

ImageSymbols::ImageSymbols(const image::LinkMap& map) {
  for (const image::MapSymbol& s : map.symbols) {
    const std::string plain = PlainName(s.name);
    // Neither insert replaces an existing entry, so the first symbol listed at an RVA is also the
    // one that names it.
    byName_.emplace(plain, s.rva);
    byRva_.emplace(s.rva, plain);
  }
}

std::string ImageSymbols::NameAt(uint32_t rva) const {
  auto it = byRva_.find(rva);
  return it == byRva_.end() ? "" : it->second;
}

std::pair<std::string, uint32_t> ImageSymbols::Nearest(uint32_t rva) const {
  auto it = byRva_.upper_bound(rva);
  if (it == byRva_.begin()) return {"", rva};
  --it;
  return {it->second, rva - it->first};
}

}  // namespace sim::emu
