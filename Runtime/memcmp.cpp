// memcmp: byte-wise comparison, negative, zero or positive as the first differing byte orders.
#include "RuntimeRoutine.h"

RUNTIME_ROUTINE int memcmp(const void *Left, const void *Right, size_t Length) {
  const unsigned char *A = (const unsigned char *)Left;
  const unsigned char *B = (const unsigned char *)Right;
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}
