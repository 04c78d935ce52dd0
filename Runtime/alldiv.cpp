// __alldiv: the signed 64-bit quotient the compiler calls on IA32.
#include "RuntimeRoutine.h"

INT64_ROUTINE int64_t RuntimeEntry(int64_t Dividend, int64_t Divisor) __asm__("__alldiv");

int64_t RuntimeEntry(int64_t Dividend, int64_t Divisor) {
  int64_t Rest;
  return PeiRuntimeSignedDivMod(Dividend, Divisor, &Rest);
}
