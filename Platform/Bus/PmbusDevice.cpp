/*
 * Serves PMBus transfers from a register table and one flat array of 16-bit values. A transfer is
 * offered first to the derived chip's hook, then to PAGE and PMBUS_REVISION, and last to the
 * table, where the selected page picks the copy. Bus transfers and the back door both go through
 * Get and Set, so they see the same values, but only a bus write is checked for page range and
 * width.
 */
#include "PmbusDevice.h"

#include <algorithm>
#include <cstdio>

namespace sim {

PmbusDevice::PmbusDevice(unsigned pageCount, std::vector<PmbusRegister> registers, uint8_t revision)
    : pageCount_(pageCount), registers_(std::move(registers)), revision_(revision) {
  // Every register gets a full row of page slots, paged or not, so Slot can find a row by plain
  // multiplication.
  values_.assign(registers_.size() * std::max(pageCount_, 1u), 0);
}

const PmbusRegister* PmbusDevice::Find(uint8_t code) const {
  for (const auto& r : registers_)
    if (r.code == code) return &r;
  return nullptr;
}

size_t PmbusDevice::Slot(const PmbusRegister* r, unsigned page) const {
  // `r` must point into registers_, since its index comes from pointer subtraction. With three
  // pages, the register at index 1 on page 2 is in slot 1 * 3 + 2 = 5; page 3 would wrap to page
  // 0.
  return size_t(r - registers_.data()) * std::max(pageCount_, 1u) + (r->paged ? page % pageCount_ : 0);
}

uint16_t PmbusDevice::Get(unsigned page, uint8_t code) const {
  const PmbusRegister* r = Find(code);
  if (!r) return 0;
  return values_[Slot(r, page)];
}

void PmbusDevice::Set(unsigned page, uint8_t code, uint16_t value) {
  const PmbusRegister* r = Find(code);
  if (!r) return;
  values_[Slot(r, page)] = r->width == 1 ? uint8_t(value) : value;
}

bool PmbusDevice::Read(uint8_t command, uint8_t* data, size_t length) {
  bool ack = false;
  // The hook runs first, so a chip can take over any command, even PAGE; `ack` counts only when
  // the hook returns true.
  if (ReadSpecial(command, data, length, &ack)) return ack;
  uint16_t value;
  size_t width;
  if (command == pmbus::kPage) {
    value = page_;
    width = 1;
  } else if (command == pmbus::kPmbusRevision) {
    value = revision_;
    width = 1;
  } else if (const PmbusRegister* r = Find(command)) {
    value = Get(page_, command);
    width = r->width;
  } else {
    return false;  // unsupported command: NACK
  }
  // The master may stop early (a byte read of a word register returns its low byte); bytes past
  // the register's width read as 0xFF, as an idle bus would.
  for (size_t i = 0; i < length; i++) data[i] = i < width ? uint8_t(value >> (8 * i)) : 0xFF;
  return true;
}

bool PmbusDevice::Write(uint8_t command, const uint8_t* data, size_t length) {
  bool ack = false;
  if (WriteSpecial(command, data, length, &ack)) return ack;
  if (command == pmbus::kPmbusRevision) return false;  // read-only
  if (command == pmbus::kPage) {
    if (length != 1 || data[0] >= pageCount_) return false;  // invalid page: data fault
    page_ = data[0];
    return true;
  }
  const PmbusRegister* r = Find(command);
  if (!r || length != r->width) return false;  // unsupported command or wrong length: NACK
  Set(page_, command, r->width == 1 ? data[0] : uint16_t(data[0] | data[1] << 8));
  return true;
}

std::string PmbusDevice::CommandName(uint8_t command) const {
  if (command == pmbus::kPage) return "PAGE";
  if (command == pmbus::kPmbusRevision) return "PMBUS_REVISION";
  if (const PmbusRegister* r = Find(command)) return r->name;
  return "";
}

std::vector<DeviceRegister> PmbusDevice::Registers() const {
  std::vector<DeviceRegister> out = {{pmbus::kPage, 1, "PAGE", 1, page_, "", true},
                                     {pmbus::kPmbusRevision, 1, "PMBUS_REVISION", 1, revision_, "", false}};
  // Values are the current ones, so they are power-on values only on a fresh model; a paged
  // register shows its page 0 copy.
  for (const auto& r : registers_) out.push_back({r.code, 1, r.name, r.width, Get(0, r.code), r.paged ? "per page" : "", true});
  return out;
}

bool PmbusDevice::ReadSpecial(uint8_t, uint8_t*, size_t, bool*) { return false; }
bool PmbusDevice::WriteSpecial(uint8_t, const uint8_t*, size_t, bool*) { return false; }
void PmbusDevice::SnapshotSpecial(DeviceState&) const {}

void PmbusDevice::Snapshot(DeviceState& out) const {
  size_t paged = 0;
  for (const auto& r : registers_) paged += r.paged;
  constexpr size_t kHead = 2, kChipOwn = 4;  // PAGE, PMBUS_REVISION; room for a chip's own registers
  out.registers.clear();
  // With three pages and nine registers, all paged, this reserves 2 + 27 + 0 + 4 = 33 entries.
  out.registers.reserve(kHead + pageCount_ * paged + (registers_.size() - paged) + kChipOwn);
  out.registers.push_back({"PAGE", page_, 0});
  out.registers.push_back({"PMBUS_REVISION", revision_, 0});
  out.headCount = kHead;
  out.hasPages = true;
  out.pageCount = pageCount_;
  out.perPage = paged;
  // Pages are the outer loop, so register i of page p lands at headCount + p * perPage + i.
  for (unsigned p = 0; p < pageCount_; p++)
    for (const auto& r : registers_)
      if (r.paged) out.registers.push_back({r.name, Get(p, r.code), 0});
  for (const auto& r : registers_)
    if (!r.paged) out.registers.push_back({r.name, Get(0, r.code), 0});
  SnapshotSpecial(out);
}

}  // namespace sim
