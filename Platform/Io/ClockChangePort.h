// Port 0x1854: the 32-bit clock-change control register. Only 32-bit accesses decode; every bit
// reads back as written (power-on 0). On a board where nothing decodes the port (an emulated
// machine without the register), reads give all ones and writes go nowhere.
#pragma once

#include <cstdio>
#include <vector>

#include "PortDevice.h"

namespace sim {

class ClockChangePort : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0x1854;
  static constexpr const char* kName = "clock-change control";
  std::string Name() const override { return kName; }
  bool In(uint16_t port, unsigned size, uint32_t* value) override {
    if (port != kPort || size != 4) return false;
    *value = undecoded_ ? 0xFFFFFFFFu : value_;
    return true;
  }
  bool Out(uint16_t port, unsigned size, uint32_t value) override {
    if (port != kPort || size != 4) return false;
    if (!undecoded_) value_ = value;
    writes_.push_back(value);
    return true;
  }

  // A platform reset sets it to 0 (the board then presets it again as at power-on).
  void PlatformReset() override { value_ = 0; }
  // Back door.
  uint32_t Value() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }
  void SetUndecoded() { undecoded_ = true, value_ = 0xFFFFFFFFu; }
  const std::vector<uint32_t>& Writes() const { return writes_; }

 private:
  uint32_t value_ = 0;
  bool undecoded_ = false;
  std::vector<uint32_t> writes_;
};

}  // namespace sim
