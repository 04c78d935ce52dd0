// The firmware files of the two modules: the file names (GUIDs) integrators refer to them by.
// Generated once for these modules and fixed from then on; a new module gets a new GUID, and a
// module's GUID never changes, because platform builds and dispatch-order lists name files by it.
#pragma once

#include <string>

namespace fv {

struct ModuleFile {
  const char* module;  // also the user-interface name in the file
  const char* guid;
};

constexpr ModuleFile kModuleFiles[] = {
    {"VrConfigPei", "3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60"},
    {"ClockGenPei", "D284A753-9272-4D8B-97A9-65629B0FEF0E"},
};

// The file GUID of a module by name, or nullptr.
inline const char* ModuleFileGuid(const std::string& module) {
  for (const ModuleFile& f : kModuleFiles)
    if (module == f.module) return f.guid;
  return nullptr;
}

}  // namespace fv
