// The RTC CMOS: 256 bytes in two banks, each reached by an index port and a data port.
//   0x70 / 0x71  lower bank (bytes 0x00-0x7F); bit 7 of the index is the NMI mask, not address
//   0x72 / 0x73  upper bank (bytes 0x80-0xFF); the low 7 bits of the index select the byte
//   0x74 / 0x75  lower bank again (the alias the regulator module uses)
// Byte accesses only.
#pragma once

#include <array>

#include "PortDevice.h"

namespace sim {

class RtcCmos : public PortDevice {
 public:
  static constexpr uint16_t kLowerIndex = 0x70, kLowerData = 0x71;
  static constexpr uint16_t kUpperIndex = 0x72, kUpperData = 0x73;
  static constexpr uint16_t kAliasIndex = 0x74, kAliasData = 0x75;
  static constexpr uint16_t kFirstPort = kLowerIndex, kLastPort = kAliasData;
  static constexpr bool IsIndexPort(uint16_t port) { return port == kLowerIndex || port == kUpperIndex || port == kAliasIndex; }
  static constexpr bool IsDataPort(uint16_t port) { return port == kLowerData || port == kUpperData || port == kAliasData; }
  // The CMOS byte (0x00-0xFF) that a data port reaches with `index` written to its index port:
  // the low 7 bits of the index, in the upper bank for the upper data port.
  static constexpr uint8_t ByteAt(uint16_t dataPort, uint8_t index) {
    return uint8_t((dataPort == kUpperData ? 0x80 : 0x00) | (index & 0x7F));
  }
  std::string Name() const override { return "RTC CMOS"; }
  bool In(uint16_t port, unsigned size, uint32_t* value) override;
  bool Out(uint16_t port, unsigned size, uint32_t value) override;

  // Back door: bytes by CMOS number 0x00-0xFF.
  uint8_t Byte(uint8_t index) const { return bytes_[index]; }
  void SetByte(uint8_t index, uint8_t value) { bytes_[index] = value; }
  const std::array<uint8_t, 256>& Bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 256> bytes_{};
  uint8_t lowerIndex_ = 0;  // last index written to 0x70 or 0x74
  uint8_t upperIndex_ = 0;  // last index written to 0x72
};

}  // namespace sim
