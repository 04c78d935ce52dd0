// Injected SMBus transfer failures. A fault sits in the bus, not in a device, so any transfer can
// fail the same way on any device: matched by address, command, operation and occurrence.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../Status.h"

namespace sim {

struct SmbusFault {
  std::optional<uint8_t> address;    // 8-bit slave address; any if unset
  std::optional<uint8_t> command;    // any if unset
  std::optional<uint8_t> operation;  // 0x82.. / 0x02..; any if unset
  // Which matching transfer fails: 1 is the first. 0 means every matching transfer.
  unsigned occurrence = 1;
  Status status = kDeviceError;
  // For a read: the bytes the host leaves in the caller's buffer (none: the buffer is untouched).
  std::vector<uint8_t> dataLeft;
  // Whether the device still sees the transfer (a write that lands but is reported as failed).
  bool reachesDevice = false;
  unsigned seen = 0;  // matching transfers so far (state of the plan)
};

class FaultPlan {
 public:
  void Add(SmbusFault f) { faults_.push_back(std::move(f)); }
  void Clear() { faults_.clear(); }
  bool Empty() const { return faults_.empty(); }
  // The fault that applies to this transfer, if any (advances occurrence counters).
  const SmbusFault* Match(uint8_t address, uint8_t command, uint8_t operation);

 private:
  std::vector<SmbusFault> faults_;
};

}  // namespace sim
