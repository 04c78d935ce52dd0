// __allmul: the 64-bit multiply the compiler calls on IA32 (low 64 bits, signed and unsigned
// alike).
#include "Int64Arith.h"
#include "RuntimeRoutine.h"

INT64_ROUTINE uint64_t RuntimeEntry(uint64_t A, uint64_t B) __asm__("__allmul");

uint64_t RuntimeEntry(uint64_t A, uint64_t B) { return pei_runtime::Mul64(A, B); }
