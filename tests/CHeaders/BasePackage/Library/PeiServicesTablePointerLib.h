/* Stand-in for the base package's PEI services table pointer library class. Only for the header
   test. */
#ifndef STANDIN_PEI_SERVICES_TABLE_POINTER_LIB_H_
#define STANDIN_PEI_SERVICES_TABLE_POINTER_LIB_H_

CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesTablePointer(VOID);

#endif
