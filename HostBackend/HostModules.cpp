// The modules linked into the host build.
#include "HostMachine.h"

namespace sim {

HostModule VrConfigPeiHostModule();
HostModule ClockGenPeiHostModule();

const std::vector<HostModule>& HostModules() {
  static const std::vector<HostModule> modules = {
      VrConfigPeiHostModule(),
      ClockGenPeiHostModule(),
  };
  return modules;
}

}  // namespace sim
