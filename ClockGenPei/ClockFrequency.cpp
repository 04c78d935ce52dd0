// ProgramClockFrequencies, the first service of CLOCK_GEN_PPI: adjusts the caller's record from
// the CLOCK_STATE_HOB and CMOS, sets clock 1 in one divider write, ramps clock 2 toward its target
// in steps of CLOCK2_RAMP_STEP codes (at most CLOCK2_RAMP_LIMIT a call), records the frequencies in
// the HOB, and resets the platform after a divider change unless the HOB exempts it.
#include "ClockGenPei.h"

#include "ClockGenerator.h"
#include "ClockState.h"
#include "Library/CpuPrimitives.h"
#include "Library/ModuleGuids.h"

#define CLOCK_MODE_KEEP 2  // ClockMode: leave both clocks as they are

namespace {

// Clock 2's ramp from F2 toward T2, compared each step with D2, the divider read at the start.
// Returns whether it wrote a divider; *F2 follows the steps written.
BOOLEAN RampClock2(const SMBUS_HOST_PPI *Host, UINT64 D2, UINT16 *F2, UINT16 T2) {
  const BOOLEAN Up = T2 > *F2;
  UINT32 Distance = Up ? (UINT32)(T2 - *F2) : (UINT32)(*F2 - T2);
  if (Distance > CLOCK2_RAMP_LIMIT) {
    Distance = CLOCK2_RAMP_LIMIT;
  }
  const UINT32 Steps = (Distance + CLOCK2_RAMP_STEP - 1) / CLOCK2_RAMP_STEP;
  BOOLEAN Written = FALSE;
  for (UINT32 Step = 0; Step < Steps; Step++) {
    INT32 Next = Up ? (INT32)*F2 + CLOCK2_RAMP_STEP : (INT32)*F2 - CLOCK2_RAMP_STEP;
    if (Up ? Next > (INT32)T2 : Next < (INT32)T2) {
      Next = T2;
    }
    if (!HasClockDivider((UINT16)Next)) {
      continue;  // no divider stands for this code: the chip keeps what it holds
    }
    const UINT64 Divider = DividerFromFrequency((UINT16)Next);
    if (Divider != D2) {
      WriteClockDivider(Host, CLOCK2_DIVIDER, Divider);
      Written = TRUE;
      *F2 = (UINT16)Next;
    }
  }
  return Written;
}

// The record as this call programs it: nominal clocks when the HOB's policy is not clock control,
// a nominal clock 2 when CMOS does not allow it, and clock 1 lowered by its reduction (which the
// HOB records).
VOID AdjustRecord(CLOCK_STATE_HOB *Hob, SETUP_DATA *SetupData) {
  if (Hob->ClockStateId != CLOCK_CONTROL_ID) {
    SetupData->Clock1Frequency = NOMINAL_FREQUENCY;
    SetupData->Clock2Frequency = NOMINAL_FREQUENCY;
    SetupData->ClockMode = 0;
    SetupData->Clock1Reduction = 0;
  }
  if ((CmosReadUpper(CMOS_CLOCK2_POLICY) & CMOS_CLOCK2_ALLOWED) == 0) {
    SetupData->Clock2Frequency = NOMINAL_FREQUENCY;
  }
  if (SetupData->Clock1Reduction != 0) {
    // A reduction that reaches the frequency leaves no frequency (0), never a wrapped-around one.
    const UINT16 Frequency = SetupData->Clock1Frequency;
    const UINT16 Reduction = SetupData->Clock1Reduction;
    SetupData->Clock1Frequency = Reduction < Frequency ? (UINT16)(Frequency - Reduction) : 0;
    Hob->Clock1Reduced = SetupData->Clock1Frequency;
  }
}

// What the chip holds: selects the divider bank and reads both dividers (0 when unreadable); the
// HOB records their frequencies (nominal for a zero divider). Returns the status of clock 2's read
// (clock 1's is not kept).
EFI_STATUS ReadClocks(const SMBUS_HOST_PPI *Host, CLOCK_STATE_HOB *Hob, UINT64 *D1, UINT16 *F1, UINT64 *D2, UINT16 *F2) {
  ClockWriteByte(Host, CLOCK_GEN_BANK_SELECT, CLOCK_GEN_BANK_DIVIDERS);
  ReadClockDivider(Host, CLOCK1_DIVIDER, D1);
  if (*D1 != 0) {
    *F1 = FrequencyFromDivider(*D1);
  }
  Hob->Clock1Current = *F1;
  const EFI_STATUS Status = ReadClockDivider(Host, CLOCK2_DIVIDER, D2);
  if (*D2 != 0) {
    *F2 = FrequencyFromDivider(*D2);
  }
  Hob->Clock2Current = *F2;
  return Status;
}

VOID ResetPlatform(VOID) {
  ClockChangeBeforeReset();
  MmioWrite32(PLATFORM_RESET_REGISTER, MmioRead32(PLATFORM_RESET_REGISTER) & ~(UINT32)PLATFORM_RESET_REGISTER_BIT);
  IoWrite8(RESET_CONTROL_PORT, RESET_CONTROL_RESET);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ProgramClockFrequencies(const CLOCK_GEN_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                                     SETUP_DATA *SetupData) {
  (VOID)This;
  CLOCK_STATE_HOB *Hob;
  const SMBUS_HOST_PPI *Host;
  EFI_STATUS Status = ClockHostAndState(PeiServices, &Host, &Hob);
  if (EFI_ERROR(Status)) {
    return Status;  // without the HOB, chip, record and HOB stay untouched
  }

  AdjustRecord(Hob, SetupData);
  UINT64 D1 = 0, D2 = 0;
  UINT16 F1 = NOMINAL_FREQUENCY, F2 = NOMINAL_FREQUENCY;
  Status = ReadClocks(Host, Hob, &D1, &F1, &D2, &F2);
  if (D1 == 0 || SetupData->ClockMode == CLOCK_MODE_KEEP) {
    return Status;
  }

  // A divider written makes the call succeed and resets the platform, unless the HOB exempts the
  // change; the HOB records a target as reached only when no reset follows.
  const BOOLEAN ResetExempt = Hob->ResetExempt == CLOCK_RESET_EXEMPT;
  BOOLEAN ResetFollows = FALSE;

  // Clock 1: one write.
  const UINT16 T1 = SetupData->Clock1Frequency;
  if (T1 != NOMINAL_FREQUENCY || F1 != NOMINAL_FREQUENCY) {
    const BOOLEAN Programmable = HasClockDivider(T1);
    if (Programmable) {
      // One write of the target's divider, when it differs from the one read at the start.
      const UINT64 N1 = DividerFromFrequency(T1);
      if (N1 != D1) {
        WriteClockDivider(Host, CLOCK1_DIVIDER, N1);
        Status = EFI_SUCCESS;
        ResetFollows = TRUE;
      }
    }
    if (ResetExempt) {
      ResetFollows = FALSE;
    }
    if (!ResetFollows && Programmable) {
      Hob->Clock1Current = T1;
    }
  }

  // Clock 2: the ramp.
  const UINT16 T2 = SetupData->Clock2Frequency;
  if (T2 != NOMINAL_FREQUENCY || F2 != NOMINAL_FREQUENCY) {
    if (RampClock2(Host, D2, &F2, T2)) {
      Status = EFI_SUCCESS;
      ResetFollows = TRUE;
    }
    if (ResetExempt) {
      ResetFollows = FALSE;
    }
    if (!ResetFollows) {
      // A target no divider stands for was not approached: the HOB keeps where clock 2 is.
      Hob->Clock2Current = HasClockDivider(T2) ? T2 : F2;
      return Status;
    }
  }

  // The reset decision.
  if (ResetFollows) {
    ResetPlatform();
  }
  return Status;
}
