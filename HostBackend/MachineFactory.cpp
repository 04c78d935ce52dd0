#include "MachineFactory.h"

#include "HostMachine.h"

namespace sim {

std::unique_ptr<Machine> MakeMachine(const std::string& backend) {
  if (backend == "host") return std::make_unique<HostMachine>();
  return nullptr;
}

std::vector<std::string> AvailableBackends() { return {"host"}; }

}  // namespace sim
