// The End-of-PEI signal PPI of the UEFI PI standard.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
