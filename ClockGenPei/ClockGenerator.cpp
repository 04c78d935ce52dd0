// The clock generator at SMBus 0xD2: byte and word register access, the control sequence on port
// 0x1854 that brackets every divider change, and the conversions between frequency codes and the
// chip's 64-bit dividers (9-bit integer part in bits 0-8, 28-bit fraction in bits 32-63).
#include "ClockGenerator.h"

#include "Library/CpuPrimitives.h"
#include "Library/ModuleGuids.h"
#include "Library/PpiPointer.h"

namespace {

constexpr UINT64 kCodeTimesDivider = 1000000000000000ULL;  // 10^15: code x divider, scaled by 10^9
constexpr UINT64 kDividerScale = 1000000000ULL;            // 10^9: one unit of the integer part
constexpr unsigned kFractionBits = 28;

// The three forms of the control sequence; one routine holds the register's accesses.
enum CLOCK_CHANGE_FORM : UINT8 { ClockChangeFormEnd, ClockChangeFormBegin, ClockChangeFormBeforeReset };
constexpr UINT32 kChangeBeginBits = CLOCK_CHANGE_STARTED | CLOCK_CHANGE_IN_PROGRESS | CLOCK_CHANGE_ARMED;
constexpr UINT32 kChangeEndClears = CLOCK_CHANGE_IN_PROGRESS | CLOCK_CHANGE_ARMED;
constexpr UINT32 kChangeBeforeResetClears = CLOCK_CHANGE_ARMED;
static_assert(kChangeBeginBits == 0x0040E000 && ~kChangeEndClears == 0xFFBF3FFF && ~kChangeBeforeResetClears == 0xFFBF7FFF,
              "the bits of the control sequence");

// Read-modify-write of the control register.
__attribute__((noinline)) VOID ClockChangeControl(UINT8 Form) {
  const UINT32 Current = IoRead32(CLOCK_CHANGE_CONTROL_PORT);
  if (Form == ClockChangeFormBegin) {
    const UINT32 Begin = (Current & ~CLOCK_CHANGE_COUNT_MASK) | CLOCK_CHANGE_COUNT | kChangeBeginBits;
    IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Begin);
    IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Begin | CLOCK_CHANGE_COMMIT);
    return;
  }
  IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Current & ~(Form == ClockChangeFormEnd ? kChangeEndClears : kChangeBeforeResetClears));
}

}  // namespace

extern "C" EFI_STATUS ClockRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 Register, UINT8 Length, UINT16 *Value) {
  UINT8 Buffer[2] = {0, 0};
  UINTN TransferLength = Length;
  EFI_STATUS Status;
  if (Length == 1) {
    Status = SmbusHost->Read(CLOCK_GEN_SLAVE_ADDRESS, Register, SMBUS_READ_BYTE, &TransferLength, Buffer);
    *Value = Buffer[0];
  } else if (Length == 2) {
    Status = SmbusHost->Read(CLOCK_GEN_SLAVE_ADDRESS, Register, SMBUS_READ_WORD, &TransferLength, Buffer);
    *Value = (UINT16)(Buffer[0] | (Buffer[1] << 8));
  } else {
    *Value = 0;  // the chip has only byte and word registers
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

extern "C" EFI_STATUS ClockWriteByte(const SMBUS_HOST_PPI *SmbusHost, UINT8 Register, UINT8 Value) {
  UINT8 Buffer[1] = {Value};
  UINTN TransferLength = 1;
  return SmbusHost->Write(CLOCK_GEN_SLAVE_ADDRESS, Register, SMBUS_WRITE_BYTE, &TransferLength, Buffer);
}

extern "C" VOID ClockChangeBegin(VOID) { ClockChangeControl(ClockChangeFormBegin); }
extern "C" VOID ClockChangeEnd(VOID) { ClockChangeControl(ClockChangeFormEnd); }
extern "C" VOID ClockChangeBeforeReset(VOID) { ClockChangeControl(ClockChangeFormBeforeReset); }

extern "C" EFI_STATUS ClockLocateHost(const EFI_PEI_SERVICES **PeiServices, const SMBUS_HOST_PPI **Host) {
  *Host = nullptr;
  return (*PeiServices)->LocatePpi(PeiServices, &kSmbusHostPpiGuid, 0, nullptr, PpiOut(Host));
}

extern "C" EFI_STATUS ReadClockDivider(const SMBUS_HOST_PPI *SmbusHost, UINT8 FirstRegister, UINT64 *Divider) {
  UINT64 Value = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Lowest byte first: each byte read enters at the top and moves down as the next ones arrive.
  for (UINT8 Index = 0; Index < 8; Index++) {
    UINT16 Byte = 0;
    Status = ClockRead(SmbusHost, (UINT8)(FirstRegister + Index), 1, &Byte);
    Value = (Value >> 8) | ((UINT64)(Byte & 0xFF) << 56);
  }
  *Divider = Value;
  return Status;
}

extern "C" EFI_STATUS WriteClockDivider(const SMBUS_HOST_PPI *SmbusHost, UINT8 FirstRegister, UINT64 Divider) {
  ClockChangeBegin();
  // Lowest byte first: each write takes the bottom byte, and the rest moves down.
  for (UINT8 Index = 0; Index < 8; Index++) {
    ClockWriteByte(SmbusHost, (UINT8)(FirstRegister + Index), (UINT8)Divider);
    Divider >>= 8;
  }
  ClockChangeEnd();
  return EFI_SUCCESS;
}

// code = 10^15 / (fraction x 10^9 / 2^28 + integer x 10^9), truncated to 16 bits. A divider whose
// denominator is zero (only bits 9-31 set) stands for no frequency: code 0.
extern "C" UINT16 FrequencyFromDivider(UINT64 Divider) {
  const UINT64 Upper = Divider >> 32;
  const UINT64 Integer = Divider & DIVIDER_INTEGER_MASK;
  const UINT64 Denominator = ((Upper * kDividerScale) >> kFractionBits) + Integer * kDividerScale;
  if (Denominator == 0) {
    return 0;
  }
  return (UINT16)(kCodeTimesDivider / Denominator);
}

// The divider for a code; the integer part is cut to its 9 bits (codes below
// CLOCK_MIN_DIVIDER_FREQUENCY do not fit). Code 0 has no divider: 0.
extern "C" UINT64 DividerFromFrequency(UINT16 Code) {
  if (Code == 0) {
    return 0;
  }
  const UINT64 Quotient = kCodeTimesDivider / Code;
  const UINT64 Integer = Quotient / kDividerScale;
  const UINT64 Remainder = Quotient % kDividerScale;
  const UINT64 Fraction = (Remainder << kFractionBits) / kDividerScale;
  return (Fraction << 32) | (Integer & DIVIDER_INTEGER_MASK);
}
