/*
 * Finds the traced entry-point name in the module table, else builds it.
 */
#include "Machine.h"

#include "PeiModules.h"

namespace sim {

std::string EntryPointName(const std::string& module) {
  if (const pei::ModuleInfo* m = pei::FindModule(module.c_str())) return m->entryPoint;
  return module + "EntryPoint";
}

}  // namespace sim
