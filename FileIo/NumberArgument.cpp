/*
 * Turns command-line text into a bounded number or duration, or into a message giving the option,
 * the text and the range. Both parsers share one strict digit reader that rejects overflow, and
 * both assign the caller's output after the last check, so a refused argument leaves the old value
 * in place.
 */
#include "NumberArgument.h"

#include <cstdio>

namespace fileio {

namespace {

std::string Shown(uint64_t v, bool hex) {
  char text[24];
  std::snprintf(text, sizeof text, hex ? "0x%llX" : "%llu", (unsigned long long)v);
  return text;
}

// Digits in `base`, at least one, no overflow.
bool Digits(const std::string& text, size_t from, unsigned base, uint64_t& out) {
  if (from >= text.size()) return false;
  out = 0;
  for (size_t i = from; i < text.size(); i++) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    // Tested before multiplying, since a wrapped value would look like a small valid number: with
    // out at 1844674407370955161 in base 10, d = 5 still fits and d = 6 is refused.
    if (out > (UINT64_MAX - d) / base) return false;
    out = out * base + d;
  }
  return true;
}

}  // namespace

bool ParseNumberArgument(const NumberArgument& spec, const std::string& text, uint64_t& out, std::string& error) {
  // A bare "0x" fails the size test, is read as decimal and is refused at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t v = 0;
  if (!Digits(text, hex ? 2 : 0, hex ? 16 : 10, v) || v < spec.min || v > spec.max) {
    error = std::string(spec.option) + ": \"" + text + "\" is not " + spec.what + " from " + Shown(spec.min, spec.hex) + " to " +
            Shown(spec.max, spec.hex);
    return false;
  }
  out = v;
  return true;
}

bool ParseSecondsArgument(const char* option, const std::string& text, double min, double max, double& out, std::string& error) {
  const size_t dot = text.find('.');
  uint64_t whole = 0, fraction = 0;
  const std::string wholeText = text.substr(0, dot), fractionText = dot == std::string::npos ? "" : text.substr(dot + 1);
  // At most nine digits a side keeps both values exact in a double; "2." and ".5" are refused
  // because each side needs a digit.
  bool ok = wholeText.size() <= 9 && Digits(wholeText, 0, 10, whole) &&
            (dot == std::string::npos || (fractionText.size() <= 9 && Digits(fractionText, 0, 10, fraction)));
  double v = 0;
  if (ok) {
    // The scale comes from the digit count, so leading zeros count: "1.05" gives 1 + 5 / 100.
    double scale = 1;
    for (size_t i = 0; i < fractionText.size(); i++) scale *= 10;
    v = double(whole) + double(fraction) / scale;
    ok = v >= min && v <= max;
  }
  if (!ok) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", min, max);
    error = std::string(option) + ": \"" + text + "\" is not a number of seconds from " + range;
    return false;
  }
  out = v;
  return true;
}

}  // namespace fileio
