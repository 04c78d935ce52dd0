/*
 * Carries out one transfer: a matching fault decides the result in place of the device, otherwise
 * the device's acknowledge does.
 */
#include "SmbusHost.h"

#include <algorithm>

namespace sim {

SmbusResult SmbusHost::Transfer(uint8_t address, uint8_t command, uint8_t operation, uint8_t* data, size_t length) {
  transfers_++;
  const bool read = smbus::IsRead(operation);
  if (const SmbusFault* f = faults_.Match(address, command, operation)) {
    SmbusResult r{f->status, false};
    if (read) {
      std::copy_n(f->dataLeft.begin(), std::min(f->dataLeft.size(), length), data);
    } else if (f->reachesDevice) {
      // The device's own acknowledge is dropped here, because the caller must still get the
      // fault's status even when the write lands.
      if (SmbusDevice* d = DeviceAt(address)) {
        d->Write(command, data, length);
        r.deviceReached = true;
      }
    }
    return r;
  }
  SmbusDevice* device = DeviceAt(address);
  if (!device) return {kDeviceError, false};
  bool ack = read ? device->Read(command, data, length) : device->Write(command, data, length);
  return {ack ? kSuccess : kDeviceError, true};
}

}  // namespace sim
