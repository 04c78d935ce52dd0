// The external clock generator: an SMBus device with three register banks behind a bank-select
// register that works in any bank.
//   0xFD         CLOCK_GEN_BANK_SELECT  byte, read/write: bank 0, 1 or 2 (other values are refused)
//   bank 0 0x00  CLOCK_GEN_ID           word, read-only: identification
//   bank 1 0xE0-0xE7  CLOCK1_DIVIDER0..7  bytes: clock 1's 64-bit divider, little-endian
//   bank 1 0xF0-0xF7  CLOCK2_DIVIDER0..7  bytes: clock 2's 64-bit divider, little-endian
//   bank 2 0xC1  SPREAD_CONTROL         byte: bit 1 spread on, bit 0 center spread
//   bank 2 0xC2  SPREAD_AMOUNT_LOW      byte
//   bank 2 0xC3  SPREAD_AMOUNT_HIGH     byte
// A register outside the selected bank, or a transfer of the wrong width, is not acknowledged.
// A divider holds a 9-bit integer part in bits 0-8 and a 28-bit fraction in bits 32-63; the output
// frequency code is 1,000,000 / divider, so the power-on divider 0x64 (100) gives code 10000.
#pragma once

#include <array>

#include "SmbusDevice.h"

namespace sim {

namespace clk {
constexpr uint8_t kBankSelect = 0xFD;
constexpr uint8_t kId = 0x00;
constexpr uint8_t kClock1Divider = 0xE0;
constexpr uint8_t kClock2Divider = 0xF0;
constexpr uint8_t kSpreadControl = 0xC1;
constexpr uint8_t kSpreadAmountLow = 0xC2;
constexpr uint8_t kSpreadAmountHigh = 0xC3;
constexpr uint8_t kBankCount = 3;
constexpr uint16_t kPowerOnId = 0x5A0C;
constexpr uint64_t kPowerOnDivider = 0x64;  // integer part 100: code 10000
constexpr uint8_t kSpreadOn = 0x02;
constexpr uint8_t kSpreadCenter = 0x01;
}  // namespace clk

class ClockGeneratorChip : public SmbusDevice {
 public:
  std::string Kind() const override { return "clock-generator"; }
  bool Read(uint8_t command, uint8_t* data, size_t length) override;
  bool Write(uint8_t command, const uint8_t* data, size_t length) override;
  std::string CommandName(uint8_t command) const override;
  std::optional<uint8_t> SelectorCommand() const override { return clk::kBankSelect; }
  std::vector<DeviceRegister> Registers() const override;
  void Snapshot(DeviceState& out) const override;

  // Back door: registers as plain state, no bus traffic. Clocks are numbered 1 and 2.
  uint8_t Bank() const { return bank_; }
  void SetBank(uint8_t bank) { bank_ = bank; }
  uint16_t Id() const { return id_; }
  void SetId(uint16_t id) { id_ = id; }
  uint64_t Divider(unsigned clock) const;
  void SetDivider(unsigned clock, uint64_t divider);
  uint8_t SpreadControl() const { return spreadControl_; }
  void SetSpreadControl(uint8_t value) { spreadControl_ = value; }
  uint16_t SpreadAmount() const { return uint16_t(spreadAmount_[0] | spreadAmount_[1] << 8); }
  void SetSpreadAmount(uint16_t value) { spreadAmount_ = {uint8_t(value), uint8_t(value >> 8)}; }

 private:
  // The byte register `command` of the selected bank, or null.
  uint8_t* ByteRegister(uint8_t command);

  uint8_t bank_ = 0;
  uint16_t id_ = clk::kPowerOnId;
  std::array<std::array<uint8_t, 8>, 2> dividers_{{{uint8_t(clk::kPowerOnDivider)}, {uint8_t(clk::kPowerOnDivider)}}};
  uint8_t spreadControl_ = 0;
  std::array<uint8_t, 2> spreadAmount_{};
};

}  // namespace sim
