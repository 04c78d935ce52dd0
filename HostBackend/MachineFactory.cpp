/*
 * Turns a backend name into a new machine, or null for a name this build lacks; the same build
 * switch governs both functions, keeping list and factory in step.
 */
#include "MachineFactory.h"

#include "HostMachine.h"
#if defined(HAVE_IMAGE_BACKEND)
#include "Emulator/ImageMachine.h"
#endif

namespace sim {

std::unique_ptr<Machine> MakeMachine(const std::string& backend) {
  if (backend == "host") return std::make_unique<HostMachine>();
#if defined(HAVE_IMAGE_BACKEND)
  if (backend == "image") return std::make_unique<emu::ImageMachine>();
#endif
  return nullptr;
}

std::vector<std::string> AvailableBackends() {
#if defined(HAVE_IMAGE_BACKEND)
  return {"host", "image"};
#else
  return {"host"};
#endif
}

}  // namespace sim
