// __aulldiv: the unsigned 64-bit quotient the compiler calls on IA32.
#include "RuntimeRoutine.h"

INT64_ROUTINE uint64_t RuntimeEntry(uint64_t Dividend, uint64_t Divisor) __asm__("__aulldiv");

uint64_t RuntimeEntry(uint64_t Dividend, uint64_t Divisor) {
  uint64_t Rest;
  return PeiRuntimeUnsignedDivMod(Dividend, Divisor, &Rest);
}
