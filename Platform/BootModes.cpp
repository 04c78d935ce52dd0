/*
 * Translates boot modes between value and name by linear search over one constant table, which
 * also supplies the printable list of names.
 */
#include "BootModes.h"

#include "PeiModulesBase/PeiServices.h"

namespace sim {

namespace {

struct BootMode {
  const char* name;
  uint32_t value;
};

// `#mode` takes the argument's spelling before macro expansion, so the text stays the identifier
// even if the mode is itself a macro.
#define NAMED(mode) {#mode, mode}
constexpr BootMode kBootModes[] = {
    NAMED(BOOT_WITH_FULL_CONFIGURATION),
    NAMED(BOOT_WITH_MINIMAL_CONFIGURATION),
    NAMED(BOOT_ASSUMING_NO_CONFIGURATION_CHANGES),
    NAMED(BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS),
    NAMED(BOOT_WITH_DEFAULT_SETTINGS),
    NAMED(BOOT_ON_S4_RESUME),
    NAMED(BOOT_ON_S5_RESUME),
    NAMED(BOOT_WITH_MFG_MODE_SETTINGS),
    NAMED(BOOT_ON_S2_RESUME),
    NAMED(BOOT_ON_S3_RESUME),
    NAMED(BOOT_ON_FLASH_UPDATE),
    NAMED(BOOT_IN_RECOVERY_MODE),
};
#undef NAMED

}  // namespace

const char* BootModeName(uint32_t mode) {
  for (const BootMode& b : kBootModes)
    if (b.value == mode) return b.name;
  return nullptr;
}

std::optional<uint32_t> BootModeByName(const std::string& name) {
  // Compares whole text, case included; a near match gives nullopt.
  for (const BootMode& b : kBootModes)
    if (name == b.name) return b.value;
  return std::nullopt;
}

std::string BootModeNames() {
  std::string names;
  // The separator goes before every name but the first, so none trails.
  for (const BootMode& b : kBootModes) names += (names.empty() ? "" : ", ") + std::string(b.name);
  return names;
}

}  // namespace sim
