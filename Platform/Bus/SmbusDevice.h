// A device on the simulated SMBus. Devices own their registers and know nothing of PEI; the bus
// (SmbusHost) routes transfers to them by 8-bit address and applies the fault plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/BoardState.h"

namespace sim {

class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  virtual std::string Kind() const = 0;  // "regulator", "clock-generator"
  // A transfer of `length` data bytes (1 byte, 2 word, n block) on `command`. Returning false is
  // a NACK: the host reports a device error and the read buffer keeps what it held.
  virtual bool Read(uint8_t command, uint8_t* data, size_t length) = 0;
  virtual bool Write(uint8_t command, const uint8_t* data, size_t length) = 0;
  // Human-readable name of a command or register ("VOUT_COMMAND"), "" if the device has none.
  virtual std::string CommandName(uint8_t command) const = 0;
  // The register that selects which copy of the others a transfer reaches (PMBus PAGE, a bank
  // select), if the device has one.
  virtual std::optional<uint8_t> SelectorCommand() const { return std::nullopt; }
  // Every register as it stands, for the state events (the board fills in address and kind).
  virtual void Snapshot(DeviceState& out) const = 0;
};

}  // namespace sim
