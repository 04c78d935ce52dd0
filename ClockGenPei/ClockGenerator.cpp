// The clock generator at SMBus 0xD2: byte and word register access, the control sequence on port
// 0x1854 that brackets every divider change, and the conversions between frequency codes and the
// chip's 64-bit dividers (9-bit integer part in bits 0-8, 28-bit fraction in bits 32-63).
#include "ClockGenerator.h"

#include "Library/CpuPrimitives.h"

namespace {

constexpr UINT64 kCodeTimesDivider = 1000000000000000ULL;  // 10^15: code x divider, scaled by 10^9
constexpr UINT64 kDividerScale = 1000000000ULL;            // 10^9: one unit of the integer part
constexpr unsigned kFractionBits = 28;

// Bits of CLOCK_CHANGE_CONTROL_PORT.
constexpr UINT32 kChangeCountMask = 0x000003FF;     // bits 0-9: the change count field
constexpr UINT32 kChangeBeginBits = 0x0040E000;     // bits 22, 15, 14, 13
constexpr UINT32 kChangeCommit = 0x80000000;        // bit 31, set by the second write
constexpr UINT32 kChangeEndMask = 0xFFBF3FFF;       // clears bits 22, 15, 14
constexpr UINT32 kChangeBeforeResetMask = 0xFFBF7FFF;  // clears bits 22, 15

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

// Read-modify-write of the control register. The end and before-reset forms share their one write.
extern "C" __attribute__((noinline)) UINT8 ClockChangeControl(UINT8 Operation, UINT8 Argument) {
  const UINT32 Current = IoRead32(CLOCK_CHANGE_CONTROL_PORT);
  if (Operation == CLOCK_CHANGE_BEGIN) {
    const UINT32 Begin = (Current & ~kChangeCountMask) | ((UINT32)(Argument - 1) & kChangeCountMask) | kChangeBeginBits;
    IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Begin);
    IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Begin | kChangeCommit);
    return 0;
  }
  IoWrite32(CLOCK_CHANGE_CONTROL_PORT, Current & (Operation == CLOCK_CHANGE_END ? kChangeEndMask : kChangeBeforeResetMask));
  return 0;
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
