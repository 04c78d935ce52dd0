/*
 * Keeps variables in a map keyed by name and GUID together, so one name can exist under several
 * GUIDs.
 */
#include "VariableStore.h"

namespace sim {

void VariableStore::Set(const std::u16string& name, const GuidBytes& guid, std::vector<uint8_t> data, uint32_t attributes) {
  vars_[{name, guid}] = StoredVariable{attributes, std::move(data)};
}

void VariableStore::Remove(const std::u16string& name, const GuidBytes& guid) { vars_.erase({name, guid}); }

const StoredVariable* VariableStore::Find(const std::u16string& name, const GuidBytes& guid) const {
  auto it = vars_.find({name, guid});
  // The pointer refers into the map and dangles once that variable is removed.
  return it == vars_.end() ? nullptr : &it->second;
}

}  // namespace sim
