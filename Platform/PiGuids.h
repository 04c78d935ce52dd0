// The GUIDs of the PI and module headers (Include/) in the board's form: the 16 bytes as they lie
// in memory. The values come from the headers only; nothing here restates them.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Ppi/ClockGen.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "PeiModulesBase/Smbus2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"
#include "Trace.h"

namespace sim {

// A GUID's bytes in memory order (Data1-Data3 little-endian, then Data4).
constexpr GuidBytes BytesOf(const EFI_GUID& g) {
  GuidBytes b{};
  for (int i = 0; i < 4; i++) b[i] = uint8_t(g.Data1 >> (8 * i));
  b[4] = uint8_t(g.Data2);
  b[5] = uint8_t(g.Data2 >> 8);
  b[6] = uint8_t(g.Data3);
  b[7] = uint8_t(g.Data3 >> 8);
  for (int i = 0; i < 8; i++) b[8 + i] = g.Data4[i];
  return b;
}

namespace guid {
inline const GuidBytes kSmbusHostPpi = BytesOf(gSmbusHostPpiGuid);
inline const GuidBytes kSmbus2Ppi = BytesOf(gEfiPeiSmbus2PpiGuid);
inline const GuidBytes kReadOnlyVariable2Ppi = BytesOf(gEfiPeiReadOnlyVariable2PpiGuid);
inline const GuidBytes kEndOfPeiSignalPpi = BytesOf(gEfiEndOfPeiSignalPpiGuid);
inline const GuidBytes kVrVoltagePpi = BytesOf(gVrVoltagePpiGuid);
inline const GuidBytes kClockGenPpi = BytesOf(gClockGenPpiGuid);
inline const GuidBytes kSetupVariable = BytesOf(gSetupVariableGuid);
inline const GuidBytes kClockStateHob = BytesOf(gClockStateHobGuid);
}  // namespace guid

}  // namespace sim
