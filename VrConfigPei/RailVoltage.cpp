// SetRailVoltage: programs one rail either absolutely (VOUT_COMMAND) or as an offset
// (VOUT_CAL_OFFSET). The two exclude each other: a competing nonzero value is cleared first, and
// the source field of MFR_VOUT_SELECT is set to match afterwards.
#include "RailVoltage.h"

#include "Library/ModuleGuids.h"
#include "PmbusTransport.h"

constexpr VR_VOLTAGE_PPI mVrVoltagePpi = {VR_VOLTAGE_PPI_REVISION, 0, SetRailVoltage};

constexpr EFI_PEI_PPI_DESCRIPTOR mVrVoltagePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kVrVoltagePpiGuid),
    const_cast<VR_VOLTAGE_PPI *>(&mVrVoltagePpi)};

namespace {

constexpr BOOLEAN IsGiven(UINT16 Value) { return Value != 0x0000 && Value != 0xFFFF; }

constexpr UINT16 SourceOf(UINT16 Select) {
  return (UINT16)((Select & VOUT_SELECT_SOURCE_MASK) >> VOUT_SELECT_SOURCE_SHIFT);
}

constexpr UINT16 WithSource(UINT16 Select, UINT16 Source) {
  return (UINT16)((Select & ~VOUT_SELECT_SOURCE_MASK) | (Source << VOUT_SELECT_SOURCE_SHIFT));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SetRailVoltage(const VR_VOLTAGE_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                            UINT8 SlaveAddress, UINT16 Page, UINT16 VoutCommand,
                                            UINT8 OffsetMode, UINT16 Offset) {
  (VOID)This;
  const SMBUS_HOST_PPI *Host;
  EFI_STATUS Status = PmbusLocateHost(PeiServices, &Host);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PmbusDeviceReady(Host, SlaveAddress) != EFI_SUCCESS) {
    return EFI_DEVICE_ERROR;
  }

  PmbusUpdate(Host, SlaveAddress, PMBUS_PAGE, 1, Page);

  UINT16 Select = 0;
  PmbusRead(Host, SlaveAddress, PMBUS_MFR_VOUT_SELECT, 2, &Select, nullptr);
  UINT16 Source = SourceOf(Select);

  // The register to program, the one it competes with, and the source that selects it.
  UINT8 Target = PMBUS_VOUT_COMMAND;
  UINT8 Competitor = PMBUS_VOUT_CAL_OFFSET;
  UINT16 TargetSource = VOUT_SELECT_SOURCE_COMMAND;
  UINT16 Value = VoutCommand;
  if (!IsGiven(VoutCommand)) {
    if (!IsGiven(Offset)) {
      if (Source != VOUT_SELECT_SOURCE_NONE) {
        PmbusWrite(Host, SlaveAddress, PMBUS_MFR_VOUT_SELECT, 2, WithSource(Select, VOUT_SELECT_SOURCE_NONE), nullptr);
      }
      PmbusWrite(Host, SlaveAddress, PMBUS_VOUT_COMMAND, 2, 0, nullptr);
      return PmbusWrite(Host, SlaveAddress, PMBUS_VOUT_CAL_OFFSET, 2, 0, nullptr);
    }
    Target = PMBUS_VOUT_CAL_OFFSET;
    Competitor = PMBUS_VOUT_COMMAND;
    TargetSource = VOUT_SELECT_SOURCE_OFFSET;
    Value = Offset;
    if (OffsetMode == RAIL_OFFSET_MODE_NEGATIVE && (Offset & 0x8000) == 0) {
      Value = (UINT16)(0x10000 - Offset);
    }
  }

  // When the competitor holds a value and a source is selected: deselect, then clear the competitor.
  UINT16 Current = 0;
  PmbusRead(Host, SlaveAddress, Competitor, 2, &Current, nullptr);
  if (Current != 0 && Source != VOUT_SELECT_SOURCE_NONE) {
    PmbusWrite(Host, SlaveAddress, PMBUS_MFR_VOUT_SELECT, 2, WithSource(Select, VOUT_SELECT_SOURCE_NONE), nullptr);
    PmbusWrite(Host, SlaveAddress, Competitor, 2, 0, nullptr);
    Source = VOUT_SELECT_SOURCE_NONE;
  }
  Status = PmbusUpdate(Host, SlaveAddress, Target, 2, Value);
  if (Source == TargetSource) {
    return Status;
  }
  return PmbusWrite(Host, SlaveAddress, PMBUS_MFR_VOUT_SELECT, 2, WithSource(Select, TargetSource), nullptr);
}
