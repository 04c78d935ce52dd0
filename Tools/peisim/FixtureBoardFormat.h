/* The board image the platform fixture of the real-firmware tests reads from QEMU's firmware
 * configuration device (file "opt/peisim/board"), written by peisim (FixtureBoard.cpp; `peisim
 * show-scenario --fixture-board`) from the scenario that peisim runs: plain C, for both sides. Little-endian, byte-packed, in this order:
 *
 *   "PFXB"  u16 version (2)  u16 total length  u32 boot mode
 *   u8 device count, then per device: u8 address, u8 kind, and
 *     kind 1 (regulator): u8 page count, u8 PAGE, u8 PMBUS_REVISION, u8 MFR_EXT_ENABLE,
 *       u16 MFR_EXT_ADDRESS, u8 register count R, u8 extended-register count E,
 *       R x {u8 code, u8 width (bytes), u8 paged}, page count x R x u16 value (page by page; a
 *       register that is not paged keeps its value in page 0's slot), E x {u16 address, u32 value}
 *     kind 2 (clock generator): u8 CLOCK_GEN_BANK_SELECT, u16 CLOCK_GEN_ID, u8 CLOCK1_DIVIDER[8],
 *       u8 CLOCK2_DIVIDER[8] (low byte first), u8 SPREAD_CONTROL, u8 SPREAD_AMOUNT[2]
 *   u8 fault count, then per fault: u8 flags (1 address, 2 command, 4 operation given; 8 a failed
 *     write still lands), u8 address, u8 command, u8 operation, u16 occurrence (0: every),
 *     u32 status, u8 bytes left in a read buffer, those bytes
 *   u8 CMOS[256]
 *   u8 HOB count, then per HOB: u16 length, the HOB's bytes (header included)
 *   u8 record count, then per record: u16 length, the SETUP_DATA bytes
 *   u8 call count, then per call: u8 kind (1 SetRailVoltage, 2 ProgramClockFrequencies,
 *     3 ProgramSpreadSpectrum), u8 slave address, u16 page, u16 VOUT_COMMAND, u8 offset mode,
 *     u16 offset, u8 record index
 *   u8 the platform's SMBus PPI: 1 SMBUS_HOST_PPI, 2 the standard EFI_PEI_SMBUS2_PPI (the SMBus
 *     bridge, dispatched after the two modules, installs SMBUS_HOST_PPI over it)
 */
#ifndef FIXTURE_BOARD_FORMAT_H_
#define FIXTURE_BOARD_FORMAT_H_

#define FIXTURE_BOARD_VERSION 2
#define FIXTURE_KIND_REGULATOR 1
#define FIXTURE_KIND_CLOCK 2
#define FIXTURE_FAULT_ADDRESS 0x01
#define FIXTURE_FAULT_COMMAND 0x02
#define FIXTURE_FAULT_OPERATION 0x04
#define FIXTURE_FAULT_REACHES_DEVICE 0x08
#define FIXTURE_CALL_SET_RAIL_VOLTAGE 1
#define FIXTURE_CALL_PROGRAM_CLOCK_FREQUENCIES 2
#define FIXTURE_CALL_PROGRAM_SPREAD_SPECTRUM 3
#define FIXTURE_SMBUS_HOST_PPI 1
#define FIXTURE_SMBUS2_PPI 2

#endif
