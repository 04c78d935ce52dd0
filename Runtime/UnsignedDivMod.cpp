// The unsigned 64-bit divide core behind __aulldiv, __aullrem and the signed core.
#include "Int64Arith.h"
#include "RuntimeRoutine.h"

uint64_t PeiRuntimeUnsignedDivMod(uint64_t Dividend, uint64_t Divisor, uint64_t *Remainder) {
  return pei_runtime::UDivMod64(Dividend, Divisor, Remainder);
}
