// The End-of-PEI signal PPI of the UEFI PI standard (the PPI itself carries nothing).
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#define EFI_END_OF_PEI_SIGNAL_PPI_GUID \
  { 0x605EA650, 0xC65C, 0x42E1, { 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6 } }

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gEfiEndOfPeiSignalPpiGuid;
#ifdef __cplusplus
}
#endif
