// The GUIDs the board and the modules use, by their names: scenarios may name a GUID instead of
// spelling it out, and the readable account of a run shows names instead of numbers.
#pragma once

#include <optional>
#include <string>

#include "Trace.h"

namespace sim {

// "SMBUS_HOST_PPI", "EFI_PEI_READ_ONLY_VARIABLE2_PPI", ...; "" when the GUID has no name here.
std::string GuidName(const GuidBytes& guid);
// A name from the list above or a GUID in registry format (braces optional).
std::optional<GuidBytes> GuidFromNameOrText(const std::string& text);
// Every name, for messages.
std::string KnownGuidNames();

}  // namespace sim
