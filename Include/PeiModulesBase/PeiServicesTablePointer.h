/* GetPeiServicesTablePointer: the PEI services pointer, for module code that is handed none (the
   transfer functions of SMBUS_HOST_PPI). On IA32 the PEI Foundation keeps it in the four bytes
   below the base of the interrupt descriptor table, as the UEFI PI standard lays down; the host
   build asks the simulated board. A platform build has its own library of this name. C11 and C++. */
#pragma once

#include "PeiModulesBase/PeiServices.h"

#if defined(MDE_CPU_IA32) || defined(__i386__)

static inline CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID) {
  struct {
    UINT16 Limit;
    UINT32 Base;
  } __attribute__((packed)) Idtr;
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return *(CONST EFI_PEI_SERVICES ***)(UINTN)(Idtr.Base - sizeof(UINTN));
}

#else

#ifdef __cplusplus
extern "C" {
#endif
CONST EFI_PEI_SERVICES **HostGetPeiServicesTablePointer(VOID);
#ifdef __cplusplus
}
#endif
static inline CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID) { return HostGetPeiServicesTablePointer(); }

#endif
