// The PMBus data formats a regulator's words are read in: LINEAR11 (a 5-bit exponent and an
// 11-bit mantissa, both two's complement, in one word) and the output-voltage format that VOUT_MODE
// selects (its linear mode: the word times 2 to the exponent in VOUT_MODE's bits 4-0). The
// modules write raw words and apply none of them; a scenario that knows its regulators' formats
// declares them, and the tools then show the words in engineering units.
#pragma once

#include <cmath>
#include <cstdint>

namespace sim::pmbus {

constexpr uint8_t kVoutModeMask = 0xE0;  // bits 7-5: the mode; 0 is the linear mode
constexpr bool IsLinearVoutMode(uint8_t voutMode) { return (voutMode & kVoutModeMask) == 0; }
// Bits 4-0 of VOUT_MODE, two's complement: -16 to 15.
constexpr int VoutModeExponent(uint8_t voutMode) { return int(voutMode & 0x1F) - ((voutMode & 0x10) ? 32 : 0); }

inline double Linear11(uint16_t word) {
  const int exponent = int(word >> 11) - ((word & 0x8000) ? 32 : 0);
  const int mantissa = int(word & 0x7FF) - ((word & 0x400) ? 0x800 : 0);
  return std::ldexp(double(mantissa), exponent);
}

// An output-voltage word in VOUT_MODE's linear mode; `twosComplement` for an offset
// (VOUT_CAL_OFFSET), which may be below 0.
inline double VoutLinear(uint16_t word, uint8_t voutMode, bool twosComplement) {
  const int value = twosComplement && (word & 0x8000) ? int(word) - 0x10000 : int(word);
  return std::ldexp(double(value), VoutModeExponent(voutMode));
}

}  // namespace sim::pmbus
