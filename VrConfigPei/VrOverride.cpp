// Build-time register overrides. The module ships a table holding only the end row, so it
// applies no override; a platform adds rows here. Each applied row is one read and one write,
// the write made even when the value does not change.
#include "VrOverride.h"

#include "PmbusTransport.h"
#include "VrConfigPei.h"

constexpr VR_OVERRIDE_ENTRY mVrOverrideTable[] = {
    {VR_OVERRIDE_END, 0xFF, 0xFF, 0xFFFF, 0xFFFF},
};

static_assert(VrOverrideRowsFit(mVrOverrideTable), "override rows are byte or word rows (Length 1 or 2)");
static_assert(sizeof(mVrOverrideTable) / sizeof(mVrOverrideTable[0]) <= 255, "rows are counted in 8 bits");

extern "C" VOID ApplyVrOverrideRows(const SMBUS_HOST_PPI *SmbusHost, const VR_OVERRIDE_ENTRY *Table,
                                    UINT8 RowCount) {
  for (UINT8 Regulator = 0; Regulator < VR_REGULATOR_COUNT; Regulator++) {
    const UINT8 SlaveAddress = mVrSlaveAddresses[Regulator];
    if (PmbusDeviceReady(SmbusHost, SlaveAddress) != EFI_SUCCESS) {
      continue;
    }
    for (UINT8 Row = 0; Row < RowCount && Table[Row].SlaveAddress != VR_OVERRIDE_END; Row++) {
      const VR_OVERRIDE_ENTRY &Entry = Table[Row];
      if (Entry.SlaveAddress != SlaveAddress) {
        continue;
      }
      UINT16 Value = 0;
      PmbusRead(SmbusHost, SlaveAddress, Entry.Command, Entry.Length, &Value, nullptr);
      Value = (UINT16)((Value & ~Entry.ClearMask) | Entry.SetMask);
      PmbusWrite(SmbusHost, SlaveAddress, Entry.Command, Entry.Length, Value, nullptr);
    }
  }
}

extern "C" EFI_STATUS ApplyVrOverrideTable(const EFI_PEI_SERVICES **PeiServices) {
  const SMBUS_HOST_PPI *SmbusHost;
  EFI_STATUS Status = PmbusLocateHost(PeiServices, &SmbusHost);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ApplyVrOverrideRows(SmbusHost, mVrOverrideTable, (UINT8)(sizeof(mVrOverrideTable) / sizeof(mVrOverrideTable[0])));
  return EFI_SUCCESS;
}
