// The firmware files of the shipped modules: the file names (GUIDs) integrators refer to them by,
// from the modules' table (cmake/PeiModules.cmake).
#pragma once

#include <string>

#include "PeiModules.h"

namespace fv {

// The file GUID of a module by name, or nullptr.
inline const char* ModuleFileGuid(const std::string& module) {
  const pei::ModuleInfo* m = pei::FindModule(module.c_str());
  return m ? m->fileGuid : nullptr;
}

}  // namespace fv
