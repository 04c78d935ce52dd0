#include "SetupRecord.h"

#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"

namespace sim {

const std::vector<SetupField>& SetupFields() {
#define SETUP_FIELD_ENTRY(name, offset, width) {#name, offset, width},
  static const std::vector<SetupField> fields = {SETUP_DATA_FIELDS(SETUP_FIELD_ENTRY)};
#undef SETUP_FIELD_ENTRY
  return fields;
}

const SetupField* FindSetupField(const std::string& name) {
  for (const auto& f : SetupFields())
    if (name == f.name) return &f;
  return nullptr;
}

bool SetupRecord::Set(const std::string& field, uint32_t value) {
  const SetupField* f = FindSetupField(field);
  if (!f || f->offset + f->width > bytes_.size()) return false;
  // Four-byte fields skip this test, since shifting a uint32_t by 32 is undefined. For one byte,
  // 0x100 >> 8 leaves 1 and is refused.
  if (f->width < 4 && value >> (8 * f->width)) return false;
  for (unsigned i = 0; i < f->width; i++) bytes_[f->offset + i] = uint8_t(value >> (8 * i));
  return true;
}

std::optional<uint32_t> SetupRecord::Get(const std::string& field) const {
  const SetupField* f = FindSetupField(field);
  if (!f || f->offset + f->width > bytes_.size()) return std::nullopt;
  uint32_t v = 0;
  for (unsigned i = 0; i < f->width; i++) v |= uint32_t(bytes_[f->offset + i]) << (8 * i);
  return v;
}

}  // namespace sim
