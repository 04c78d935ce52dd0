// ClockGenPei's entry point and callbacks: wait for the SMBus host, publish CLOCK_GEN_PPI and record
// in CMOS whether the clock generator answers; at End-of-PEI reconcile clock 1 with the reduced
// frequency the CLOCK_STATE_HOB holds. Also the module's constant descriptors and PPI instance.
#include "ClockGenPei.h"

#include "ClockGenerator.h"
#include "ClockState.h"
#include "Library/BaseMemLib.h"
#include "Library/ModuleGuids.h"
#include "Library/PpiPointer.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"

constexpr CLOCK_GEN_PPI mClockGenPpi = {CLOCK_GEN_PPI_REVISION, 0, ProgramClockFrequencies, ProgramSpreadSpectrum};

constexpr EFI_PEI_PPI_DESCRIPTOR mClockGenPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kClockGenPpiGuid),
    const_cast<CLOCK_GEN_PPI *>(&mClockGenPpi)};

constexpr EFI_PEI_NOTIFY_DESCRIPTOR mClockSmbusHostNotifyList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&kSmbusHostPpiGuid), ClockOnSmbusHostReady}};

constexpr EFI_PEI_NOTIFY_DESCRIPTOR mClockEndOfPeiNotifyList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&kEfiEndOfPeiSignalPpiGuid), ClockOnEndOfPei}};

#define CLOCK_GEN_ID_NO_ANSWER_LOW 0x0000
#define CLOCK_GEN_ID_NO_ANSWER_HIGH 0xFFFF

extern "C" EFI_STATUS EFIAPI ClockGenPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  (*PeiServices)->NotifyPpi(PeiServices, mClockSmbusHostNotifyList);
  return (*PeiServices)->NotifyPpi(PeiServices, mClockEndOfPeiNotifyList);
}

extern "C" EFI_STATUS EFIAPI ClockOnSmbusHostReady(EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  const EFI_PEI_SERVICES **Services = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  (*Services)->InstallPpi(Services, &mClockGenPpiDescriptor);
  return DetectClockGenerator(Services);
}

// Bit 3 of CMOS byte 0xCA: whether the chip answered with an identification word.
extern "C" EFI_STATUS DetectClockGenerator(const EFI_PEI_SERVICES **PeiServices) {
  const SMBUS_HOST_PPI *Host;
  EFI_STATUS Status = ClockLocateHost(PeiServices, &Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ClockWriteByte(Host, CLOCK_GEN_BANK_SELECT, CLOCK_GEN_BANK_ID);
  UINT16 Id = 0;
  Status = ClockRead(Host, CLOCK_GEN_ID, 2, &Id);
  const BOOLEAN Present = Status == EFI_SUCCESS && Id != CLOCK_GEN_ID_NO_ANSWER_LOW && Id != CLOCK_GEN_ID_NO_ANSWER_HIGH;
  UINT8 Flags = CmosReadUpper(CMOS_CHIP_FLAGS);
  Flags = Present ? (UINT8)(Flags | CMOS_CHIP_PRESENT) : (UINT8)(Flags & ~CMOS_CHIP_PRESENT);
  CmosWriteChipFlags(Flags);
  return EFI_SUCCESS;
}

// Brings clock 1 to the reduced frequency the HOB records when it is neither there nor at the
// setup target, and records the setup target as clock 1's frequency.
extern "C" EFI_STATUS EFIAPI ClockOnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                             VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  const EFI_PEI_SERVICES **Services = const_cast<const EFI_PEI_SERVICES **>(PeiServices);

  SETUP_DATA Setup;
  ZeroMem(&Setup, sizeof(Setup));
  UINTN Size = SETUP_DATA_SIZE;
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
  if (!EFI_ERROR((*Services)->LocatePpi(Services, &kEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, PpiOut(&Variables)))) {
    Variables->GetVariable(Variables, kSetupVariableName, &kSetupVariableGuid, nullptr, &Size, &Setup);
  }

  CLOCK_STATE_HOB *Hob;
  const SMBUS_HOST_PPI *Host;
  EFI_STATUS Status = ClockHostAndState(Services, &Host, &Hob);
  if (EFI_ERROR(Status)) {
    return Status;  // without the HOB nothing to reconcile with: no chip access, no HOB write
  }
  if (Hob->ClockStateId != CLOCK_CONTROL_ID) {
    return Status;
  }

  ClockWriteByte(Host, CLOCK_GEN_BANK_SELECT, CLOCK_GEN_BANK_DIVIDERS);
  UINT64 Divider = 0;
  Status = ReadClockDivider(Host, CLOCK1_DIVIDER, &Divider);
  if (Divider == 0) {
    return Status;
  }
  const UINT16 Frequency = FrequencyFromDivider(Divider);
  const UINT16 Target = Setup.Clock1Frequency;
  // A target of 0 (no readable "Setup", or none stored) is no frequency to reconcile with or record.
  if (Target == 0 || Target == Frequency) {
    return Status;
  }
  const UINT16 Reduced = Hob->Clock1Reduced;
  if (Reduced == 0 || Reduced == Target) {
    return Status;
  }
  if (HasClockDivider(Reduced)) {
    const UINT64 ReducedDivider = DividerFromFrequency(Reduced);
    if (ReducedDivider != Divider) {
      WriteClockDivider(Host, CLOCK1_DIVIDER, ReducedDivider);
      Status = EFI_SUCCESS;
    }
  }
  Hob->Clock1Current = Target;
  return Status;
}
