/*
 * Turns trace events, one JSON object each, into labelled records of bus transfers, port accesses
 * and register accesses, with the value read earlier shown beside a write. The decoder carries
 * state from event to event: the last value read from each register, the selected page or bank,
 * the extended address and the CMOS index. Events must therefore be passed in trace order, after
 * the initial state has gone through Devices, which sets up the device kinds, models and units.
 * DividerGroup looks ahead over eight events and folds them into one transfer; Smbus, Io and Mmio
 * each take a single event.
 */
#include "BusDecoder.h"

#include <cstdio>
#include <cstdlib>

#include "ClockGenerator.h"
#include "Platform/BootModes.h"
#include "Platform/PrintableText.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Bus/VoltageRegulator.h"
#include "Platform/Hex.h"
#include "Platform/Io/ClockChangePort.h"
#include "Platform/Io/PlatformControlRegister.h"
#include "Platform/Io/ResetControlPort.h"
#include "Platform/Io/RtcCmos.h"
#include "Platform/Io/SimplePorts.h"
#include "Platform/Scenario/DeviceModels.h"
#include "Platform/Scenario/KnownGuids.h"

namespace peisim {

using sim::Hex;

// A negative number is refused, so the conversion to uint64_t cannot wrap it into a huge count.
bool IsCount(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

// A missing key, a string, a fraction and a negative number all give 0, so a caller cannot tell an
// absent field from a zero one.
uint64_t U(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && IsCount(*it) ? it->get<uint64_t>() : 0;
}

std::string S(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? sim::Printable(it->get<std::string>()) : std::string();
}

// Text that is no GUID, or a GUID without a known name, comes back unchanged.
std::string GuidLabel(const std::string& text) {
  sim::GuidBytes g{};
  if (!sim::GuidFromString(text, &g)) return text;
  const std::string name = sim::GuidName(g);
  return name.empty() ? text : name;
}

// The range is tested before narrowing: 0x100000001 would otherwise be cut to 1 and take that
// mode's name.
std::string BootModeLabel(uint64_t mode) {
  const char* name = mode <= 0xFFFFFFFFu ? sim::BootModeName(uint32_t(mode)) : nullptr;
  return name ? name : "an unnamed boot mode";
}

// The result starts with a space because it is appended to a value; code 10000 gives " (code
// 10000, 100.00% of nominal)".
std::string DividerCodeNote(uint64_t divider) {
  // The module's own conversion (its host build), so that the account shows the code the module
  // computes and records. A divider with neither an integer part nor a fraction stands for no
  // frequency.
  if ((divider & DIVIDER_INTEGER_MASK) == 0 && (divider >> 32) == 0) return " (no divider)";
  const uint64_t code = FrequencyFromDivider(divider);
  return " (code " + std::to_string(code) + ", " + ClockCodeShare(code) + ")";
}

std::string ClockCodeShare(uint64_t code) {
  // Code 10000 is the nominal frequency (code x divider = 1,000,000): a hundredth of a percent a code.
  char buf[48];
  // Two digits after the point are forced: code 9950 gives 99.50%, and 10005 gives 100.05% rather
  // than 100.5%.
  std::snprintf(buf, sizeof buf, "%llu.%02llu%% of nominal", (unsigned long long)(code / 100), (unsigned long long)(code % 100));
  return buf;
}

bool IsClockCodeField(const std::string& name) {
  for (const char* f : {"Clock1Frequency", "Clock2Frequency", "Clock1Reduction", "Clock1Current", "Clock2Current", "Clock1Reduced"})
    if (name == f) return true;
  return false;
}

std::string ClockChangeControlName() {
  return std::string(sim::ClockChangePort::kName) + " port " + Hex(sim::ClockChangePort::kPort, 4);
}

std::string PlatformControlName() {
  return std::string(sim::PlatformControlRegister::kName) + " register " + Hex(sim::PlatformControlRegister::kAddress, 8);
}

// Creates the entry on first use, even for an address outside the standard list, which then gets a
// name but no kind or model. The reference is to the stored entry, so what callers change in it
// lasts.
BusDecoder::DeviceView& BusDecoder::View(uint8_t address) {
  auto it = devices_.find(address);
  if (it != devices_.end()) return it->second;
  DeviceView d;
  d.name = sim::DeviceName(address);
  // A standard device that the board leaves out is still named by its datasheet.
  for (const auto& standard : sim::StandardDevices())
    if (standard.address == address) {
      d.kind = standard.kind;
      d.model = sim::MakeDeviceModel(d.kind);
    }
  return devices_[address] = d;
}

void BusDecoder::Devices(const Json& state) {
  // Only the initial state sets the units; another state refreshes the devices alone.
  if (S(state, "ev") == "initial") units_ = EngineeringUnits(state);
  auto it = state.find("devices");
  if (it == state.end() || !it->is_object()) return;
  for (auto d = it->begin(); d != it->end(); ++d) {
    unsigned long address = std::strtoul(d.key().c_str(), nullptr, 16);
    DeviceView& v = View(uint8_t(address));
    v.kind = S(d.value(), "kind");
    v.model = sim::MakeDeviceModel(v.kind);
  }
  // Runs over every known device, not just those in this state, so entries made earlier by View
  // get their selector command too.
  for (auto& [address, v] : devices_)
    if (v.model && v.model->SelectorCommand()) v.selectorCommand = v.model->SelectorCommand();
}

void BusDecoder::AddStandardDevices() {
  for (const auto& standard : sim::StandardDevices()) View(standard.address);
}

std::vector<std::pair<uint8_t, std::string>> BusDecoder::KnownDevices() const {
  std::vector<std::pair<uint8_t, std::string>> out;
  for (const auto& [address, d] : devices_) out.emplace_back(address, d.name);
  return out;
}

std::string BusDecoder::CommandLabel(const DeviceView& d, uint8_t command) const {
  std::string name = d.model ? d.model->CommandName(command) : "";
  return name.empty() ? Hex(command, 2) : name;
}

namespace {

bool IsRegulator(const std::string& kind) { return kind == "regulator"; }

// A regulator register that has one copy per page: not PAGE itself, the revision or the
// extended-register window.
bool IsPagedRegulatorCommand(uint8_t command) {
  // The default is paged: a further register shared by all pages must be listed here, or its label
  // gets a page it does not depend on.
  switch (command) {
    case sim::pmbus::kPage:
    case sim::pmbus::kPmbusRevision:
    case sim::vr::kMfrExtData:
    case sim::vr::kMfrExtAddress:
    case sim::vr::kMfrExtEnable: return false;
    default: return true;
  }
}

}  // namespace

// Labels and keys are built from the selection as it stood before this transfer, and the state is
// updated last. A write that changes the page is thus filed before the change, and the new page
// counts from the next transfer on.
Transfer BusDecoder::Smbus(const Json& e) {
  const uint8_t address = uint8_t(U(e, "addr")), command = uint8_t(U(e, "cmd")), op = uint8_t(U(e, "op"));
  const std::string status = S(e, "status");
  DeviceView& d = View(address);
  Transfer t;
  t.device = d.name;
  t.read = sim::smbus::IsRead(op);
  t.ok = status == "EFI_SUCCESS";
  t.status = status;
  std::vector<uint8_t> data;
  if (auto it = e.find("data"); it != e.end() && it->is_array())
    for (const auto& b : *it) data.push_back(IsCount(b) ? uint8_t(b.get<uint64_t>()) : 0);

  std::string label = CommandLabel(d, command);
  uint64_t number = 0;
  // The first byte is the lowest: 0x34, 0x12 gives 0x1234. The limit of eight keeps the shift
  // below 64 bits.
  for (size_t i = 0; i < data.size() && i < 8; i++) number |= uint64_t(data[i]) << (8 * i);
  const bool extData = IsRegulator(d.kind) && d.model && command == sim::vr::kMfrExtData;
  if (extData && data.size() == 4) {
    t.value = Hex(number, 8);
    label += d.extAddress ? " [ext " + Hex(*d.extAddress, 4) + "]" : " [ext ?]";
  } else if (data.size() == 1 || data.size() == 2) {
    t.value = Hex(number, int(data.size() * 2));
    if (data.size() == 2 && t.ok)
      if (const std::string units = units_.Text(address, label, number); !units.empty()) t.note = " (" + units + ")";
  } else {
    // Other lengths are listed byte by byte in bus order, without the 0x prefix.
    for (size_t i = 0; i < data.size(); i++) t.value += (i ? " " : "") + Hex(data[i], 2).substr(2);
  }
  // A paged regulator register off page 0 says which page it is on.
  if (IsRegulator(d.kind) && d.selected && *d.selected != 0 && d.model && IsPagedRegulatorCommand(command))
    label += " [page " + std::to_string(*d.selected) + "]";
  t.reg = label;
  // The register's identity for old -> new: the device's selection (page, bank) and, in the
  // extended window, the extended address.
  std::string key = label;
  // Without this suffix, a value read on one page would be shown as the old value of a write on
  // another.
  if (d.selectorCommand && command != *d.selectorCommand && d.selected) key += "@" + std::to_string(*d.selected);
  if (t.ok) {
    auto old = d.lastRead.find(key);
    // Old -> new is shown for a write that follows a read of the same register.
    if (!t.read && old != d.lastRead.end() && (data.size() <= 2 || extData)) {
      // The old value is formatted as wide as the new one (less the two characters of 0x), so the
      // two texts can be compared directly.
      const std::string was = Hex(old->second, int(t.value.size() - 2));
      if (was == t.value) t.sameAsRead = true;
      else t.before = was;
    }
    // A write forgets the value read, so a second write with no read between shows no old value.
    if (t.read) d.lastRead[key] = number;
    else d.lastRead.erase(key);
    // A successful read of the selector tells the selection as well as a write does; the extended
    // address below is taken from writes only.
    if (d.selectorCommand && command == *d.selectorCommand && data.size() == 1) d.selected = data[0];
    if (IsRegulator(d.kind) && d.model && command == sim::vr::kMfrExtAddress && !t.read && data.size() == 2)
      d.extAddress = uint16_t(number);
  } else {
    // After a failed transfer the earlier reading is no longer relied on.
    d.lastRead.erase(key);
  }
  return t;
}

// Takes eight adjacent, successful one-byte transfers to consecutive commands, all with the same
// device and operation, as one 64-bit divider. Any mismatch, even a delay in between, gives
// nullopt and leaves the remembered reads as they were. A result stands for all eight events from
// `at`.
std::optional<Transfer> BusDecoder::DividerGroup(const std::vector<Json>& events, size_t at) {
  if (at + 8 > events.size()) return std::nullopt;
  const Json& first = events[at];
  if (S(first, "ev") != "smbus") return std::nullopt;
  const uint8_t address = uint8_t(U(first, "addr")), op = uint8_t(U(first, "op")), base = uint8_t(U(first, "cmd"));
  DeviceView& d = View(address);
  if (d.kind != "clock-generator" || (base != sim::clk::kClock1Divider && base != sim::clk::kClock2Divider) ||
      (op != sim::smbus::kReadByte && op != sim::smbus::kWriteByte))
    return std::nullopt;
  uint64_t divider = 0;
  for (size_t k = 0; k < 8; k++) {
    const Json& e = events[at + k];
    if (S(e, "ev") != "smbus" || U(e, "addr") != address || U(e, "op") != op || U(e, "cmd") != base + k ||
        S(e, "status") != "EFI_SUCCESS" || !e.contains("data") || e["data"].size() != 1)
      return std::nullopt;
    if (!IsCount(e["data"][0])) return std::nullopt;
    // The base command holds the lowest byte; the mask keeps an oversized value from spilling into
    // its neighbours.
    divider |= (e["data"][0].get<uint64_t>() & 0xFF) << (8 * k);
  }
  Transfer t;
  t.device = d.name;
  t.read = op == sim::smbus::kReadByte;
  std::string name = CommandLabel(d, base);
  if (name.size() > 1 && name.back() == '0') name.pop_back();  // CLOCK1_DIVIDER0 -> CLOCK1_DIVIDER
  // The divider is remembered under its own key, apart from Smbus's single-byte entries; "?" marks
  // a selection not seen yet.
  const std::string key = name + "@" + (d.selected ? std::to_string(*d.selected) : "?");
  t.reg = name + " x8";
  t.value = Hex(divider, 16);
  t.note = DividerCodeNote(divider);
  auto old = d.lastRead.find(key);
  if (!t.read && old != d.lastRead.end()) t.before = Hex(old->second, 16);
  if (t.read) d.lastRead[key] = divider;
  else d.lastRead.erase(key);
  return t;
}

bool BusDecoder::IsDelayWrite(const Json& e) {
  return S(e, "ev") == "io" && U(e, "port") == sim::DelayPort::kPort && S(e, "dir") == "out";
}

// The special ports are tested first, and what matches none is reported as a plain port access.
// That includes reads of the delay, POST code and reset ports.
PortAccess BusDecoder::Io(const Json& e) {
  using sim::RtcCmos;
  const uint16_t port = uint16_t(U(e, "port"));
  const uint64_t value = U(e, "value"), size = U(e, "size");
  PortAccess a;
  a.write = S(e, "dir") == "out";
  if (port == sim::DelayPort::kPort && a.write) {
    a.kind = PortAccess::Kind::Delay;
    return a;
  }
  // A missing size is shown as one byte; otherwise two digits per byte, so size 4 gives eight.
  const int digits = int(size == 0 ? 2 : size * 2);
  if (RtcCmos::IsIndexPort(port) && a.write) {
    a.kind = PortAccess::Kind::CmosIndex;
    // Kept per index port, so that interleaved use of two index/data pairs does not mix them up.
    cmosIndex_[port] = uint8_t(value);
    return a;
  }
  if (RtcCmos::IsDataPort(port)) {
    // The index port lies just below its data port. If no index write has been seen, the access
    // falls through to the plain port case.
    auto idx = cmosIndex_.find(uint16_t(port - 1));
    if (idx != cmosIndex_.end()) {
      const unsigned byte = RtcCmos::ByteAt(port, idx->second);
      a.kind = PortAccess::Kind::Cmos;
      a.what = "CMOS " + Hex(byte, 2);
      a.value = Hex(value, 2);
      a.via = " (index " + Hex(idx->second, 2) + " at " + Hex(port - 1, 2) + ")";
      if (a.write) {
        // CMOS bytes share the map with ports but sit above the 16-bit port range: byte 0x34 is
        // stored at 0x10034, clear of port 0x34.
        auto old = portRead_.find(0x10000 + byte);
        if (old != portRead_.end()) a.before = Hex(old->second, 2);
        portRead_.erase(0x10000 + byte);
      } else {
        portRead_[0x10000 + byte] = value;
      }
      return a;
    }
  }
  if (port == sim::PostCodePort::kPort && a.write) {
    a.kind = PortAccess::Kind::PostCode;
    a.what = sim::PostCodePort::kName;
    a.value = Hex(value, 2);
    return a;
  }
  if (port == sim::ResetControlPort::kPort && a.write) {
    a.kind = PortAccess::Kind::Reset;
    a.what = std::string(sim::ResetControlPort::kName) + " " + Hex(port);
    a.value = Hex(value, 2);
    return a;
  }
  a.what = port == sim::ClockChangePort::kPort ? ClockChangeControlName() : "port " + Hex(port, 4);
  a.value = Hex(value, digits);
  if (a.write) {
    auto old = portRead_.find(port);
    if (old != portRead_.end()) a.before = Hex(old->second, digits);
    portRead_.erase(port);
  } else {
    portRead_[port] = value;
  }
  return a;
}

RegisterAccess BusDecoder::Mmio(const Json& e) {
  const uint64_t addr = U(e, "addr"), value = U(e, "value");
  RegisterAccess r;
  r.what = "register " + Hex(addr, 8);
  r.value = Hex(value, 8);
  // Any direction but "read" counts as a write, whereas Io takes only "out" as one.
  r.write = S(e, "dir") != "read";
  if (!r.write) {
    mmioRead_[addr] = value;
  } else {
    // Matched by exact address, and forgotten once written, as for ports.
    auto old = mmioRead_.find(addr);
    if (old != mmioRead_.end()) r.before = Hex(old->second, 8);
    mmioRead_.erase(addr);
  }
  return r;
}

}  // namespace peisim
