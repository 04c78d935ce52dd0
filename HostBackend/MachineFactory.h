// Makes a machine by backend name: "host" (the module sources built for this computer) or
// "image" (the IA32 TE images in the emulator, where built).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Machine.h"

namespace sim {

std::unique_ptr<Machine> MakeMachine(const std::string& backend);
// The backends this build has, host first.
std::vector<std::string> AvailableBackends();

}  // namespace sim
