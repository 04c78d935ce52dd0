// Text that came from an input (a scenario, a trace, a firmware image), made safe to show on one
// line of a terminal or a message: every control character (C0, DEL and the C1 range, whose CSI
// starts terminal escapes), every byte that is no part of valid UTF-8, and the characters that
// reorder text (bidirectional overrides and isolates) are written as \xNN or \u{NNNN}. Printable
// text, UTF-8 letters and symbols too, stays as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

inline std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&out](unsigned byte) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", byte & 0xFF);
    out += b;
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      i++;
      continue;
    }
    if (c < 0x80) {  // C0 controls and DEL
      hex(c);
      i++;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, each continuation byte 10xxxxxx, no
    // overlong form, no surrogate, nothing above U+10FFFF.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 0) : c >= 0xC2 ? 2 : 0;
    uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool valid = n != 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; k++) {
      const uint8_t b = uint8_t(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    if (valid) valid = !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!valid) {
      hex(c);
      i++;
      continue;
    }
    const bool reorders = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F;
    if (cp < 0xA0 || reorders || cp == 0x2028 || cp == 0x2029) {  // C1 controls, and line breaks of their own
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%04X}", unsigned(cp));
      out += b;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace sim
