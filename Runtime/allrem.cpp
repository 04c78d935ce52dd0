// __allrem: the signed 64-bit remainder the compiler calls on IA32.
#include "RuntimeRoutine.h"

INT64_ROUTINE int64_t RuntimeEntry(int64_t Dividend, int64_t Divisor) __asm__("__allrem");

int64_t RuntimeEntry(int64_t Dividend, int64_t Divisor) {
  int64_t Rest;
  PeiRuntimeSignedDivMod(Dividend, Divisor, &Rest);
  return Rest;
}
