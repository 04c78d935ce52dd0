// The external clock generator at SMBus 0xD2: its register map, the SMBus access, the control
// sequence on port 0x1854 around every divider change, and the divider arithmetic.
#pragma once

#include "PeiModulesBase/PiPei.h"
#include "Ppi/SmbusHost.h"

#define CLOCK_GEN_SLAVE_ADDRESS 0xD2

// Registers (8-bit commands on slave 0xD2). The bank-select register works in any bank.
#define CLOCK_GEN_BANK_SELECT 0xFD
#define CLOCK_GEN_ID 0x00          // bank 0, word
#define CLOCK1_DIVIDER 0xE0        // bank 1, eight byte registers, little-endian
#define CLOCK2_DIVIDER 0xF0        // bank 1, eight byte registers, little-endian
#define SPREAD_CONTROL 0xC1        // bank 2
#define SPREAD_AMOUNT_LOW 0xC2     // bank 2
#define SPREAD_AMOUNT_HIGH 0xC3    // bank 2
#define CLOCK_GEN_BANK_ID 0
#define CLOCK_GEN_BANK_DIVIDERS 1
#define CLOCK_GEN_BANK_SPREAD 2

// The 32-bit platform register that brackets every divider change, and the bits the module
// changes (every other bit is written back as read).
#define CLOCK_CHANGE_CONTROL_PORT 0x1854
#define CLOCK_CHANGE_COUNT_MASK 0x000003FFu   // bits 0-9: the change count; the begin writes 1
#define CLOCK_CHANGE_COUNT 1u
#define CLOCK_CHANGE_STARTED 0x00002000u      // bit 13: set at the begin, left set
#define CLOCK_CHANGE_IN_PROGRESS 0x00004000u  // bit 14: set at the begin, cleared at the end
#define CLOCK_CHANGE_ARMED 0x00408000u        // bits 15 and 22: set at the begin, cleared at the end
                                              // and before the clock-change reset
#define CLOCK_CHANGE_COMMIT 0x80000000u       // bit 31: set by the begin's second write

// Frequency codes: code x divider = 1,000,000; 10000 is nominal (divider integer part 100).
#define NOMINAL_FREQUENCY 10000
#define DIVIDER_INTEGER_MASK 0x1FFULL
// The lowest code whose divider integer part fits in 9 bits (511). Lower codes have no divider
// that represents them, and code 0 none at all: such a code is never written to the chip.
#define CLOCK_MIN_DIVIDER_FREQUENCY 1954

extern "C" {
EFI_STATUS ClockRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 Register, UINT8 Length, UINT16 *Value);
EFI_STATUS ClockWriteByte(const SMBUS_HOST_PPI *SmbusHost, UINT8 Register, UINT8 Value);
// The control sequence on CLOCK_CHANGE_CONTROL_PORT, each a read of the register and its writes.
VOID ClockChangeBegin(VOID);        // before a divider is written
VOID ClockChangeEnd(VOID);          // after it
VOID ClockChangeBeforeReset(VOID);  // just before the platform reset that follows a change
// SMBUS_HOST_PPI; *Host is null when it is not installed.
EFI_STATUS ClockLocateHost(const EFI_PEI_SERVICES **PeiServices, const SMBUS_HOST_PPI **Host);
// Reads the eight registers from FirstRegister up; the status is that of the eighth read.
EFI_STATUS ReadClockDivider(const SMBUS_HOST_PPI *SmbusHost, UINT8 FirstRegister, UINT64 *Divider);
EFI_STATUS WriteClockDivider(const SMBUS_HOST_PPI *SmbusHost, UINT8 FirstRegister, UINT64 Divider);
UINT16 FrequencyFromDivider(UINT64 Divider);
UINT64 DividerFromFrequency(UINT16 Code);
}

static inline BOOLEAN HasClockDivider(UINT16 Code) { return Code >= CLOCK_MIN_DIVIDER_FREQUENCY; }
