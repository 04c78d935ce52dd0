// The signed 64-bit divide core behind __alldiv and __allrem: truncates toward zero, the
// remainder takes the sign of the dividend.
#include "Int64Arith.h"
#include "RuntimeRoutine.h"

int64_t PeiRuntimeSignedDivMod(int64_t Dividend, int64_t Divisor, int64_t *Remainder) {
  bool NegativeDividend = Dividend < 0;
  bool NegativeDivisor = Divisor < 0;
  uint64_t Magnitude;
  uint64_t Quotient = PeiRuntimeUnsignedDivMod(
      NegativeDividend ? pei_runtime::Negate64((uint64_t)Dividend) : (uint64_t)Dividend,
      NegativeDivisor ? pei_runtime::Negate64((uint64_t)Divisor) : (uint64_t)Divisor, &Magnitude);
  *Remainder = (int64_t)(NegativeDividend ? pei_runtime::Negate64(Magnitude) : Magnitude);
  return (int64_t)(NegativeDividend != NegativeDivisor ? pei_runtime::Negate64(Quotient) : Quotient);
}
