// EFI_PEI_READ_ONLY_VARIABLE2_PPI of the UEFI PI standard (GetVariable is all we call).
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#define EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID \
  { 0x2AB86EF5, 0xECB5, 0x4134, { 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4 } }

typedef struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);

struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  VOID *NextVariableName;
};
STATIC_ASSERT(OFFSET_OF(EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable) == 0, "GetVariable first");
STATIC_ASSERT(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 2 * sizeof(VOID *), "variable PPI: two words");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid;
#ifdef __cplusplus
}
#endif
