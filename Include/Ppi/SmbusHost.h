// SMBUS_HOST_PPI: the platform's SMBus transfer interface, installed by another platform module.
#pragma once

// Built on the PI base definitions, which the includer provides first: the base package's PiPei.h
// in a platform build, PeiModulesBase/PiPei.h elsewhere.

#define SMBUS_HOST_PPI_GUID \
  { 0x2BFEED9C, 0xAAE8, 0x4D99, { 0x84, 0xF9, 0xFA, 0xD7, 0x7C, 0xE8, 0x98, 0xAB } }

// Operation codes.
#define SMBUS_READ_BYTE 0x82
#define SMBUS_READ_WORD 0x83
#define SMBUS_READ_BLOCK 0x84
#define SMBUS_WRITE_BYTE 0x02
#define SMBUS_WRITE_WORD 0x03
#define SMBUS_WRITE_BLOCK 0x04

// Read and Write share one signature and get neither the PPI nor the PEI services. Only the low
// 8 bits of SlaveAddress, Command and *Length are meaningful; Buffer holds the data in bus order,
// a word low byte first, a block without a count byte.
typedef EFI_STATUS(EFIAPI *SMBUS_HOST_TRANSFER)(UINTN SlaveAddress, UINTN Command, UINTN Operation,
                                                UINTN *Length, VOID *Buffer);

typedef struct _SMBUS_HOST_PPI {
  VOID *Reserved0;
  VOID *Reserved1;
  SMBUS_HOST_TRANSFER Read;
  SMBUS_HOST_TRANSFER Write;
} SMBUS_HOST_PPI;
STATIC_ASSERT(OFFSET_OF(SMBUS_HOST_PPI, Read) == 2 * sizeof(VOID *), "Read is the third slot");
STATIC_ASSERT(OFFSET_OF(SMBUS_HOST_PPI, Write) == 3 * sizeof(VOID *), "Write is the fourth slot");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gSmbusHostPpiGuid;
#ifdef __cplusplus
}
#endif
