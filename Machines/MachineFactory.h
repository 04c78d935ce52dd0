// Makes a machine by backend name: "host" (the module sources built for this computer), "image"
// (the IA32 TE images in the emulator, where built) or "volume" (the same images as the firmware
// volume holds them, rebased to run in place there, where the build makes the volume).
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
