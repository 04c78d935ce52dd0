// The module's entry and notification flow. The entry point only registers the two
// notifications; the work happens when the SMBus host appears (publish VR_VOLTAGE_PPI, apply the
// build-time overrides, program both regulators from Setup) and at End-of-PEI (check that both
// regulators still answer). Nothing is kept between callbacks: each locates what it needs.
#include "VrConfigPei.h"

#include "Library/ModuleGuids.h"
#include "PmbusTransport.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "RailVoltage.h"
#include "SetupProgramming.h"
#include "VrOverride.h"

constexpr UINT8 mVrSlaveAddresses[VR_REGULATOR_COUNT] = {VR0_SLAVE_ADDRESS, VR1_SLAVE_ADDRESS};

constexpr EFI_PEI_NOTIFY_DESCRIPTOR mVrNotifyList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, const_cast<EFI_GUID *>(&kEfiEndOfPeiSignalPpiGuid), VrOnEndOfPei},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&kSmbusHostPpiGuid), VrOnSmbusHostReady},
};

extern "C" EFI_STATUS EFIAPI VrConfigPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                   const EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  return (*PeiServices)->NotifyPpi(PeiServices, mVrNotifyList);
}

extern "C" EFI_STATUS EFIAPI VrOnSmbusHostReady(EFI_PEI_SERVICES **PeiServices,
                                                EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  const EFI_PEI_SERVICES **Services = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  // Published before any register is programmed; a failed installation stops nothing.
  (*Services)->InstallPpi(Services, &mVrVoltagePpiDescriptor);
  ApplyVrOverrideTable(Services);
  return ConfigureVrsFromSetup(Services);
}

extern "C" EFI_STATUS EFIAPI VrOnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                          VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  const EFI_PEI_SERVICES **Services = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  const SMBUS_HOST_PPI *SmbusHost;
  EFI_STATUS Status = PmbusLocateHost(Services, &SmbusHost);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only Vr1's answer decides the result; Vr0 is checked as well, its result dropped.
  PmbusDeviceReady(SmbusHost, mVrSlaveAddresses[0]);
  return PmbusDeviceReady(SmbusHost, mVrSlaveAddresses[1]);
}
