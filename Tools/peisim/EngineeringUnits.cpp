/*
 * Turns raw register words into decimal text with a unit, by the data formats in a run's initial
 * event. The constructor fills a table keyed by device address and register name; Text only reads
 * it, so an initial event without formats yields empty strings.
 */
#include "EngineeringUnits.h"

#include <cstdio>
#include <cstdlib>

#include "Platform/Bus/PmbusDataFormats.h"

namespace peisim {

namespace {

// At most four decimals, without trailing zeros: "0.5", "4.4922", "5616".
std::string Decimal(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stopped the loop above, so a whole number keeps its own zeros: "100.0000" becomes
  // "100.", then "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative such as -0.00001 prints as "-0.0000" and is stripped to "-0".
  return s == "-0" ? "0" : s;
}

}  // namespace

EngineeringUnits::EngineeringUnits(const nlohmann::ordered_json& initial) {
  auto about = initial.find("scenario");
  if (about == initial.end() || !about->is_object()) return;
  auto formats = about->find("dataFormats");
  if (formats == about->end() || !formats->is_object()) return;
  for (auto d = formats->begin(); d != formats->end(); ++d) {
    if (!d->is_object()) continue;
    // Keys are read as hexadecimal, with or without 0x: "58" gives 88.
    const uint8_t address = uint8_t(std::strtoul(d.key().c_str(), nullptr, 16));
    for (auto r = d->begin(); r != d->end(); ++r) {
      if (!r->is_object()) continue;
      Format f;
      f.format = r->value("format", "");
      f.unit = r->value("unit", "");
      f.voutMode = uint8_t(std::strtoul(r->value("voutMode", "0").c_str(), nullptr, 16));
      formats_[{address, r.key()}] = f;
    }
  }
}

std::string EngineeringUnits::Text(uint8_t address, const std::string& reg, uint64_t word) const {
  auto it = formats_.find({address, reg});
  // A word wider than 16 bits gets no text, because the casts below would drop its high bits.
  if (it == formats_.end() || word > 0xFFFF) return "";
  const Format& f = it->second;
  double v;
  if (f.format == "LINEAR11") v = sim::pmbus::Linear11(uint16_t(word));
  else if (f.format == "VOUT_MODE" || f.format == "VOUT_MODE_SIGNED") v = sim::pmbus::VoutLinear(uint16_t(word), f.voutMode, f.format == "VOUT_MODE_SIGNED");
  else return "";
  return Decimal(v) + (f.unit.empty() ? "" : " " + f.unit);
}

}  // namespace peisim
