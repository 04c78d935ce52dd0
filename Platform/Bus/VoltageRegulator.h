// The voltage regulator chip: a PMBus device with the manufacturer registers the modules use and
// a window onto 32-bit extended registers (MFR_EXT_ENABLE / MFR_EXT_ADDRESS / MFR_EXT_DATA). The
// window works only while bit 0 of MFR_EXT_ENABLE is set.
#pragma once

#include <map>

#include "PmbusDevice.h"

namespace sim {

namespace vr {
constexpr uint8_t kMfrExtData = 0xC5;
constexpr uint8_t kMfrExtAddress = 0xC7;
constexpr uint8_t kMfrCurrentLimitAux = 0xEA;
constexpr uint8_t kMfrVoutSelect = 0xF0;
constexpr uint8_t kMfrExtEnable = 0xF3;
constexpr uint8_t kExtWindowOpen = 0x01;
constexpr uint8_t kRevision = 0x22;  // PMBus 1.2
}  // namespace vr

class VoltageRegulator : public PmbusDevice {
 public:
  explicit VoltageRegulator(unsigned pageCount = 3);
  std::string Kind() const override { return "regulator"; }
  std::string CommandName(uint8_t command) const override;
  std::vector<DeviceRegister> Registers() const override;

  // Back door.
  uint8_t ExtEnable() const { return extEnable_; }
  void SetExtEnable(uint8_t v) { extEnable_ = v; }
  uint16_t ExtAddress() const { return extAddress_; }
  uint32_t Ext(uint16_t address) const;
  void SetExt(uint16_t address, uint32_t value) { ext_[address] = value; }
  const std::map<uint16_t, uint32_t>& ExtRegisters() const { return ext_; }

 protected:
  bool ReadSpecial(uint8_t command, uint8_t* data, size_t length, bool* ack) override;
  bool WriteSpecial(uint8_t command, const uint8_t* data, size_t length, bool* ack) override;
  void SnapshotSpecial(DeviceState& out) const override;

 private:
  uint8_t extEnable_ = 0;
  uint16_t extAddress_ = 0;
  std::map<uint16_t, uint32_t> ext_;
};

}  // namespace sim
