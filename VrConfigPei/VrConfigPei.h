// VrConfigPei's entry point, its notification callbacks and the constant module data they use.
#pragma once

#include "PeiModulesBase/PeiServices.h"

#define VR0_SLAVE_ADDRESS 0xC0
#define VR1_SLAVE_ADDRESS 0xC6
#define VR_REGULATOR_COUNT 2

extern "C" {
EFI_STATUS EFIAPI VrConfigPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI VrOnSmbusHostReady(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi);
EFI_STATUS EFIAPI VrOnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                               VOID *Ppi);
}

// End-of-PEI first, the SMBus host second; registered with one NotifyPpi call.
extern const EFI_PEI_NOTIFY_DESCRIPTOR mVrNotifyList[2];
// Vr0, then Vr1: the order in which the overrides and the End-of-PEI check visit them.
extern const UINT8 mVrSlaveAddresses[VR_REGULATOR_COUNT];
