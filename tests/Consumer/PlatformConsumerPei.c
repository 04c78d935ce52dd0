/* PlatformConsumerPei: a platform module in C, as an integrator writes one against the public
   headers. It waits for VR_VOLTAGE_PPI and CLOCK_GEN_PPI; when the first appears it sets Vr0's rail,
   when the second does it asks for its clocks and its spread spectrum with its own SETUP_DATA copy.
   Each callback locates the PPI it was notified of, as a module that keeps nothing does. Built into
   a TE image by the image toolchain (with the one file that defines the GUID names) and run on the
   board after the two modules; its calls must do exactly what the same calls do as scenario steps
   (PlatformConsumerSteps.h). */
#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"
#include "PlatformConsumerSteps.h"
#include "Ppi/ClockGen.h"
#include "Ppi/VrVoltage.h"

EFI_STATUS EFIAPI PlatformConsumerPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI ConsumerOnVrVoltage(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi);
EFI_STATUS EFIAPI ConsumerOnClockGen(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi);

static const EFI_PEI_NOTIFY_DESCRIPTOR mConsumerNotifyList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gVrVoltagePpiGuid, ConsumerOnVrVoltage},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gClockGenPpiGuid,
     ConsumerOnClockGen},
};

EFI_STATUS EFIAPI PlatformConsumerPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  return (*PeiServices)->NotifyPpi(PeiServices, mConsumerNotifyList);
}

EFI_STATUS EFIAPI ConsumerOnVrVoltage(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi) {
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  VR_VOLTAGE_PPI *Vr = NULL;
  EFI_STATUS Status;
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  Status = (*Services)->LocatePpi(Services, &gVrVoltagePpiGuid, 0, NULL, (VOID **)&Vr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Vr->SetRailVoltage(Vr, Services, CONSUMER_RAIL_SLAVE_ADDRESS, CONSUMER_RAIL_PAGE, CONSUMER_RAIL_VOUT_COMMAND,
                            CONSUMER_RAIL_OFFSET_MODE, CONSUMER_RAIL_OFFSET);
}

EFI_STATUS EFIAPI ConsumerOnClockGen(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     VOID *Ppi) {
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  CLOCK_GEN_PPI *Clock = NULL;
  SETUP_DATA Setup;
  EFI_STATUS Status;
  UINTN Index;
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  Status = (*Services)->LocatePpi(Services, &gClockGenPpiGuid, 0, NULL, (VOID **)&Clock);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  /* The module's own copy of the settings: zero, then the fields it asks for. */
  for (Index = 0; Index < sizeof(Setup); Index++) {
    ((UINT8 *)&Setup)[Index] = 0;
  }
  Setup.Clock1Frequency = CONSUMER_CLOCK1_FREQUENCY;
  Setup.Clock2Frequency = CONSUMER_CLOCK2_FREQUENCY;
  Setup.SpreadEnable = CONSUMER_SPREAD_ENABLE;
  Setup.SpreadAmount = CONSUMER_SPREAD_AMOUNT;
  Status = Clock->ProgramClockFrequencies(Clock, Services, &Setup);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Clock->ProgramSpreadSpectrum(Clock, Services, &Setup);
}
