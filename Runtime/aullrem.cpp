// __aullrem: the unsigned 64-bit remainder the compiler calls on IA32.
#include "RuntimeRoutine.h"

INT64_ROUTINE uint64_t RuntimeEntry(uint64_t Dividend, uint64_t Divisor) __asm__("__aullrem");

uint64_t RuntimeEntry(uint64_t Dividend, uint64_t Divisor) {
  uint64_t Rest;
  PeiRuntimeUnsignedDivMod(Dividend, Divisor, &Rest);
  return Rest;
}
