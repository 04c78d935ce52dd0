// A small module for the image tests, independent of the real modules' progress: every kind of
// marked access (8- and 32-bit IN and OUT, the delay loop, an unbracketed stretch, markers folded
// onto one address), calls that pull
// every runtime routine into the image, and constant data reached through base relocations.
#include "Library/CpuPrimitives.h"
#include "Library/IoDelayLib.h"
#include "PeiModulesBase/PeiServices.h"

extern "C" int memcmp(const void *Left, const void *Right, size_t Length);
extern "C" void *memmove(void *Destination, const void *Source, size_t Length);
// Called by name, so that the image holds them even where the compiler would not call them.
extern "C" __attribute__((stdcall)) UINT64 FixtureAullrem(UINT64 A, UINT64 B) __asm__("__aullrem");
extern "C" __attribute__((stdcall)) INT64 FixtureAllrem(INT64 A, INT64 B) __asm__("__allrem");
extern "C" __attribute__((stdcall)) UINT64 FixtureAllmul(UINT64 A, UINT64 B) __asm__("__allmul");

struct FIXTURE_BLOCK {
  UINT8 Bytes[300];
};

constexpr EFI_GUID gSiteFixtureGuid = {0x5E0F1C2A, 0x11D2, 0x4C3B, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
constexpr EFI_PEI_PPI_DESCRIPTOR mSiteFixtureDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&gSiteFixtureGuid),
    nullptr};

extern "C" __attribute__((noinline)) UINT8 FixtureCmosReadUpper(UINT8 Index) {
  BOOLEAN WereEnabled = GetInterruptState();
  DisableInterrupts();
  IoWrite8(0x72, (UINT8)(Index & 0x7F));
  UINT8 Value = IoRead8(0x73);
  return KeepByteRestoreInterrupts(Value, WereEnabled);
}

// Two identical functions: identical-code folding keeps one copy, and the markers of both land on
// the same two addresses.
extern "C" __attribute__((noinline)) VOID FixturePostCode(UINT8 Code) { IoWrite8(0x80, Code); }
extern "C" __attribute__((noinline)) VOID FixturePostCodeAgain(UINT8 Code) { IoWrite8(0x80, Code); }

extern "C" __attribute__((noinline)) UINT64 FixtureUnsigned(UINT64 A, UINT64 B) {
  return A / B + FixtureAullrem(A, B) + FixtureAllmul(A, B);
}
extern "C" __attribute__((noinline)) INT64 FixtureSigned(INT64 A, INT64 B) { return (A / B) + FixtureAllrem(A, B); }

extern "C" __attribute__((noinline)) UINT32 FixtureMemory(FIXTURE_BLOCK *Out, const FIXTURE_BLOCK *In) {
  FIXTURE_BLOCK Zero = {};
  *Out = *In;
  memmove(&Out->Bytes[1], &Out->Bytes[0], 10);
  return (UINT32)memcmp(Out, &Zero, sizeof Zero);
}

extern "C" EFI_STATUS EFIAPI SiteFixtureEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (*PeiServices)->InstallPpi(PeiServices, &mSiteFixtureDescriptor);
  IoWrite32(0x1854, IoRead32(0x1854) | 1);
  IoDelay(2);
  FixturePostCode(0x11);
  FixturePostCodeAgain(0x22);
  UINT32 Seed = (UINT32)(UINTN)FileHandle;
  FIXTURE_BLOCK Block;
  UINT32 Mixed = FixtureMemory(&Block, (const FIXTURE_BLOCK *)FileHandle);
  return (EFI_STATUS)(FixtureCmosReadUpper(0xC2) + FixtureUnsigned(Seed, 7) + (UINT64)FixtureSigned(-(INT64)Seed, 3) +
                      Mixed + Block.Bytes[Seed & 0xFF]);
}
