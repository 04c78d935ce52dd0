// ClockGenPei's services, entry point, callbacks and constant module data.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "ClockGenerator.h"
#include "ClockState.h"
#include "Ppi/ClockGen.h"

// The distance is split into steps rounded up, and the last one is cut to the target: 10000 to
// 10060 takes three steps, 10025, 10050 and 10060.
#define CLOCK2_RAMP_STEP 25
// Caps the distance before it is split, so one call takes at most 200 / 25 = 8 steps however far
// away the target lies.
#define CLOCK2_RAMP_LIMIT 200
#define PLATFORM_RESET_REGISTER 0xFE001048   // memory-mapped; bit 20 cleared before a reset
#define PLATFORM_RESET_REGISTER_BIT 0x00100000
#define RESET_CONTROL_PORT 0xCF9
#define RESET_CONTROL_RESET 0x06

extern "C" {
EFI_STATUS EFIAPI ProgramClockFrequencies(const CLOCK_GEN_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                          SETUP_DATA *SetupData);
EFI_STATUS EFIAPI ProgramSpreadSpectrum(const CLOCK_GEN_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                        SETUP_DATA *SetupData);
EFI_STATUS EFIAPI ClockGenPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI ClockOnSmbusHostReady(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);
EFI_STATUS EFIAPI ClockOnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                  VOID *Ppi);
EFI_STATUS DetectClockGenerator(const EFI_PEI_SERVICES **PeiServices);
}

// These declarations give the constexpr objects external linkage; without them a namespace-scope
// constant in C++ would be private to ClockGenPei.cpp.
extern const CLOCK_GEN_PPI mClockGenPpi;
extern const EFI_PEI_PPI_DESCRIPTOR mClockGenPpiDescriptor;
extern const EFI_PEI_NOTIFY_DESCRIPTOR mClockSmbusHostNotifyList[1];
extern const EFI_PEI_NOTIFY_DESCRIPTOR mClockEndOfPeiNotifyList[1];

// What both passes over the clocks start with: the clock-state HOB, then the SMBus host. The
// host's locate error comes first; without the HOB there is no policy to program by, so nothing
// is touched and the answer is EFI_NOT_FOUND.
static inline __attribute__((always_inline)) EFI_STATUS ClockHostAndState(const EFI_PEI_SERVICES **PeiServices,
                                                                          const SMBUS_HOST_PPI **Host,
                                                                          CLOCK_STATE_HOB **Hob) {
  *Hob = FindClockStateHob(PeiServices);
  EFI_STATUS Status = ClockLocateHost(PeiServices, Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return *Hob == nullptr ? EFI_NOT_FOUND : Status;
}
