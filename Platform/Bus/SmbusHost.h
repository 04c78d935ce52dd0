// The SMBus host controller behind SMBUS_HOST_PPI: devices by 8-bit address, the operation codes,
// and the fault plan. A transfer to an address with no device fails with a device error (no
// acknowledge), as a real host reports it.
#pragma once

#include <map>
#include <memory>

#include "FaultPlan.h"
#include "SmbusDevice.h"

namespace sim {

namespace smbus {
constexpr uint8_t kReadByte = 0x82, kReadWord = 0x83, kReadBlock = 0x84;
constexpr uint8_t kWriteByte = 0x02, kWriteWord = 0x03, kWriteBlock = 0x04;
constexpr bool IsRead(uint8_t op) { return op == kReadByte || op == kReadWord || op == kReadBlock; }
constexpr bool IsWrite(uint8_t op) { return op == kWriteByte || op == kWriteWord || op == kWriteBlock; }
// The operations by the names scenarios use for them.
struct OperationName {
  const char* name;
  uint8_t code;
  const char* moves;  // what the transfer carries after the command byte
};
inline constexpr OperationName kOperationNames[] = {
    {"ReadByte", kReadByte, "one data byte from the device"},
    {"ReadWord", kReadWord, "two data bytes from the device, low byte first"},
    {"ReadBlock", kReadBlock, "a byte count, then that many data bytes from the device"},
    {"WriteByte", kWriteByte, "one data byte to the device"},
    {"WriteWord", kWriteWord, "two data bytes to the device, low byte first"},
    {"WriteBlock", kWriteBlock, "a byte count, then that many data bytes to the device"},
};
}  // namespace smbus

struct SmbusResult {
  Status status = kSuccess;
  bool deviceReached = false;
};

class SmbusHost {
 public:
  void Attach(uint8_t address, std::shared_ptr<SmbusDevice> device) {
    at_[address] = device.get();
    devices_[address] = std::move(device);
  }
  void Detach(uint8_t address) {
    at_[address] = nullptr;
    devices_.erase(address);
  }
  SmbusDevice* DeviceAt(uint8_t address) const { return at_[address]; }
  const std::map<uint8_t, std::shared_ptr<SmbusDevice>>& Devices() const { return devices_; }
  template <class T>
  T* Get(uint8_t address) const { return dynamic_cast<T*>(DeviceAt(address)); }
  FaultPlan& Faults() { return faults_; }

  // One transfer. `data` holds `length` bytes: read into, or written from. `length` is the data
  // byte count the operation moves (1 byte, 2 word, n block).
  SmbusResult Transfer(uint8_t address, uint8_t command, uint8_t operation, uint8_t* data, size_t length);
  unsigned TransferCount() const { return transfers_; }

 private:
  std::map<uint8_t, std::shared_ptr<SmbusDevice>> devices_;
  SmbusDevice* at_[256] = {};  // the same devices by address, for the transfers
  FaultPlan faults_;
  unsigned transfers_ = 0;
};

}  // namespace sim
