// The out-parameter of LocatePpi for a module's const-qualified PPI pointer: the modules never write
// through a located PPI, and this is the one place where its constness is cast away for the call.
#pragma once

#include "PeiModulesBase/BaseTypes.h"

template <class T>
static inline VOID **PpiOut(const T **Ppi) {
  return reinterpret_cast<VOID **>(const_cast<T **>(Ppi));
}
