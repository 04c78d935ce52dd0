// The clock module's platform state: the CLOCK_STATE_HOB in the HOB list and the three bytes of
// the upper CMOS bank (0xC0, 0xC2 read; 0xCA bit 3 written).
#include "ClockState.h"

#include "Library/BaseMemLib.h"
#include "Library/CpuPrimitives.h"
#include "Library/IoDelayLib.h"
#include "Library/ModuleGuids.h"

namespace {

constexpr UINT16 kCmosLowerIndexPort = 0x70;
constexpr UINT16 kCmosUpperIndexPort = 0x72;
constexpr UINT8 kCmosUpperBankMask = 0x7F;
constexpr UINT32 kCmosReadDelay = 15;

constexpr UINTN kGenericHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr UINTN kHobAlignment = 8;

// Moves from the HOB at *HobPointer to the next GUID-extension HOB. `End` (when not null) is the
// end of the list as the handoff HOB gives it: nothing at or beyond it is read. A HOB too short to
// move on by (below the generic header), one whose length is not a multiple of 8 (every HOB of a PI
// list is, so each starts 8-byte aligned), or one that runs past `End`, ends the walk as not found.
EFI_STATUS NextGuidHob(VOID **HobPointer, UINTN End) {
  if (HobPointer == nullptr || *HobPointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Current = (UINTN)*HobPointer;
  for (BOOLEAN First = TRUE;; First = FALSE) {
    if (End != 0 && (Current >= End || End - Current < kGenericHeaderSize)) {
      return EFI_NOT_FOUND;
    }
    const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)Current;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return EFI_NOT_FOUND;
    }
    if (Hob->HobLength < kGenericHeaderSize || (Hob->HobLength & (kHobAlignment - 1)) != 0 ||
        (End != 0 && Hob->HobLength > End - Current)) {
      return EFI_NOT_FOUND;
    }
    if (!First && Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      *HobPointer = (VOID *)Current;
      return EFI_SUCCESS;
    }
    Current += Hob->HobLength;
  }
}

// The end of the list from its handoff HOB, or 0 when the list does not start with one.
UINTN EndOfHobList(const VOID *List) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Handoff = (const EFI_HOB_HANDOFF_INFO_TABLE *)List;
  if (Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF || Handoff->Header.HobLength < sizeof(*Handoff)) {
    return 0;
  }
  const EFI_PHYSICAL_ADDRESS End = Handoff->EfiEndOfHobList;
  if ((EFI_PHYSICAL_ADDRESS)(UINTN)End != End || (UINTN)End < (UINTN)List + sizeof(*Handoff)) {
    return 0;
  }
  return (UINTN)End;
}

BOOLEAN IsClockStateHob(const EFI_HOB_GUID_TYPE *Hob) {
  if (Hob->Header.HobLength < CLOCK_STATE_HOB_MIN_LENGTH) {
    return FALSE;  // too short to hold the clock fields (or even the name): not ours
  }
  return &Hob->Name == &kClockStateHobGuid || CompareGuid(&Hob->Name, &kClockStateHobGuid);
}

}  // namespace

extern "C" EFI_STATUS GetNextGuidHob(VOID **HobPointer) { return NextGuidHob(HobPointer, 0); }

extern "C" CLOCK_STATE_HOB *FindClockStateHob(const EFI_PEI_SERVICES **PeiServices) {
  VOID *List = nullptr;
  (*PeiServices)->GetHobList(PeiServices, &List);
  if (List == nullptr) {
    return nullptr;
  }
  const UINTN End = EndOfHobList(List);
  if (End == 0) {
    return nullptr;
  }
  VOID *Hob = List;
  while (NextGuidHob(&Hob, End) == EFI_SUCCESS) {
    if (IsClockStateHob((const EFI_HOB_GUID_TYPE *)Hob)) {
      return (CLOCK_STATE_HOB *)Hob;
    }
  }
  return nullptr;
}

// Either bank, by the index's top bit; the index goes out unchanged. The port pair is chosen at run
// time so that one index write and one data read serve both banks.
extern "C" __attribute__((noinline)) UINT8 CmosRead(UINT8 Index) {
  const UINT16 IndexPort = Index < 0x80 ? kCmosLowerIndexPort : kCmosUpperIndexPort;
  IoWrite8(IndexPort, Index);
  IoDelay(kCmosReadDelay);
  const UINT8 Value = IoRead8((UINT16)(IndexPort + 1));
  IoDelay(kCmosReadDelay);
  return Value;
}

// Upper bank, interrupts masked across the index write and the data read.
extern "C" __attribute__((noinline)) UINT8 CmosReadUpper(UINT8 Index) {
  const BOOLEAN InterruptsWereEnabled = GetInterruptState();
  DisableInterrupts();
  IoWrite8(kCmosUpperIndexPort, (UINT8)(Index & kCmosUpperBankMask));
  // The byte read is kept and the interrupt flag restored in one marked stretch.
  return KeepByteRestoreInterrupts(IoRead8(kCmosUpperIndexPort + 1), InterruptsWereEnabled);
}

extern "C" __attribute__((noinline)) VOID CmosWriteChipFlags(UINT8 Value) {
  const BOOLEAN InterruptsWereEnabled = GetInterruptState();
  DisableInterrupts();
  IoWrite8(kCmosUpperIndexPort, CMOS_CHIP_FLAGS & kCmosUpperBankMask);
  IoWrite8(kCmosUpperIndexPort + 1, Value);
  if (InterruptsWereEnabled) {
    EnableInterrupts();
  }
}
