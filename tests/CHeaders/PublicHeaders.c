/* Every public header, compiled as a C caller compiles it (and as C++17, by the same tests): the
   headers' own layout checks run in each language, and the checks below pin what a C caller
   relies on beyond them. PUBLIC_HEADERS names a generated header that includes the base
   definitions and then every header: our own (a caller outside a platform build), or a stand-in
   for the base package's PiPei.h and the shipped headers only (a platform module). */
#include PUBLIC_HEADERS

STATIC_ASSERT(sizeof(CHAR16) == 2 && sizeof(BOOLEAN) == 1, "CHAR16 and BOOLEAN widths");
STATIC_ASSERT(sizeof(SETUP_VARIABLE_NAME) == 6 * sizeof(CHAR16), "the variable name: five UTF-16 units and NUL");
STATIC_ASSERT(sizeof(UINTN) == sizeof(VOID *), "UINTN is the native word");
STATIC_ASSERT(EFI_ERROR(EFI_NOT_FOUND) && !EFI_ERROR(EFI_SUCCESS), "errors carry the top bit");

/* The IA32 layouts the images are built with, whichever IA32 compiler includes the headers. */
#if defined(__i386__) || defined(_M_IX86)
STATIC_ASSERT(EFI_DEVICE_ERROR == 0x80000007u, "EFI_DEVICE_ERROR on IA32");
STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == 0x88, "services table on IA32");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x24, "NotifyPpi slot on IA32");
STATIC_ASSERT(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "notify descriptor on IA32");
STATIC_ASSERT(sizeof(VR_VOLTAGE_PPI) == 12, "VR_VOLTAGE_PPI on IA32");
STATIC_ASSERT(OFFSET_OF(CLOCK_GEN_PPI, ProgramSpreadSpectrum) == 12, "ProgramSpreadSpectrum on IA32");
STATIC_ASSERT(OFFSET_OF(SMBUS_HOST_PPI, Write) == 12, "SMBUS_HOST_PPI Write on IA32");
STATIC_ASSERT(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 0x38, "handoff HOB on IA32");
#endif

/* A caller's use of the types: a notification for each PPI and a call through it. */
static EFI_GUID mVrVoltagePpiGuid = VR_VOLTAGE_PPI_GUID;
static EFI_GUID mClockGenPpiGuid = CLOCK_GEN_PPI_GUID;

EFI_STATUS EFIAPI PublicHeadersCaller(const EFI_PEI_SERVICES **PeiServices, SETUP_DATA *Setup);

EFI_STATUS EFIAPI PublicHeadersCaller(const EFI_PEI_SERVICES **PeiServices, SETUP_DATA *Setup) {
  const VR_VOLTAGE_PPI *Vr = 0;
  const CLOCK_GEN_PPI *Clock = 0;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &mVrVoltagePpiGuid, 0, 0, (VOID **)&Vr);
  if (!EFI_ERROR(Status)) {
    Status = Vr->SetRailVoltage(Vr, PeiServices, 0xC0, 0, 0x0100, 0, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = (*PeiServices)->LocatePpi(PeiServices, &mClockGenPpiGuid, 0, 0, (VOID **)&Clock);
  }
  if (!EFI_ERROR(Status)) {
    Status = Clock->ProgramClockFrequencies(Clock, PeiServices, Setup);
  }
  return Status;
}
