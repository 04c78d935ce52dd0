/* SmbusBridgePei: SMBUS_HOST_PPI on a platform that offers the standard EFI_PEI_SMBUS2_PPI. The
   entry point waits for the standard PPI; when it appears, the module installs SMBUS_HOST_PPI,
   whose Read and Write each make one Execute of the standard PPI, with the operation mapped and
   its status passed back. The module keeps nothing: Read and Write are handed neither a PPI nor the
   PEI services, so each finds the services through the table pointer the Foundation keeps and
   locates the standard PPI anew.

   Plain C11. A platform builds it with its own base package (SmbusBridgePei.inf); our own build
   compiles it against our base definitions (PEI_MODULES_OWN_BASE) into a TE image. */
#if defined(PEI_MODULES_OWN_BASE)
#include "PeiModulesBase/PiPei.h"
#include "PeiModulesBase/PeiServicesTablePointer.h"
#include "PeiModulesBase/Smbus2.h"
#else
#include <PiPei.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/Smbus2.h>
#endif
#include <Ppi/SmbusHost.h>

EFI_STATUS EFIAPI SmbusBridgePeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI SmbusBridgeOnSmbus2(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi);
EFI_STATUS EFIAPI SmbusBridgeRead(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length, VOID *Buffer);
EFI_STATUS EFIAPI SmbusBridgeWrite(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length, VOID *Buffer);

static CONST SMBUS_HOST_PPI mSmbusBridgeHost = {0, 0, SmbusBridgeRead, SmbusBridgeWrite};

static CONST EFI_PEI_PPI_DESCRIPTOR mSmbusBridgeHostDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gSmbusHostPpiGuid, (VOID *)&mSmbusBridgeHost};

static CONST EFI_PEI_NOTIFY_DESCRIPTOR mSmbusBridgeNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiSmbus2PpiGuid,
    SmbusBridgeOnSmbus2};

EFI_STATUS EFIAPI SmbusBridgePeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  return (*PeiServices)->NotifyPpi(PeiServices, &mSmbusBridgeNotify);
}

EFI_STATUS EFIAPI SmbusBridgeOnSmbus2(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi) {
  CONST EFI_PEI_SERVICES **Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  return (*Services)->InstallPpi(Services, &mSmbusBridgeHostDescriptor);
}

/* One transfer: SMBUS_HOST_PPI's operation code (only its low 8 bits count, as of the address, the
   command and the length) as the standard operation, the 8-bit write-form address as the 7-bit
   device address, and the bytes the operation moves: 1 for a byte, 2 for a word, the low 8 bits of
   *Length for a block. A code that is not one of the slot's three, or a missing length or buffer,
   is refused with EFI_INVALID_PARAMETER before anything is located; a failed LocatePpi returns its
   status; otherwise Execute's status is returned. *Length is left as it is. */
static EFI_STATUS SmbusBridgeTransfer(BOOLEAN Read, UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length,
                                      VOID *Buffer) {
  CONST EFI_PEI_SERVICES **PeiServices;
  EFI_PEI_SMBUS2_PPI *Smbus2 = 0;
  EFI_SMBUS_DEVICE_ADDRESS Address = {0};
  EFI_SMBUS_OPERATION Standard;
  UINTN Count;
  EFI_STATUS Status;

  switch ((UINT8)Operation) {
    case SMBUS_READ_BYTE:
    case SMBUS_WRITE_BYTE:
      Count = 1;
      Standard = Read ? EfiSmbusReadByte : EfiSmbusWriteByte;
      break;
    case SMBUS_READ_WORD:
    case SMBUS_WRITE_WORD:
      Count = 2;
      Standard = Read ? EfiSmbusReadWord : EfiSmbusWriteWord;
      break;
    case SMBUS_READ_BLOCK:
    case SMBUS_WRITE_BLOCK:
      Count = 0;
      Standard = Read ? EfiSmbusReadBlock : EfiSmbusWriteBlock;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  /* The read codes have bit 7 set, the write codes not: each slot takes its own three. */
  if ((((UINT8)Operation & 0x80) != 0) != (Read != 0) || Length == 0 || Buffer == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == 0) {
    Count = *Length & 0xFF;
  }

  PeiServices = GetPeiServicesTablePointer();
  Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiSmbus2PpiGuid, 0, 0, (VOID **)&Smbus2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Address.SmbusDeviceAddress = ((UINT8)SlaveAddress >> 1) & 0x7F;
  return Smbus2->Execute(Smbus2, Address, (UINT8)Command, Standard, FALSE, &Count, Buffer);
}

EFI_STATUS EFIAPI SmbusBridgeRead(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length, VOID *Buffer) {
  return SmbusBridgeTransfer(TRUE, SlaveAddress, Command, Operation, Length, Buffer);
}

EFI_STATUS EFIAPI SmbusBridgeWrite(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN *Length, VOID *Buffer) {
  return SmbusBridgeTransfer(FALSE, SlaveAddress, Command, Operation, Length, Buffer);
}
