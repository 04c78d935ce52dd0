/*
 * Models a clock generator whose byte registers are spread over banks, so the same command can
 * reach a register in one bank and nothing in another. ByteRegister maps the selected bank and a
 * command to the stored byte, and both Read and Write go through it. A caller has to write the
 * bank-select register before it can reach a divider or spread register, and the choice lasts
 * until the next such write.
 */
#include "ClockGeneratorChip.h"

#include <cstdio>
#include "Platform/Hex.h"

namespace sim {

namespace {
using sim::Hex;
}  // namespace

// Joins the eight stored bytes, lowest first: 10 02 followed by zeros gives 0x210. Clocks count
// from 1; for clock 0 the index wraps around and at() throws.
uint64_t ClockGeneratorChip::Divider(unsigned clock) const {
  uint64_t v = 0;
  for (unsigned i = 0; i < 8; i++) v |= uint64_t(dividers_.at(clock - 1)[i]) << (8 * i);
  return v;
}

void ClockGeneratorChip::SetDivider(unsigned clock, uint64_t divider) {
  for (unsigned i = 0; i < 8; i++) dividers_.at(clock - 1)[i] = uint8_t(divider >> (8 * i));
}

uint8_t* ClockGeneratorChip::ByteRegister(uint8_t command) {
  // Tested before the bank, so it answers in every bank; otherwise there would be no way out of a
  // bank once selected.
  if (command == clk::kBankSelect) return &bank_;
  switch (bank_) {
    case 1:
      // Each divider takes eight commands in a row, one per byte: kClock1Divider + 3 is byte 3,
      // bits 24 to 31.
      if (command >= clk::kClock1Divider && command < clk::kClock1Divider + 8) return &dividers_[0][command - clk::kClock1Divider];
      if (command >= clk::kClock2Divider && command < clk::kClock2Divider + 8) return &dividers_[1][command - clk::kClock2Divider];
      return nullptr;
    case 2:
      if (command == clk::kSpreadControl) return &spreadControl_;
      if (command == clk::kSpreadAmountLow) return &spreadAmount_[0];
      if (command == clk::kSpreadAmountHigh) return &spreadAmount_[1];
      return nullptr;
    default: return nullptr;
  }
}

bool ClockGeneratorChip::Read(uint8_t command, uint8_t* data, size_t length) {
  // The ID is the one two-byte register, sent low byte first and readable in bank 0. ByteRegister
  // does not know it, so writes to it are refused.
  if (bank_ == 0 && command == clk::kId) {
    if (length != 2) return false;
    data[0] = uint8_t(id_);
    data[1] = uint8_t(id_ >> 8);
    return true;
  }
  uint8_t* reg = ByteRegister(command);
  if (!reg || length != 1) return false;
  data[0] = *reg;
  return true;
}

bool ClockGeneratorChip::Write(uint8_t command, const uint8_t* data, size_t length) {
  if (length != 1) return false;
  if (command == clk::kBankSelect) {
    // A bank number out of range is refused and the former bank stays selected.
    if (data[0] >= clk::kBankCount) return false;
    bank_ = data[0];
    return true;
  }
  uint8_t* reg = ByteRegister(command);
  if (!reg) return false;
  *reg = data[0];
  return true;
}

// Takes no account of the selected bank, so a command gets its name even where Read or Write would
// refuse it. Unknown commands give an empty string.
std::string ClockGeneratorChip::CommandName(uint8_t command) const {
  if (command == clk::kBankSelect) return "CLOCK_GEN_BANK_SELECT";
  if (command == clk::kId) return "CLOCK_GEN_ID";
  if (command >= clk::kClock1Divider && command < clk::kClock1Divider + 8)
    return "CLOCK1_DIVIDER" + std::to_string(command - clk::kClock1Divider);
  if (command >= clk::kClock2Divider && command < clk::kClock2Divider + 8)
    return "CLOCK2_DIVIDER" + std::to_string(command - clk::kClock2Divider);
  if (command == clk::kSpreadControl) return "SPREAD_CONTROL";
  if (command == clk::kSpreadAmountLow) return "SPREAD_AMOUNT_LOW";
  if (command == clk::kSpreadAmountHigh) return "SPREAD_AMOUNT_HIGH";
  return "";
}

std::vector<DeviceRegister> ClockGeneratorChip::Registers() const {
  return {
      {clk::kId, 1, "CLOCK_GEN_ID", 2, id_, "bank 0", false},
      {clk::kSpreadControl, 1, "SPREAD_CONTROL", 1, spreadControl_, "bank 2", true},
      {clk::kSpreadAmountLow, 1, "SPREAD_AMOUNT_LOW", 1, spreadAmount_[0], "bank 2", true},
      {clk::kSpreadAmountHigh, 1, "SPREAD_AMOUNT_HIGH", 1, spreadAmount_[1], "bank 2", true},
      {clk::kClock1Divider, 8, "CLOCK1_DIVIDER0..7", 1, Divider(1), "bank 1", true},
      {clk::kClock2Divider, 8, "CLOCK2_DIVIDER0..7", 1, Divider(2), "bank 1", true},
      {clk::kBankSelect, 1, "CLOCK_GEN_BANK_SELECT", 1, bank_, "", true},
  };
}

void ClockGeneratorChip::Snapshot(DeviceState& out) const {
  out.registers = {{"CLOCK_GEN_BANK_SELECT", bank_, 0}, {"CLOCK_GEN_ID", id_, 4},
                   {"CLOCK1_DIVIDER", Divider(1), 16},        {"CLOCK2_DIVIDER", Divider(2), 16},
                   {"SPREAD_CONTROL", spreadControl_, 2},     {"SPREAD_AMOUNT", SpreadAmount(), 4}};
  // There are no pages, so the whole list counts as the head.
  out.headCount = out.registers.size();
}

}  // namespace sim
