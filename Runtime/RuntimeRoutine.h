// Shared by the runtime routines of the IA32 images.
//
// Each routine is its own object in the runtime library, so an image links only the routines it
// calls. Their sections are named .text$zz: the linker sorts them after the module's own code
// (plain .text) and the end-of-code marker (.text$y), outside the code range that the image's
// port-I/O site table records. All are built with -fno-builtin, so the compiler never turns their
// loops back into calls of themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RUNTIME_ROUTINE extern "C" __attribute__((section(".text$zz")))

// The 64-bit helpers: both operands on the stack (a.lo, a.hi, b.lo, b.hi), result in EDX:EAX, the
// callee removes the 16 argument bytes and preserves EBX, ESI, EDI and EBP. That is stdcall
// without a decorated name, hence the explicit symbol names given with each definition.
#define INT64_ROUTINE extern "C" __attribute__((stdcall, section(".text$zz")))

// The divide cores behind the quotient and remainder entries (one copy each per image).
RUNTIME_ROUTINE uint64_t PeiRuntimeUnsignedDivMod(uint64_t Dividend, uint64_t Divisor, uint64_t *Remainder);
RUNTIME_ROUTINE int64_t PeiRuntimeSignedDivMod(int64_t Dividend, int64_t Divisor, int64_t *Remainder);
