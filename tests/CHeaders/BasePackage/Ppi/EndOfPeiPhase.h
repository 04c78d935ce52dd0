/* Stand-in at the path of the base package's End-of-PEI PPI header: a shipped header at this path
   would shadow it (or be shadowed). Only for the header test. */
#ifndef STANDIN_END_OF_PEI_PHASE_H_
#define STANDIN_END_OF_PEI_PHASE_H_
extern EFI_GUID gEfiEndOfPeiSignalPpiGuid;
#endif
