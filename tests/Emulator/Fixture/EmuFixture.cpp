// A small image for the emulator's own tests: each function does one thing the image backend
// must catch or account for (a nested callback, a write into the image, an unmarked port access,
// a deep stack, the halt, the interrupt flag, stray jumps and reads, a call that never returns).
// Built for IA32 only.
#include "Library/CpuPrimitives.h"
#include "PeiModulesBase/PeiServices.h"

constexpr EFI_GUID gEmuFixturePpiGuid = {0x3B1F6E20, 0x7C4D, 0x4E11, {0x8A, 0x5B, 0x10, 0x92, 0x33, 0xC4, 0x5D, 0x6E}};

extern "C" EFI_STATUS EFIAPI EmuFixtureOnPpi(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                              VOID *Ppi);

constexpr EFI_PEI_NOTIFY_DESCRIPTOR mEmuFixtureNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gEmuFixturePpiGuid), EmuFixtureOnPpi};
constexpr EFI_PEI_PPI_DESCRIPTOR mEmuFixturePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   const_cast<EFI_GUID *>(&gEmuFixturePpiGuid), nullptr};
extern "C" const UINT32 mEmuFixtureConstant = 0x1234;
// Code among the constants (executable, since the constants share the code's section), reached
// only by a stray call: "mov al, 0x34; mov dx, 0x80; out dx, al" with a CS prefix, then "ret".
extern "C" const UINT8 mEmuFixtureStrayOut[] = {0xB0, 0x34, 0x66, 0xBA, 0x80, 0x00, 0x2E, 0xEE, 0xC3};

// Runs inside InstallPpi, called from the entry point: POST code 0x5A.
extern "C" EFI_STATUS EFIAPI EmuFixtureOnPpi(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  IoWrite8(0x80, 0x5A);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI EmuFixtureWriteImage(UINT32 Value);
extern "C" EFI_STATUS EFIAPI EmuFixtureUnmarkedOut(UINT32 Value);
extern "C" EFI_STATUS EFIAPI EmuFixtureDeepStack(UINT32 Seed);
extern "C" EFI_STATUS EFIAPI EmuFixtureHalt(VOID);
extern "C" EFI_STATUS EFIAPI EmuFixtureInterruptFlag(VOID);
extern "C" EFI_STATUS EFIAPI EmuFixtureCall(UINTN Address);
extern "C" EFI_STATUS EFIAPI EmuFixtureRead(UINTN Address);
extern "C" EFI_STATUS EFIAPI EmuFixtureWrite(UINTN Address, UINT32 Value);
extern "C" EFI_STATUS EFIAPI EmuFixtureSpin(UINT32 Start);

// The functions (and the stray code) the tests call directly; the entry point reads this table
// so that the linker keeps them.
extern "C" const UINTN mEmuFixtureFunctions[] = {
    (UINTN)EmuFixtureWriteImage, (UINTN)EmuFixtureUnmarkedOut, (UINTN)EmuFixtureDeepStack,
    (UINTN)EmuFixtureHalt,       (UINTN)EmuFixtureInterruptFlag, (UINTN)EmuFixtureCall,
    (UINTN)EmuFixtureRead,       (UINTN)EmuFixtureWrite,         (UINTN)EmuFixtureSpin,
    (UINTN)mEmuFixtureStrayOut};

// Registers the callback, installs the PPI it waits for (the callback runs inside), then POST
// code 0xA5; returns the file handle plus one, a value kept across both service calls.
extern "C" EFI_STATUS EFIAPI EmuFixtureEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  const UINTN Kept = (UINTN)FileHandle;
  (VOID) * (volatile const UINTN *)&mEmuFixtureFunctions[0];
  (*PeiServices)->NotifyPpi(PeiServices, &mEmuFixtureNotify);
  (*PeiServices)->InstallPpi(PeiServices, &mEmuFixturePpi);
  IoWrite8(0x80, 0xA5);
  return (EFI_STATUS)(Kept + 1);
}

extern "C" EFI_STATUS EFIAPI EmuFixtureWriteImage(UINT32 Value) {
  *(volatile UINT32 *)&mEmuFixtureConstant = Value;
  return EFI_SUCCESS;
}

// A port write without the markers: not in the site table.
extern "C" EFI_STATUS EFIAPI EmuFixtureUnmarkedOut(UINT32 Value) {
  __asm__ __volatile__("movl %0, %%eax\n\toutb %%al, $0x80" : : "r"(Value) : "eax", "memory");
  return EFI_SUCCESS;
}

// Fills a local buffer of 2 KiB (the stack budget tests measure it).
extern "C" EFI_STATUS EFIAPI EmuFixtureDeepStack(UINT32 Seed) {
  volatile UINT8 Buffer[2048];
  for (UINT32 i = 0; i < sizeof Buffer; i++) Buffer[i] = (UINT8)(Seed + i);
  return Buffer[Seed % sizeof Buffer];
}

extern "C" EFI_STATUS EFIAPI EmuFixtureHalt(VOID) {
  IoWrite8(0x80, 0xCD);
  CpuDeadLoop();
}

// Bit 0: the flag on entry; bit 1: after CLI; bit 2: after STI.
extern "C" EFI_STATUS EFIAPI EmuFixtureInterruptFlag(VOID) {
  UINT32 Seen = GetInterruptState() ? 1 : 0;
  DisableInterrupts();
  Seen |= GetInterruptState() ? 2 : 0;
  EnableInterrupts();
  Seen |= GetInterruptState() ? 4 : 0;
  return Seen;
}

extern "C" EFI_STATUS EFIAPI EmuFixtureCall(UINTN Address) { return ((EFI_STATUS(EFIAPI *)(VOID))Address)(); }

extern "C" EFI_STATUS EFIAPI EmuFixtureRead(UINTN Address) { return *(volatile UINT32 *)Address; }

extern "C" EFI_STATUS EFIAPI EmuFixtureWrite(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
  return EFI_SUCCESS;
}

// Never returns: counts in a stack word for ever (a loop, but not the halt loop).
extern "C" EFI_STATUS EFIAPI EmuFixtureSpin(UINT32 Start) {
  volatile UINT32 Count = Start;
  for (;;) Count = Count + 1;
}
