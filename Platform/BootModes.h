// The boot modes by name, from the PI header's definitions: scenarios may name a mode, and the
// account of a run shows the name of the mode a module read or set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// "BOOT_ON_S3_RESUME" for 0x11; nullptr for a mode the header does not name.
const char* BootModeName(uint32_t mode);
std::optional<uint32_t> BootModeByName(const std::string& name);
// Every name, in the order of their values, for messages.
std::string BootModeNames();

}  // namespace sim
