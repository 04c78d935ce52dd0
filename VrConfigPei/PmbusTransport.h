// PMBus transport of the regulator module: length-based reads and writes over SMBUS_HOST_PPI,
// the presence check, and the extended-register window. Also the regulator command codes.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Ppi/SmbusHost.h"

// PMBus commands (standard names) and the manufacturer commands of the regulators.
#define PMBUS_PAGE 0x00
#define PMBUS_VOUT_COMMAND 0x21
#define PMBUS_VOUT_CAL_OFFSET 0x23
#define PMBUS_VOUT_MAX 0x24
#define PMBUS_VOUT_DROOP 0x28
#define PMBUS_FREQUENCY_SWITCH 0x33
#define PMBUS_IOUT_OC_FAULT_LIMIT 0x46
#define PMBUS_OT_FAULT_LIMIT 0x4F
#define PMBUS_PMBUS_REVISION 0x98
#define PMBUS_MFR_EXT_DATA 0xC5
#define PMBUS_MFR_EXT_ADDRESS 0xC7
#define PMBUS_MFR_CURRENT_LIMIT_AUX 0xEA
#define PMBUS_MFR_VOUT_SELECT 0xF0
#define PMBUS_MFR_EXT_ENABLE 0xF3

#define MFR_EXT_ENABLE_WINDOW 0x01       // bit 0 of MFR_EXT_ENABLE opens the extended window
#define PMBUS_HALT_POST_CODE 0xCD        // written to port 0x80 before the halt
#define POST_CODE_PORT 0x80
#define PMBUS_PRESENCE_ATTEMPTS 3
#define PMBUS_REVISION_NO_ANSWER 0xFF
#define PMBUS_EXT_ACCESS_DELAY 25

// On IA32 the transport functions take the host and the slave address in registers (fastcall:
// ECX, EDX) and pop their own stack arguments: they are the module's own functions, called from
// dozens of places, and every one of those calls is shorter for it. The host build has no such
// convention and ignores the macro.
#if defined(MDE_CPU_IA32)
#define PMBUSCALL __attribute__((fastcall))
#else
#define PMBUSCALL
#endif

// Locates SMBUS_HOST_PPI (instance 0); *Host stays nullptr when LocatePpi fails.
EFI_STATUS PMBUSCALL PmbusLocateHost(const EFI_PEI_SERVICES **PeiServices, const SMBUS_HOST_PPI **Host);
EFI_STATUS PMBUSCALL PmbusRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT8 Command, UINT8 Length,
                               UINT16 *Value, UINT8 *Buffer);
EFI_STATUS PMBUSCALL PmbusWrite(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT8 Command, UINT8 Length,
                                UINT16 Value, UINT8 *Buffer);
// Read-compare-write of a byte or word register: Target is written only when the value read
// differs. Returns the status of the last transfer made.
EFI_STATUS PMBUSCALL PmbusUpdate(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT8 Command, UINT8 Length,
                                 UINT16 Target);
EFI_STATUS PMBUSCALL PmbusDeviceReady(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress);
VOID PMBUSCALL PmbusExtRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, UINT32 *Value);
VOID PMBUSCALL PmbusExtWrite(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, UINT32 Value);
