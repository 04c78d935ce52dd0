// ClockGenPei as the host build provides it: entry point and the functions and data the board
// and the trace name.
#include "ClockGenPei/ClockGenPei.h"
#include "ClockGenPei/ClockGenerator.h"
#include "ClockGenPei/ClockState.h"
#include "HostBackend/HostMachine.h"

namespace sim {

// Load copies this table into a map from name to address, and SymbolAt searches it the other way,
// so each string must be spelled as its users look it up. A function or object left out has no
// name in either direction. Functions need the cast because a function pointer does not convert to
// const void* by itself; the data entries do, the notify lists as pointers to their first element.
HostModule ClockGenPeiHostModule() {
  return {"ClockGenPei",
          reinterpret_cast<const void*>(&ClockGenPeiEntryPoint),
          {
              {reinterpret_cast<const void*>(&ClockOnSmbusHostReady), "ClockOnSmbusHostReady"},
              {reinterpret_cast<const void*>(&ClockOnEndOfPei), "ClockOnEndOfPei"},
              {reinterpret_cast<const void*>(&ProgramClockFrequencies), "ProgramClockFrequencies"},
              {reinterpret_cast<const void*>(&ProgramSpreadSpectrum), "ProgramSpreadSpectrum"},
              {reinterpret_cast<const void*>(&DetectClockGenerator), "DetectClockGenerator"},
              {reinterpret_cast<const void*>(&FrequencyFromDivider), "FrequencyFromDivider"},
              {reinterpret_cast<const void*>(&DividerFromFrequency), "DividerFromFrequency"},
              {&mClockGenPpiDescriptor, "mClockGenPpiDescriptor"},
              {&mClockGenPpi, "mClockGenPpi"},
              {mClockSmbusHostNotifyList, "mClockSmbusHostNotifyList"},
              {mClockEndOfPeiNotifyList, "mClockEndOfPeiNotifyList"},
          }};
}

}  // namespace sim
