// PMBus transport: every transfer the regulator module makes goes through here.
#include "PmbusTransport.h"

#include "Library/CpuPrimitives.h"
#include "Library/IoDelayLib.h"
#include "Library/ModuleGuids.h"
#include "Library/PpiPointer.h"

namespace {

constexpr UINT8 ReadOperation(UINT8 Length) {
  return Length == 1 ? SMBUS_READ_BYTE : Length == 2 ? SMBUS_READ_WORD : SMBUS_READ_BLOCK;
}

constexpr UINT8 WriteOperation(UINT8 Length) {
  return Length == 1 ? SMBUS_WRITE_BYTE : Length == 2 ? SMBUS_WRITE_WORD : SMBUS_WRITE_BLOCK;
}

// The voltage-control commands: a device error on any of them stops the machine.
constexpr BOOLEAN IsHaltCommand(UINT8 Command) {
  return Command == PMBUS_MFR_VOUT_SELECT || Command == PMBUS_VOUT_COMMAND || Command == PMBUS_VOUT_CAL_OFFSET;
}

// Inlined into both transfer functions, so each carries its own marked POST-code write.
inline __attribute__((always_inline)) VOID HaltOnVoltageControlError(EFI_STATUS Status, UINT8 Command) {
  if (Status == EFI_DEVICE_ERROR && IsHaltCommand(Command)) {
    IoWrite8(POST_CODE_PORT, PMBUS_HALT_POST_CODE);
    CpuDeadLoop();
  }
}

}  // namespace

EFI_STATUS PMBUSCALL PmbusLocateHost(const EFI_PEI_SERVICES **PeiServices, const SMBUS_HOST_PPI **Host) {
  *Host = nullptr;
  return (*PeiServices)->LocatePpi(PeiServices, &kSmbusHostPpiGuid, 0, nullptr, PpiOut(Host));
}

// PmbusRead and PmbusWrite each hold one marked POST-code write; they stay out of line (also when
// the image is optimized across files), so the image holds exactly those two.
__attribute__((noinline)) EFI_STATUS PMBUSCALL PmbusRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress,
                                                         UINT8 Command, UINT8 Length, UINT16 *Value,
                                                         UINT8 *Buffer) {
  UINT8 Data[2] = {0, 0};
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  UINTN TransferLength = Length;
  EFI_STATUS Status = SmbusHost->Read(SlaveAddress, Command, ReadOperation(Length), &TransferLength,
                                      Length < 3 ? Data : Buffer);
  if (Length == 1) {
    *Value = Data[0];
  } else if (Length == 2) {
    *Value = (UINT16)(Data[0] | (Data[1] << 8));
  }
  HaltOnVoltageControlError(Status, Command);
  return Status;
}

__attribute__((noinline)) EFI_STATUS PMBUSCALL PmbusWrite(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress,
                                                          UINT8 Command, UINT8 Length, UINT16 Value,
                                                          UINT8 *Buffer) {
  UINT8 Data[2] = {(UINT8)Value, (UINT8)(Value >> 8)};  // a byte write sends only the first
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  UINTN TransferLength = Length;
  EFI_STATUS Status = SmbusHost->Write(SlaveAddress, Command, WriteOperation(Length), &TransferLength,
                                       Length < 3 ? Data : Buffer);
  HaltOnVoltageControlError(Status, Command);
  return Status;
}

EFI_STATUS PMBUSCALL PmbusUpdate(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT8 Command, UINT8 Length,
                                 UINT16 Target) {
  UINT16 Current = 0;
  EFI_STATUS Status = PmbusRead(SmbusHost, SlaveAddress, Command, Length, &Current, nullptr);
  if (Current != Target) {
    Status = PmbusWrite(SmbusHost, SlaveAddress, Command, Length, Target, nullptr);
  }
  return Status;
}

EFI_STATUS PMBUSCALL PmbusDeviceReady(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress) {
  for (UINT8 Attempt = 0; Attempt < PMBUS_PRESENCE_ATTEMPTS; Attempt++) {
    UINT16 Revision = 0;
    EFI_STATUS Status = PmbusRead(SmbusHost, SlaveAddress, PMBUS_PMBUS_REVISION, 1, &Revision, nullptr);
    if (Status == EFI_SUCCESS && Revision != PMBUS_REVISION_NO_ANSWER) {
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

namespace {

// One transfer of the extended-register window: MFR_EXT_ENABLE read and written back with the
// window bit set, the address written, the access delay, the four data bytes read or written
// through MFR_EXT_DATA, the delay again, and MFR_EXT_ENABLE written back with the bit clear.
VOID ExtWindowTransfer(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, BOOLEAN Write,
                       UINT8 *Bytes) {
  UINT16 Enable = 0;
  PmbusRead(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ENABLE, 1, &Enable, nullptr);
  PmbusWrite(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ENABLE, 1, (UINT16)(Enable | MFR_EXT_ENABLE_WINDOW), nullptr);
  PmbusWrite(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ADDRESS, 2, Address, nullptr);
  IoDelay(PMBUS_EXT_ACCESS_DELAY);
  if (Write) {
    PmbusWrite(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_DATA, 4, 0, Bytes);
  } else {
    PmbusRead(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_DATA, 4, nullptr, Bytes);
  }
  IoDelay(PMBUS_EXT_ACCESS_DELAY);
  PmbusWrite(SmbusHost, SlaveAddress, PMBUS_MFR_EXT_ENABLE, 1, (UINT16)(Enable & ~MFR_EXT_ENABLE_WINDOW), nullptr);
}

}  // namespace

VOID PMBUSCALL PmbusExtRead(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, UINT32 *Value) {
  UINT8 Bytes[4] = {0, 0, 0, 0};
  ExtWindowTransfer(SmbusHost, SlaveAddress, Address, FALSE, Bytes);
  *Value = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

VOID PMBUSCALL PmbusExtWrite(const SMBUS_HOST_PPI *SmbusHost, UINT8 SlaveAddress, UINT16 Address, UINT32 Value) {
  UINT8 Bytes[4] = {(UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)};
  ExtWindowTransfer(SmbusHost, SlaveAddress, Address, TRUE, Bytes);
}
