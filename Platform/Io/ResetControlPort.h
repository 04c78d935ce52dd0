// Port 0xCF9: reset control, one byte. Writing a value with bit 2 (reset CPU) set resets the
// platform; bit 1 selects a hard reset. The register reads back with bit 2 clear.
#pragma once

#include <functional>

#include "PortDevice.h"

namespace sim {

class ResetControlPort : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0xCF9;
  static constexpr uint8_t kResetCpu = 0x04;
  static constexpr const char* kName = "reset control";
  explicit ResetControlPort(std::function<void(uint8_t)> onReset) : onReset_(std::move(onReset)) {}
  std::string Name() const override { return kName; }
  bool In(uint16_t, unsigned size, uint32_t* value) override {
    if (size != 1) return false;
    *value = value_;
    return true;
  }
  bool Out(uint16_t, unsigned size, uint32_t value) override {
    if (size != 1) return false;
    value_ = uint8_t(value) & ~kResetCpu;
    if (value & kResetCpu) {
      resets_++;
      if (onReset_) onReset_(uint8_t(value));
    }
    return true;
  }

  // Counted for each boot: the next one starts at 0.
  void PlatformReset() override {
    value_ = 0;
    resets_ = 0;
  }
  unsigned Resets() const { return resets_; }

 private:
  std::function<void(uint8_t)> onReset_;
  uint8_t value_ = 0;
  unsigned resets_ = 0;
};

}  // namespace sim
