// IoDelay: waits the bus time of 2 x Count writes of 0xFF to the delay port 0xEB.
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#define IO_DELAY_PORT 0xEB
#define IO_DELAY_VALUE 0xFF

// Count must be at least 1.
extern "C" VOID IoDelay(UINT32 Count);
