// The modules linked into the host build, with the functions the trace names.
#include "HostMachine.h"

#include "VrConfigPei/RailVoltage.h"

namespace sim {

const std::vector<HostModule>& HostModules() {
  static const std::vector<HostModule> modules = {
      {"VrConfigPei", nullptr, {{reinterpret_cast<const void*>(&SetRailVoltage), "SetRailVoltage"},
        {&mVrVoltagePpiDescriptor, "mVrVoltagePpiDescriptor"}}},
  };
  return modules;
}

}  // namespace sim
