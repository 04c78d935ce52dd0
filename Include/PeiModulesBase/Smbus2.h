/* EFI_PEI_SMBUS2_PPI of the UEFI PI standard (volume 5, SMBus host controller): the standard SMBus
   interface a platform offers, which the SMBus bridge module turns into SMBUS_HOST_PPI. Execute is
   all the bridge calls; the other three services are never called here. */
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#define EFI_PEI_SMBUS2_PPI_GUID \
  { 0x9CA93627, 0xB65B, 0x4324, { 0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43 } }

/* The 7-bit device address, passed by value in one native word. */
__extension__ typedef struct {
  UINTN SmbusDeviceAddress : 7;
} EFI_SMBUS_DEVICE_ADDRESS;

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

typedef enum {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;

typedef struct _EFI_PEI_SMBUS2_PPI EFI_PEI_SMBUS2_PPI;

/* Length: the bytes the operation moves (1 for a byte, 2 for a word, the count of a block);
   Buffer: the data, a word low byte first, a block without its count byte. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(CONST EFI_PEI_SMBUS2_PPI *This,
                                                                EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                                EFI_SMBUS_DEVICE_COMMAND Command,
                                                                EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                                UINTN *Length, VOID *Buffer);

struct _EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  VOID *ArpDevice;
  VOID *GetArpMap;
  VOID *Notify;
  EFI_GUID Identifier;
};
STATIC_ASSERT(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == sizeof(UINTN), "the device address is one native word");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof(VOID *), "Identifier after the four services");

#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gEfiPeiSmbus2PpiGuid;
#ifdef __cplusplus
}
#endif
