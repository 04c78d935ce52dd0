// The variable store behind EFI_PEI_READ_ONLY_VARIABLE2_PPI: variables by UTF-16 name and vendor
// GUID, with the GetVariable size rules.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../Trace.h"

namespace sim {

struct StoredVariable {
  uint32_t attributes = 0x7;  // non-volatile, boot-service and runtime access
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  void Set(const std::u16string& name, const GuidBytes& guid, std::vector<uint8_t> data, uint32_t attributes = 0x7);
  void Remove(const std::u16string& name, const GuidBytes& guid);
  const StoredVariable* Find(const std::u16string& name, const GuidBytes& guid) const;
  bool Empty() const { return vars_.empty(); }

 private:
  std::map<std::pair<std::u16string, GuidBytes>, StoredVariable> vars_;
};

}  // namespace sim
