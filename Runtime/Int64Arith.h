// 64-bit divide, remainder and multiply built from 32-bit operations, for the IA32 runtime
// routines (and their host unit test). Nothing here may use a 64-bit '/' or '%': on IA32 the compiler would
// turn it into a call of the very routine being defined.
#pragma once

#include <stdint.h>

namespace pei_runtime {

// Divides a 64-bit value by a 32-bit divisor in two steps of 64/32 division (high word, then the
// remainder with the low word). Divisor must be nonzero.
static inline uint64_t DivMod64By32(uint64_t Dividend, uint32_t Divisor, uint32_t *Remainder) {
  uint32_t High = (uint32_t)(Dividend >> 32);
  uint32_t Low = (uint32_t)Dividend;
  uint32_t QuotientHigh = High / Divisor;
  uint32_t Rest = High % Divisor;
  uint32_t QuotientLow;
#if defined(MDE_CPU_IA32)
  // Rest < Divisor, so the quotient of Rest:Low fits 32 bits and divl cannot fault.
  __asm__("divl %4" : "=a"(QuotientLow), "=d"(Rest) : "a"(Low), "d"(Rest), "rm"(Divisor));
#else
  uint64_t Partial = ((uint64_t)Rest << 32) | Low;
  QuotientLow = (uint32_t)(Partial / Divisor);
  Rest = (uint32_t)(Partial % Divisor);
#endif
  *Remainder = Rest;
  return ((uint64_t)QuotientHigh << 32) | QuotientLow;
}

// Unsigned 64-bit divide with remainder. A zero divisor gives quotient all ones and remainder
// the dividend (the restoring loop's natural result) instead of a fault.
static inline uint64_t UDivMod64(uint64_t Dividend, uint64_t Divisor, uint64_t *Remainder) {
  if ((Divisor >> 32) == 0 && (uint32_t)Divisor != 0) {
    uint32_t Rest;
    uint64_t Quotient = DivMod64By32(Dividend, (uint32_t)Divisor, &Rest);
    *Remainder = Rest;
    return Quotient;
  }
  // Divisor needs more than 32 bits (or is zero): restoring shift-and-subtract, one quotient bit
  // a step. The dividend leaves at the top while the quotient enters at the bottom, so no step
  // needs a variable 64-bit shift (which IA32 code spells out at length).
  uint64_t Quotient = Dividend;
  uint64_t Rest = 0;
  for (int Step = 0; Step < 64; Step++) {
    uint64_t Carry = Rest >> 63;
    Rest = (Rest << 1) | (Quotient >> 63);
    Quotient <<= 1;
    if (Carry != 0 || Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

static inline uint64_t Negate64(uint64_t Value) { return ~Value + 1; }

// Low 64 bits of the product from three 32x32 multiplies (the high-by-high product only
// affects bits above 63).
static inline uint64_t Mul64(uint64_t A, uint64_t B) {
  uint32_t ALow = (uint32_t)A;
  uint32_t BLow = (uint32_t)B;
  uint32_t Cross = ALow * (uint32_t)(B >> 32) + (uint32_t)(A >> 32) * BLow;
  return (uint64_t)ALow * BLow + ((uint64_t)Cross << 32);
}

}  // namespace pei_runtime
