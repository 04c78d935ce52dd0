// The modules linked into the host build.
#include "HostMachine.h"

namespace sim {

HostModule VrConfigPeiHostModule();
HostModule ClockGenPeiHostModule();
HostModule SmbusBridgePeiHostModule();

const std::vector<HostModule>& HostModules() {
  static const std::vector<HostModule> modules = {
      VrConfigPeiHostModule(),
      ClockGenPeiHostModule(),
      SmbusBridgePeiHostModule(),
  };
  return modules;
}

}  // namespace sim
