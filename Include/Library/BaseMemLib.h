// Small memory helpers for module code. Plain loops: the image build has no C library, and the
// compiler may turn them into calls of the image's own runtime routines.
#pragma once

#include "PeiModulesBase/BaseTypes.h"

// A 32-bit word that may hold any object's bytes (stores through it alias whatever lies there).
typedef UINT32 __attribute__((__may_alias__)) MEM_WORD32;

// Zeroes by 32-bit stores (IA32 takes them at any alignment), the last 0-3 bytes one at a time:
// a setup record is zeroed in a quarter of the stores. The zero is held in a register, so that
// each word is a plain store and not the shorter read-modify-write "and [m], 0" that -Oz picks.
static inline VOID ZeroMem(VOID *Buffer, UINTN Length) {
  MEM_WORD32 *Words = (MEM_WORD32 *)Buffer;
  UINT32 Zero = 0;
  UINTN Index;
  __asm__("" : "+r"(Zero));
  for (Index = 0; Index < Length / 4; Index++) {
    Words[Index] = Zero;
  }
  for (Index *= 4; Index < Length; Index++) {
    ((UINT8 *)Buffer)[Index] = (UINT8)Zero;
  }
}

static inline BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
