/* The GUID names the public headers declare, defined once for a program that uses them (a platform
   module in C, the simulated board, the tests). The values are the headers' initializer macros. */
#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Ppi/ClockGen.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "PeiModulesBase/Smbus2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

EFI_GUID gSmbusHostPpiGuid = SMBUS_HOST_PPI_GUID;
EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
EFI_GUID gEfiEndOfPeiSignalPpiGuid = EFI_END_OF_PEI_SIGNAL_PPI_GUID;
EFI_GUID gEfiPeiSmbus2PpiGuid = EFI_PEI_SMBUS2_PPI_GUID;
EFI_GUID gVrVoltagePpiGuid = VR_VOLTAGE_PPI_GUID;
EFI_GUID gClockGenPpiGuid = CLOCK_GEN_PPI_GUID;
EFI_GUID gSetupVariableGuid = SETUP_VARIABLE_GUID;
EFI_GUID gClockStateHobGuid = CLOCK_STATE_HOB_GUID;
