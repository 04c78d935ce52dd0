/* The platform around the two modules on the emulated q35 machine, as a platform's own PEIM
 * would provide it: an SMBus host (this machine has no PMBus devices, so every transfer fails
 * with EFI_DEVICE_ERROR), the clock-state HOB, and the platform's calls of SetRailVoltage,
 * ProgramClockFrequencies and ProgramSpreadSpectrum once the two PPIs are installed.
 *
 * Everything it sees is written as text lines to the debug console port 0x402:
 *   entry                                       the entry point runs
 *   CreateHob CLOCK_STATE_HOB -> S              the clock-state HOB, by status
 *   InstallPpi SMBUS_HOST_PPI -> S              the SMBus host
 *   NotifyPpi VR_VOLTAGE_PPI CLOCK_GEN_PPI -> S the notifications for the two PPIs
 *   smbus read|write addr=AA cmd=CC op=OO len=N data=BB BB ... -> S
 *                                               one transfer (data: the caller's buffer)
 *   SetRailVoltage -> S, ProgramClockFrequencies -> S, ProgramSpreadSpectrum -> S
 * with each status S as eight hex digits. Not shipped: kept with the firmware test. */
#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Library/CpuPrimitives.h"
#include "Ppi/ClockGen.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

#define FIXTURE_LOG_PORT 0x402
#define FIXTURE_NOMINAL_FREQUENCY 10000
#define FIXTURE_RAIL_ADDRESS 0xC0
#define FIXTURE_RAIL_VOUT_COMMAND 0x0100

static const EFI_GUID mSmbusHostPpiGuid = SMBUS_HOST_PPI_GUID;
static const EFI_GUID mVrVoltagePpiGuid = VR_VOLTAGE_PPI_GUID;
static const EFI_GUID mClockGenPpiGuid = CLOCK_GEN_PPI_GUID;
static const EFI_GUID mClockStateHobGuid = CLOCK_STATE_HOB_GUID;

/* The log texts, as named constant arrays (no string-literal sections in the image). */
static const char mTextArrow[] = " -> ";
static const char mTextSmbus[] = "smbus ";
static const char mTextAddr[] = " addr=";
static const char mTextCmd[] = " cmd=";
static const char mTextOp[] = " op=";
static const char mTextLen[] = " len=";
static const char mTextData[] = " data=";
static const char mTextEmpty[] = "";
static const char mTextRead[] = "read";
static const char mTextWrite[] = "write";
static const char mTextSetRailVoltage[] = "SetRailVoltage";
static const char mTextProgramClockFrequencies[] = "ProgramClockFrequencies";
static const char mTextProgramSpreadSpectrum[] = "ProgramSpreadSpectrum";
static const char mTextEntry[] = "entry\n";
static const char mTextCreateHob[] = "CreateHob CLOCK_STATE_HOB";
static const char mTextInstallPpi[] = "InstallPpi SMBUS_HOST_PPI";
static const char mTextNotifyPpi[] = "NotifyPpi VR_VOLTAGE_PPI CLOCK_GEN_PPI";

static void LogChar(char C) { IoWrite8(FIXTURE_LOG_PORT, (UINT8)C); }

static void LogText(const char *Text) {
  while (*Text != 0) LogChar(*Text++);
}

static void LogHex(UINT32 Value, unsigned Digits) {
  static const char Hex[] = "0123456789ABCDEF";
  while (Digits-- > 0) LogChar(Hex[(Value >> (4 * Digits)) & 0xF]);
}

static void LogStatus(const char *What, EFI_STATUS Status) {
  LogText(What);
  LogText(mTextArrow);
  LogHex((UINT32)Status, 8);
  LogChar('\n');
}

static EFI_STATUS Transfer(const char *Kind, UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                           VOID *Buffer) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINTN Count = Length != NULL ? *Length : 0;
  UINTN Index;
  LogText(mTextSmbus);
  LogText(Kind);
  LogText(mTextAddr);
  LogHex((UINT32)SlaveAddress, 2);
  LogText(mTextCmd);
  LogHex((UINT32)Command, 2);
  LogText(mTextOp);
  LogHex((UINT32)Operation, 2);
  LogText(mTextLen);
  LogHex((UINT32)Count, 2);
  LogText(mTextData);
  for (Index = 0; Bytes != NULL && Index < Count && Index < 32; Index++) {
    if (Index != 0) LogChar(' ');
    LogHex(Bytes[Index], 2);
  }
  LogStatus(mTextEmpty, EFI_DEVICE_ERROR);
  return EFI_DEVICE_ERROR;
}

