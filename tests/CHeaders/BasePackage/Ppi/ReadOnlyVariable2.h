/* Stand-in at the path of the base package's variable PPI header: a shipped header at this path
   would shadow it (or be shadowed). Only for the header test. */
#ifndef STANDIN_READ_ONLY_VARIABLE2_H_
#define STANDIN_READ_ONLY_VARIABLE2_H_
extern EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid;
#endif
