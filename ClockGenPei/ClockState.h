// Where the clock module takes its policy from and leaves its results: the CLOCK_STATE_HOB and
// three bytes of the upper CMOS bank.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"

#define CMOS_SPREAD_POLICY 0xC0     // CLOCK_CONTROL_ID: obey SpreadEnable; else force spread on
#define CMOS_CLOCK2_POLICY 0xC2     // bit 5 clear: clock 2 stays nominal
#define CMOS_CLOCK2_ALLOWED 0x20
#define CMOS_CHIP_FLAGS 0xCA        // bit 3: the clock generator answered
#define CMOS_CHIP_PRESENT 0x08

extern "C" {
EFI_STATUS GetNextGuidHob(VOID **HobPointer);
// The first CLOCK_STATE_HOB of the HOB list, or null when there is none.
CLOCK_STATE_HOB *FindClockStateHob(const EFI_PEI_SERVICES **PeiServices);
UINT8 CmosRead(UINT8 Index);
UINT8 CmosReadUpper(UINT8 Index);
VOID CmosWriteChipFlags(UINT8 Value);
}
