// Small write-only ports: the POST-code port 0x80 and the delay port 0xEB.
#pragma once

#include <vector>

#include "PortDevice.h"

namespace sim {

// Port 0x80: the last POST code and every code written.
class PostCodePort : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0x80;
  static constexpr const char* kName = "POST code";
  std::string Name() const override { return kName; }
  bool In(uint16_t, unsigned, uint32_t*) override { return false; }
  bool Out(uint16_t, unsigned size, uint32_t value) override {
    if (size != 1) return false;
    codes_.push_back(uint8_t(value));
    return true;
  }
  // The codes of each boot: the next one starts with none.
  void PlatformReset() override { codes_.clear(); }
  const std::vector<uint8_t>& Codes() const { return codes_; }

 private:
  std::vector<uint8_t> codes_;
};

// Port 0xEB: nothing behind it; a write takes one bus cycle. Counted.
class DelayPort : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0xEB;
  static constexpr const char* kName = "delay port";
  std::string Name() const override { return kName; }
  bool In(uint16_t, unsigned, uint32_t*) override { return false; }
  bool Out(uint16_t, unsigned size, uint32_t) override {
    if (size != 1) return false;
    writes_++;
    return true;
  }
  unsigned Writes() const { return writes_; }

 private:
  unsigned writes_ = 0;
};

}  // namespace sim
