// The modules linked into the host build.
#include "HostMachine.h"

namespace sim {

HostModule VrConfigPeiHostModule();
#if defined(HAVE_CLOCKGENPEI)
HostModule ClockGenPeiHostModule();
#endif

const std::vector<HostModule>& HostModules() {
  static const std::vector<HostModule> modules = {
      VrConfigPeiHostModule(),
#if defined(HAVE_CLOCKGENPEI)
      ClockGenPeiHostModule(),
#endif
  };
  return modules;
}

}  // namespace sim
