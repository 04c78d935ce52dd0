// VrConfigPei as the host build provides it: entry point and the functions and data the board
// and the trace name.
#include "HostBackend/HostMachine.h"
#include "VrConfigPei/RailVoltage.h"
#include "VrConfigPei/SetupProgramming.h"
#include "VrConfigPei/VrConfigPei.h"
#include "VrConfigPei/VrOverride.h"

namespace sim {

HostModule VrConfigPeiHostModule() {
  return {"VrConfigPei",
          reinterpret_cast<const void*>(&VrConfigPeiEntryPoint),
          {
              {reinterpret_cast<const void*>(&VrOnSmbusHostReady), "VrOnSmbusHostReady"},
              {reinterpret_cast<const void*>(&VrOnEndOfPei), "VrOnEndOfPei"},
              {reinterpret_cast<const void*>(&SetRailVoltage), "SetRailVoltage"},
              {reinterpret_cast<const void*>(&ConfigureVrsFromSetup), "ConfigureVrsFromSetup"},
              {reinterpret_cast<const void*>(&ApplyVrOverrideTable), "ApplyVrOverrideTable"},
              {&mVrVoltagePpiDescriptor, "mVrVoltagePpiDescriptor"},
              {&mVrNotifyList, "mVrNotifyList"},
              {&mVrOverrideTable, "mVrOverrideTable"},
              {&mVrSlaveAddresses, "mVrSlaveAddresses"},
          }};
}

}  // namespace sim
