/*
 * Turns a backend name into a new machine; a name this build cannot serve gives null, so a caller
 * has to test the result before booting it.
 */
#include "MachineFactory.h"

#include "HostBackend/HostMachine.h"
#if defined(HAVE_IMAGE_BACKEND)
#include "Emulator/ImageFiles.h"
#include "Emulator/ImageMachine.h"
#endif

namespace sim {

std::unique_ptr<Machine> MakeMachine(const std::string& backend) {
  if (backend == "host") return std::make_unique<HostMachine>();
#if defined(HAVE_IMAGE_BACKEND)
  if (backend == "image") return std::make_unique<emu::ImageMachine>();
  if (backend == "volume") {
    const std::optional<emu::VolumeFiles> volume = emu::BuiltVolume();
    // The volume can be absent even where the image backend is compiled in. AvailableBackends
    // makes the same test before it lists the name.
    if (!volume) return nullptr;
    auto machine = std::make_unique<emu::ImageMachine>();
    machine->UseVolume(volume->volume, volume->base);
    return machine;
  }
#endif
  return nullptr;
}

std::vector<std::string> AvailableBackends() {
#if defined(HAVE_IMAGE_BACKEND)
  if (emu::BuiltVolume()) return {"host", "image", "volume"};
  return {"host", "image"};
#else
  return {"host"};
#endif
}

}  // namespace sim
