// The 32-bit memory-mapped platform control register at 0xFE001048. Bit 20 is cleared before a
// clock-change reset. Every bit reads back as written.
#pragma once

#include <cstdint>

#include "../Board.h"

namespace sim {

class PlatformControlRegister : public MmioRegister {
 public:
  static constexpr uint32_t kAddress = 0xFE001048;
  static constexpr uint32_t kPowerOn = 0x00100003;  // bit 20 set, low bits as the platform leaves them
  static constexpr const char* kName = "platform control";
  std::string Name() const override { return kName; }
  uint32_t Read() override { return value_; }
  void Write(uint32_t value) override { value_ = value; }

  // A platform reset restores the power-on value (the board then presets it again as at power-on).
  void PlatformReset() override { value_ = kPowerOn; }
  // Back door.
  uint32_t Value() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }

 private:
  uint32_t value_ = kPowerOn;
};

}  // namespace sim
