// VrConfigPei as the host build provides it: entry point and the functions and data the board
// and the trace name.
#include "HostBackend/HostMachine.h"
#include "VrConfigPei/RailVoltage.h"

namespace sim {

HostModule VrConfigPeiHostModule() {
  return {"VrConfigPei",
          nullptr,
          {
              {reinterpret_cast<const void*>(&SetRailVoltage), "SetRailVoltage"},
              {&mVrVoltagePpiDescriptor, "mVrVoltagePpiDescriptor"},
          }};
}

}  // namespace sim
