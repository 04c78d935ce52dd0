// VR_VOLTAGE_PPI: sets one regulator rail's output voltage (absolute or as an offset).
#pragma once

// Built on the PI base definitions, which the includer provides first: the base package's PiPei.h
// in a platform build, PeiModulesBase/PiPei.h elsewhere.

#define VR_VOLTAGE_PPI_GUID \
  { 0x50129D0A, 0x2DC3, 0x4D8B, { 0xBE, 0x84, 0x46, 0x6E, 0xB3, 0xA7, 0xC2, 0xF3 } }

#define VR_VOLTAGE_PPI_REVISION 0x00010000

typedef struct _VR_VOLTAGE_PPI VR_VOLTAGE_PPI;

// VoutCommand and Offset are raw register values; 0x0000 and 0xFFFF mean "not given".
// OffsetMode 2 applies Offset as a negative magnitude.
typedef EFI_STATUS(EFIAPI *VR_SET_RAIL_VOLTAGE)(const VR_VOLTAGE_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                                UINT8 SlaveAddress, UINT16 Page, UINT16 VoutCommand,
                                                UINT8 OffsetMode, UINT16 Offset);

struct _VR_VOLTAGE_PPI {
  UINT32 Revision;
  UINT32 Reserved;
  VR_SET_RAIL_VOLTAGE SetRailVoltage;
};
STATIC_ASSERT(OFFSET_OF(VR_VOLTAGE_PPI, SetRailVoltage) == 8, "SetRailVoltage at +8");
STATIC_ASSERT(sizeof(VR_VOLTAGE_PPI) == 8 + sizeof(VOID *), "VR_VOLTAGE_PPI size");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gVrVoltagePpiGuid;
#ifdef __cplusplus
}
#endif
