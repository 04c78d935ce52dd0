// The generic PMBus device: PAGE with per-page registers, PMBUS_REVISION, byte and word registers.
// A chip derives from it and supplies only its register set, its power-on contents and its
// manufacturer commands.
#pragma once

#include <map>
#include <vector>

#include "SmbusDevice.h"

namespace sim {

namespace pmbus {
constexpr uint8_t kPage = 0x00;
constexpr uint8_t kVoutCommand = 0x21;
constexpr uint8_t kVoutCalOffset = 0x23;
constexpr uint8_t kVoutMax = 0x24;
constexpr uint8_t kVoutDroop = 0x28;
constexpr uint8_t kFrequencySwitch = 0x33;
constexpr uint8_t kIoutOcFaultLimit = 0x46;
constexpr uint8_t kOtFaultLimit = 0x4F;
constexpr uint8_t kPmbusRevision = 0x98;
}  // namespace pmbus

struct PmbusRegister {
  uint8_t code;
  uint8_t width;  // bytes: 1 or 2 (a chip's block registers are its own business)
  bool paged;     // one copy per page
  const char* name;
};

class PmbusDevice : public SmbusDevice {
 public:
  PmbusDevice(unsigned pageCount, std::vector<PmbusRegister> registers, uint8_t revision);

  bool Read(uint8_t command, uint8_t* data, size_t length) override;
  bool Write(uint8_t command, const uint8_t* data, size_t length) override;
  std::string CommandName(uint8_t command) const override;
  std::optional<uint8_t> SelectorCommand() const override { return pmbus::kPage; }
  std::vector<DeviceRegister> Registers() const override;
  void Snapshot(DeviceState& out) const override;

  // Back door for tests and scenarios: registers as plain state, no bus traffic.
  unsigned PageCount() const { return pageCount_; }
  uint8_t Page() const { return page_; }
  void SetPage(uint8_t page) { page_ = page; }
  uint8_t Revision() const { return revision_; }
  void SetRevision(uint8_t revision) { revision_ = revision; }
  uint16_t Get(unsigned page, uint8_t code) const;
  void Set(unsigned page, uint8_t code, uint16_t value);
  bool HasRegister(uint8_t code) const { return Find(code) != nullptr; }
  const PmbusRegister* Find(uint8_t code) const;

 protected:
  // Hooks for manufacturer commands that are not plain registers (return true if handled; `ack`
  // then says whether the device acknowledged).
  virtual bool ReadSpecial(uint8_t command, uint8_t* data, size_t length, bool* ack);
  virtual bool WriteSpecial(uint8_t command, const uint8_t* data, size_t length, bool* ack);
  virtual void SnapshotSpecial(DeviceState& out) const;

 private:
  unsigned pageCount_;
  std::vector<PmbusRegister> registers_;
  uint8_t page_ = 0;
  uint8_t revision_;
  // Each register's values, one slot a page (a register that is not paged uses the first).
  std::vector<uint16_t> values_;
  size_t Slot(const PmbusRegister* r, unsigned page) const;
};

}  // namespace sim
