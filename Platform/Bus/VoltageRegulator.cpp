/*
 * Adds an indirect window of 32-bit registers to the generic PMBus device. The host sets the
 * enable bit, writes a 16-bit address, then reads or writes four data bytes at that address. These
 * three commands are handled in the special hooks, before the register table is searched; the
 * other manufacturer registers are plain paged table entries. The window's state is shared by all
 * pages.
 */
#include "VoltageRegulator.h"

#include <cstdio>

namespace sim {

namespace {
std::vector<PmbusRegister> RegulatorRegisters() {
  return {
      {pmbus::kVoutCommand, 2, true, "VOUT_COMMAND"},
      {pmbus::kVoutCalOffset, 2, true, "VOUT_CAL_OFFSET"},
      {pmbus::kVoutMax, 2, true, "VOUT_MAX"},
      {pmbus::kVoutDroop, 2, true, "VOUT_DROOP"},
      {pmbus::kFrequencySwitch, 2, true, "FREQUENCY_SWITCH"},
      {pmbus::kIoutOcFaultLimit, 2, true, "IOUT_OC_FAULT_LIMIT"},
      {pmbus::kOtFaultLimit, 2, true, "OT_FAULT_LIMIT"},
      {vr::kMfrCurrentLimitAux, 2, true, "MFR_CURRENT_LIMIT_AUX"},
      {vr::kMfrVoutSelect, 2, true, "MFR_VOUT_SELECT"},
  };
}
}  // namespace

VoltageRegulator::VoltageRegulator(unsigned pageCount) : PmbusDevice(pageCount, RegulatorRegisters(), vr::kRevision) {}

std::string VoltageRegulator::CommandName(uint8_t command) const {
  switch (command) {
    case vr::kMfrExtData: return "MFR_EXT_DATA";
    case vr::kMfrExtAddress: return "MFR_EXT_ADDRESS";
    case vr::kMfrExtEnable: return "MFR_EXT_ENABLE";
    default: return PmbusDevice::CommandName(command);
  }
}

std::vector<DeviceRegister> VoltageRegulator::Registers() const {
  std::vector<DeviceRegister> out = PmbusDevice::Registers();
  out.push_back({vr::kMfrExtData, 1, "MFR_EXT_DATA", 4, Ext(extAddress_), "the extended register at MFR_EXT_ADDRESS, while bit 0 of MFR_EXT_ENABLE is set", true});
  out.push_back({vr::kMfrExtAddress, 1, "MFR_EXT_ADDRESS", 2, extAddress_, "", true});
  out.push_back({vr::kMfrExtEnable, 1, "MFR_EXT_ENABLE", 1, extEnable_, "", true});
  return out;
}

// An address that was never written reads as 0, and the lookup adds no entry, so reads do not
// change what a snapshot lists.
uint32_t VoltageRegulator::Ext(uint16_t address) const {
  auto it = ext_.find(address);
  return it == ext_.end() ? 0 : it->second;
}

bool VoltageRegulator::ReadSpecial(uint8_t command, uint8_t* data, size_t length, bool* ack) {
  switch (command) {
    case vr::kMfrExtEnable:
      for (size_t i = 0; i < length; i++) data[i] = i == 0 ? extEnable_ : 0xFF;
      *ack = true;
      return true;
    case vr::kMfrExtAddress:
      for (size_t i = 0; i < length; i++) data[i] = i < 2 ? uint8_t(extAddress_ >> (8 * i)) : 0xFF;
      *ack = true;
      return true;
    case vr::kMfrExtData: {
      *ack = (extEnable_ & vr::kExtWindowOpen) != 0;  // closed window: NACK
      // On a closed window the buffer is left untouched, as the Read contract requires for a NACK.
      if (*ack) {
        uint32_t v = Ext(extAddress_);
        for (size_t i = 0; i < length; i++) data[i] = i < 4 ? uint8_t(v >> (8 * i)) : 0xFF;
      }
      return true;
    }
    default:
      return false;
  }
}

bool VoltageRegulator::WriteSpecial(uint8_t command, const uint8_t* data, size_t length, bool* ack) {
  switch (command) {
    case pmbus::kPmbusRevision:
      *ack = false;  // read-only
      return true;
    case vr::kMfrExtEnable:
      *ack = length == 1;
      // The whole byte is kept and reads back, though only bit 0 opens the window.
      if (*ack) extEnable_ = data[0];
      return true;
    case vr::kMfrExtAddress:
      *ack = length == 2;
      // The address stays until it is next written; data transfers do not advance it, so reaching
      // another register takes a new address write.
      if (*ack) extAddress_ = uint16_t(data[0] | data[1] << 8);
      return true;
    case vr::kMfrExtData:
      *ack = length == 4 && (extEnable_ & vr::kExtWindowOpen) != 0;
      // Bytes arrive low first: 78 56 34 12 stores 0x12345678. Each byte is widened before its
      // shift so that the top one cannot overflow a signed int.
      if (*ack) ext_[extAddress_] = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
      return true;
    default:
      return false;
  }
}

void VoltageRegulator::SnapshotSpecial(DeviceState& out) const {
  out.registers.push_back({"MFR_EXT_ENABLE", extEnable_, 0});  // listed last, after the pages
  out.registers.push_back({"MFR_EXT_ADDRESS", extAddress_, 0});
  out.hasExt = true;
  // Only addresses that have been written appear, in ascending order, as the map keeps them.
  out.ext.assign(ext_.begin(), ext_.end());
}

}  // namespace sim