static EFI_STATUS EFIAPI FixtureSmbusRead(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                                          VOID *Buffer) {
  return Transfer(mTextRead, SlaveAddress, Command, Operation, Length, Buffer);
}

static EFI_STATUS EFIAPI FixtureSmbusWrite(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                                           VOID *Buffer) {
  return Transfer(mTextWrite, SlaveAddress, Command, Operation, Length, Buffer);
}

static const SMBUS_HOST_PPI mSmbusHost = {NULL, NULL, FixtureSmbusRead, FixtureSmbusWrite};

static const EFI_PEI_PPI_DESCRIPTOR mSmbusHostDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mSmbusHostPpiGuid,
    (VOID *)&mSmbusHost};

static EFI_STATUS EFIAPI FixtureOnVrVoltage(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                            VOID *Ppi) {
  const VR_VOLTAGE_PPI *Vr = (const VR_VOLTAGE_PPI *)Ppi;
  (VOID)NotifyDescriptor;
  LogStatus(mTextSetRailVoltage, Vr->SetRailVoltage(Vr, (const EFI_PEI_SERVICES **)PeiServices, FIXTURE_RAIL_ADDRESS, 0,
                                                 FIXTURE_RAIL_VOUT_COMMAND, 0, 0));
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI FixtureOnClockGen(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                           VOID *Ppi) {
  const CLOCK_GEN_PPI *Clock = (const CLOCK_GEN_PPI *)Ppi;
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  SETUP_DATA Record;
  UINT8 *Bytes = (UINT8 *)&Record;
  UINTN Index;
  (VOID)NotifyDescriptor;
  for (Index = 0; Index < sizeof(Record); Index++) Bytes[Index] = 0;
  Record.Clock1Frequency = FIXTURE_NOMINAL_FREQUENCY;
  Record.Clock2Frequency = FIXTURE_NOMINAL_FREQUENCY;
  LogStatus(mTextProgramClockFrequencies, Clock->ProgramClockFrequencies(Clock, Services, &Record));
  LogStatus(mTextProgramSpreadSpectrum, Clock->ProgramSpreadSpectrum(Clock, Services, &Record));
  return EFI_SUCCESS;
}

static const EFI_PEI_NOTIFY_DESCRIPTOR mNotifyList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, (EFI_GUID *)&mVrVoltagePpiGuid, FixtureOnVrVoltage},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mClockGenPpiGuid,
     FixtureOnClockGen},
};

EFI_STATUS EFIAPI PlatformFixtureEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  CLOCK_STATE_HOB *Hob = NULL;
  EFI_STATUS Status;
  UINT8 *Bytes;
  UINTN Index;
  (VOID)FileHandle;
  LogText(mTextEntry);
  /* The HOB the clock services read and update: clock programming allowed, nominal clocks. */
  Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)sizeof(CLOCK_STATE_HOB),
                                     (VOID **)&Hob);
  LogStatus(mTextCreateHob, Status);
  if (Status == EFI_SUCCESS && Hob != NULL) {
    Hob->Header.Name = mClockStateHobGuid;
    Bytes = (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE);
    for (Index = 0; Index < sizeof(CLOCK_STATE_HOB) - sizeof(EFI_HOB_GUID_TYPE); Index++) Bytes[Index] = 0;
    Hob->ClockStateId = CLOCK_CONTROL_ID;
    Hob->Clock1Current = FIXTURE_NOMINAL_FREQUENCY;
    Hob->Clock2Current = FIXTURE_NOMINAL_FREQUENCY;
  }
  LogStatus(mTextInstallPpi, (*PeiServices)->InstallPpi(PeiServices, &mSmbusHostDescriptor));
  /* Registered once the host is there: both PPIs are then installed, so the core calls back at once. */
  LogStatus(mTextNotifyPpi, (*PeiServices)->NotifyPpi(PeiServices, mNotifyList));
  return EFI_SUCCESS;
}
