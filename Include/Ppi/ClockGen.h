// CLOCK_GEN_PPI: programs the external clock generator from a caller's setup record.
#pragma once

// Built on the PI base definitions, which the includer provides first: the base package's PiPei.h
// in a platform build, PeiModulesBase/PiPei.h elsewhere.

#include "Guid/SetupVariable.h"

// Defines the interface a module looks up by GUID to program clock frequencies and spread
// spectrum, both through one service signature.
#define CLOCK_GEN_PPI_GUID \
  { 0x4A5D85C5, 0x4A8A, 0x43EF, { 0xB7, 0x84, 0x43, 0x84, 0xFD, 0xA8, 0x45, 0x7E } }

#define CLOCK_GEN_PPI_REVISION 0x00010000

typedef struct _CLOCK_GEN_PPI CLOCK_GEN_PPI;

// SetupData is not const, so an implementation may write to the caller's record.
typedef EFI_STATUS(EFIAPI *CLOCK_GEN_SERVICE)(const CLOCK_GEN_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                              SETUP_DATA *SetupData);

struct _CLOCK_GEN_PPI {
  UINT32 Revision;
  // Fills the header to 8 bytes, so the services start at +8 with either pointer size.
  UINT32 Reserved;
  CLOCK_GEN_SERVICE ProgramClockFrequencies;
  CLOCK_GEN_SERVICE ProgramSpreadSpectrum;
};
STATIC_ASSERT(OFFSET_OF(CLOCK_GEN_PPI, ProgramClockFrequencies) == 8, "first service at +8");
STATIC_ASSERT(OFFSET_OF(CLOCK_GEN_PPI, ProgramSpreadSpectrum) == 8 + sizeof(VOID *), "second service");
STATIC_ASSERT(sizeof(CLOCK_GEN_PPI) == 8 + 2 * sizeof(VOID *), "CLOCK_GEN_PPI size");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gClockGenPpiGuid;
#ifdef __cplusplus
}
#endif
