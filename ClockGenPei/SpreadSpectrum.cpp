// ProgramSpreadSpectrum, the second service of CLOCK_GEN_PPI: switches the clock generator's spread
// spectrum on (with the scaled amount) or off from the caller's record. CMOS byte 0xC0 other than
// CLOCK_CONTROL_ID forces it on.
#include "ClockGenPei.h"

#include "ClockGenerator.h"
#include "ClockState.h"
#include "Library/ModuleGuids.h"

#define SPREAD_ENABLE_ON 1
#define SPREAD_CONTROL_ON 0x02      // bit 1: spread spectrum on
#define SPREAD_CONTROL_CENTER 0x01  // bit 0: cleared when switching on

namespace {

// SpreadAmount x 960000 / 100000, that is x 48 / 5 rounded down, held by the two 8-bit amount
// registers; an amount beyond their range is written as the largest they hold.
UINT16 ScaledSpreadAmount(UINT16 SpreadAmount) {
  const UINT32 Scaled = (UINT32)SpreadAmount * 48 / 5;
  return Scaled > 0xFFFF ? (UINT16)0xFFFF : (UINT16)Scaled;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ProgramSpreadSpectrum(const CLOCK_GEN_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                                   SETUP_DATA *SetupData) {
  (VOID)This;
  const UINT8 Policy = CmosRead(CMOS_SPREAD_POLICY);
  const SMBUS_HOST_PPI *Host;
  EFI_STATUS Status = ClockLocateHost(PeiServices, &Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Policy != CLOCK_CONTROL_ID) {
    SetupData->SpreadEnable = SPREAD_ENABLE_ON;
  }

  ClockWriteByte(Host, CLOCK_GEN_BANK_SELECT, CLOCK_GEN_BANK_SPREAD);
  UINT16 Control = 0;
  ClockRead(Host, SPREAD_CONTROL, 1, &Control);
  if (SetupData->SpreadEnable == SPREAD_ENABLE_ON) {
    const UINT16 Amount = ScaledSpreadAmount(SetupData->SpreadAmount);
    ClockWriteByte(Host, SPREAD_CONTROL, (UINT8)((Control & ~SPREAD_CONTROL_CENTER) | SPREAD_CONTROL_ON));
    ClockWriteByte(Host, SPREAD_AMOUNT_LOW, (UINT8)(Amount & 0xFF));
    return ClockWriteByte(Host, SPREAD_AMOUNT_HIGH, (UINT8)(Amount >> 8));
  }
  return ClockWriteByte(Host, SPREAD_CONTROL, (UINT8)(Control & ~SPREAD_CONTROL_ON));
}
