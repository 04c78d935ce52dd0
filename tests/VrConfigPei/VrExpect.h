// The bus traffic a regulator should see, built step by step in the terms of its programming
// table ("page select 0", "setting VOUT_DROOP read 0 -> 120", "extended update 0xEA3C"), and the
// register contents it should be left with.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Bus/VoltageRegulator.h"

namespace sim::test {

class VrExpect {
 public:
  // `extEnable`: MFR_EXT_ENABLE as the regulator holds it before the run.
  explicit VrExpect(uint8_t page = 0, uint8_t extEnable = 0) : page_(page), extEnable_(extEnable) {}

  VrExpect& Revision() { return Line("rd PMBUS_REVISION 0x22"); }
  VrExpect& Silent() {  // a presence check that gets no answer (three attempts)
    for (int i = 0; i < 3; i++) Line("rd 0x98 0x00 !EFI_DEVICE_ERROR");
    return *this;
  }
  // Page select: read PAGE (which reads `read`), write `want` if it differs.
  VrExpect& Page(uint8_t want) { return PageRead(page_, want); }
  VrExpect& PageRead(uint8_t read, uint8_t want) {
    Line("rd PAGE " + Hex(read, 2));
    if (read != want) Line("wr PAGE " + Hex(want, 2));
    page_ = want;
    return *this;
  }
  // MFR_EXT_ENABLE read and written back with bit 0 clear.
  VrExpect& CloseWindow() {
    Line("rd MFR_EXT_ENABLE " + Hex(extEnable_, 2));
    extEnable_ &= uint8_t(~vr::kExtWindowOpen);
    return Line("wr MFR_EXT_ENABLE " + Hex(extEnable_, 2));
  }
  // Read-compare-write of a word register on the current page.
  VrExpect& Word(uint8_t code, uint16_t read, uint16_t target) {
    Line("rd " + Name(code) + " " + Hex(read, 4));
    if (read != target) Line("wr " + Name(code) + " " + Hex(target, 4));
    words_[{page_, code}] = target;
    return *this;
  }
  VrExpect& Fixed(uint8_t code, uint16_t value) {
    words_[{page_, code}] = value;
    return Line("wr " + Name(code) + " " + Hex(value, 4));
  }
  // Extended update: read `address`; write `target` if it differs (target 0: never written).
  VrExpect& Ext(uint16_t address, uint32_t read, uint32_t target) {
    Window(address, "rd MFR_EXT_DATA " + Bytes(read));
    if (target != 0 && target != read) Window(address, "wr MFR_EXT_DATA " + Bytes(target));
    ext_[address] = target != 0 ? target : read;
    return *this;
  }

  const std::vector<std::string>& Lines() const { return lines_; }

  // Checks the regulator against every value this expectation wrote or read.
  void ExpectState(const VoltageRegulator& vr, const std::string& who) const {
    EXPECT_EQ(vr.Page(), page_) << who << " page";
    EXPECT_EQ(vr.ExtEnable(), extEnable_) << who << " MFR_EXT_ENABLE";
    for (const auto& [key, value] : words_)
      EXPECT_EQ(vr.Get(key.first, key.second), value) << who << " page " << int(key.first) << " " << Name(key.second);
    for (const auto& [address, value] : ext_) EXPECT_EQ(vr.Ext(address), value) << who << " ext " << Hex(address, 4);
  }

 private:
  static std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
  }
  static std::string Bytes(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return buf;
  }
  static std::string Name(uint8_t code) { return VoltageRegulator().CommandName(code); }
  VrExpect& Line(std::string l) {
    lines_.push_back(std::move(l));
    return *this;
  }
  // One extended access: open the window at `address`, the data transfer, close it.
  void Window(uint16_t address, const std::string& data) {
    Line("rd MFR_EXT_ENABLE " + Hex(extEnable_, 2));
    Line("wr MFR_EXT_ENABLE " + Hex(extEnable_ | vr::kExtWindowOpen, 2));
    Line("wr MFR_EXT_ADDRESS " + Hex(address, 4));
    Line(data);
    Line("wr MFR_EXT_ENABLE " + Hex(extEnable_ & ~vr::kExtWindowOpen, 2));
  }

  uint8_t page_;
  uint8_t extEnable_;
  std::vector<std::string> lines_;
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> words_;
  std::map<uint16_t, uint32_t> ext_;
};

}  // namespace sim::test
