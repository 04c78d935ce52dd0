// A device on the simulated SMBus. Devices own their registers and know nothing of PEI; the bus
// (SmbusHost) routes transfers to them by 8-bit address and applies the fault plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BoardState.h"

namespace sim {

// A register as the device model implements it, for documentation and for checks of what is
// written to it.
struct DeviceRegister {
  uint8_t code;
  uint8_t count;       // consecutive codes of one register (a divider's eight bytes), else 1
  std::string name;    // "VOUT_MAX", "CLOCK1_DIVIDER0..7"
  unsigned size;       // bytes a transfer moves: 1 byte, 2 word, more a block
  uint64_t powerOn;    // the value at power-on (a fresh model)
  std::string where;   // "per page", "bank 1", "" for a register reached from anywhere
  bool writable;
};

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
  // Every register the model implements, by code.
  virtual std::vector<DeviceRegister> Registers() const { return {}; }
  // Every register as it stands, for the state events (the board fills in address and kind).
  virtual void Snapshot(DeviceState& out) const = 0;
};

}  // namespace sim
