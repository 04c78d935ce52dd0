// The build-time register overrides: rows of (regulator, command, length, clear mask, set mask)
// applied read-modify-write to each answering regulator before the Setup-driven programming.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Ppi/SmbusHost.h"

#define VR_OVERRIDE_END 0xFF  // SlaveAddress of the row that ends the table

#pragma pack(push, 1)
struct VR_OVERRIDE_ENTRY {
  UINT8 SlaveAddress;  // 8-bit SMBus address of the regulator; VR_OVERRIDE_END ends the table
  UINT8 Command;       // PMBus command to modify
  UINT8 Length;        // 1 for a byte register, 2 for a word register
  UINT16 ClearMask;    // bits cleared in the value read
  UINT16 SetMask;      // bits set after clearing
};
#pragma pack(pop)

static_assert(sizeof(VR_OVERRIDE_ENTRY) == 7, "an override row is 7 bytes");
static_assert(alignof(VR_OVERRIDE_ENTRY) == 1, "override rows are byte-packed");
static_assert(offsetof(VR_OVERRIDE_ENTRY, Command) == 1, "Command at +1");
static_assert(offsetof(VR_OVERRIDE_ENTRY, Length) == 2, "Length at +2");
static_assert(offsetof(VR_OVERRIDE_ENTRY, ClearMask) == 3, "ClearMask at +3");
static_assert(offsetof(VR_OVERRIDE_ENTRY, SetMask) == 5, "SetMask at +5");

// The walk passes no block buffer, so every row it can reach (those before the end row) must be
// a byte or word row. The built-in table is checked with this at build time.
template <UINTN RowCount>
constexpr bool VrOverrideRowsFit(const VR_OVERRIDE_ENTRY (&Table)[RowCount]) {
  for (UINTN Index = 0; Index < RowCount && Table[Index].SlaveAddress != VR_OVERRIDE_END; Index++) {
    if (Table[Index].Length > 2) {
      return false;
    }
  }
  return true;
}

// Rows fixed at build time (see VrOverride.cpp), ended by a row whose SlaveAddress is VR_OVERRIDE_END.
extern const VR_OVERRIDE_ENTRY mVrOverrideTable[];

extern "C" {
// Locates the SMBus host and applies mVrOverrideTable. Returns the failure status of LocatePpi,
// otherwise EFI_SUCCESS.
EFI_STATUS ApplyVrOverrideTable(const EFI_PEI_SERVICES **PeiServices);
// The walk itself over any table of RowCount rows: for each regulator of mVrSlaveAddresses that
// answers, its rows in table order, up to the end row or the last row.
VOID ApplyVrOverrideRows(const SMBUS_HOST_PPI *SmbusHost, const VR_OVERRIDE_ENTRY *Table, UINT8 RowCount);
}
