// The GUIDs and the variable name as module code uses them: C++ constants, placed in the image's
// read-only data. Module code has no writable globals, so it does not use the gXxxGuid names the
// public headers declare for callers; the values are those headers' initializer macros.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Ppi/ClockGen.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

inline constexpr EFI_GUID kSmbusHostPpiGuid = SMBUS_HOST_PPI_GUID;
inline constexpr EFI_GUID kEfiPeiReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
inline constexpr EFI_GUID kEfiEndOfPeiSignalPpiGuid = EFI_END_OF_PEI_SIGNAL_PPI_GUID;
inline constexpr EFI_GUID kVrVoltagePpiGuid = VR_VOLTAGE_PPI_GUID;
inline constexpr EFI_GUID kClockGenPpiGuid = CLOCK_GEN_PPI_GUID;
inline constexpr EFI_GUID kSetupVariableGuid = SETUP_VARIABLE_GUID;
inline constexpr EFI_GUID kClockStateHobGuid = CLOCK_STATE_HOB_GUID;

inline constexpr CHAR16 kSetupVariableName[] = SETUP_VARIABLE_NAME;
