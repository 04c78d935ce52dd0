// The rail voltage service of VR_VOLTAGE_PPI and the descriptor that publishes it.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Ppi/VrVoltage.h"

// Source field of MFR_VOUT_SELECT: bits 5:4.
#define VOUT_SELECT_SOURCE_MASK 0x0030
#define VOUT_SELECT_SOURCE_SHIFT 4
#define VOUT_SELECT_SOURCE_NONE 0     // neither register selected
#define VOUT_SELECT_SOURCE_OFFSET 1   // VOUT_CAL_OFFSET selected
#define VOUT_SELECT_SOURCE_COMMAND 3  // VOUT_COMMAND selected
#define RAIL_OFFSET_MODE_NEGATIVE 2

extern "C" EFI_STATUS EFIAPI SetRailVoltage(const VR_VOLTAGE_PPI *This, const EFI_PEI_SERVICES **PeiServices,
                                            UINT8 SlaveAddress, UINT16 Page, UINT16 VoutCommand,
                                            UINT8 OffsetMode, UINT16 Offset);

extern const VR_VOLTAGE_PPI mVrVoltagePpi;
extern const EFI_PEI_PPI_DESCRIPTOR mVrVoltagePpiDescriptor;
