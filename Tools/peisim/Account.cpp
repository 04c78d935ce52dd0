#include "Account.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Platform/Bus/SmbusHost.h"
#include "Platform/Pei/SetupRecord.h"
#include "Platform/Scenario/DeviceModels.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Hex.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

using sim::Hex;

// A non-negative integer of the trace (a trace written by another tool may mark it signed).
bool IsCount(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

uint64_t U(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && IsCount(*it) ? it->get<uint64_t>() : 0;
}

std::string S(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string GuidLabel(const std::string& text) {
  sim::GuidBytes g{};
  if (!sim::GuidFromString(text, &g)) return text;
  const std::string name = sim::GuidName(g);
  return name.empty() ? text : name;
}

const char* BootModeName(uint64_t mode) {
  switch (mode) {
    case 0x00: return "BOOT_WITH_FULL_CONFIGURATION";
    case 0x01: return "BOOT_WITH_MINIMAL_CONFIGURATION";
    case 0x02: return "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES";
    case 0x03: return "BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS";
    case 0x04: return "BOOT_WITH_DEFAULT_SETTINGS";
    case 0x05: return "BOOT_ON_S4_RESUME";
    case 0x06: return "BOOT_ON_S5_RESUME";
    case 0x07: return "BOOT_WITH_MFG_MODE_SETTINGS";
    case 0x10: return "BOOT_ON_S2_RESUME";
    case 0x11: return "BOOT_ON_S3_RESUME";
    case 0x12: return "BOOT_ON_FLASH_UPDATE";
    case 0x20: return "BOOT_IN_RECOVERY_MODE";
    default: return "an unnamed boot mode";
  }
}

// Text broken into lines of at most `width` characters at spaces.
std::string Wrap(const std::string& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

bool IsFrequencyField(const std::string& name) {
  return name.find("Frequency") != std::string::npos || name.find("Current") != std::string::npos ||
         name.find("Reduced") != std::string::npos || name.find("Reduction") != std::string::npos;
}

// The bus, as the account follows it: which register each device has selected (PMBus PAGE,
// the clock chip's bank) and the last value read from each register, so that a write can be
// shown as old -> new.
struct DeviceView {
  std::string name;
  std::string kind;
  std::shared_ptr<sim::SmbusDevice> model;
  std::optional<uint8_t> selectorCommand;  // PAGE or bank select
  std::optional<uint64_t> selected;
  std::optional<uint16_t> extAddress;      // regulator: the extended register the window shows
  std::map<std::string, uint64_t> lastRead;
};

class Renderer {
 public:
  Renderer(const AccountHeader& header, const std::vector<Json>& events) : header_(header), events_(events) {}
  std::string Render(bool quiet);

 private:
  void Line(const std::string& text) { out_ += std::string(2 + 2 * depth_, ' ') + text + "\n"; }
  void Flow();
  void Event(const Json& e);
  void Smbus(const Json& e);
  // Eight byte transfers of one clock divider in a row, shown as one 64-bit value: the number of
  // events taken, or 0.
  size_t DividerGroup(size_t at);
  void Io(const Json& e);
  void Pei(const Json& e);
  void Summary();
  void BoardBlock(const Json& initial);
  void Devices(const Json& state);
  DeviceView& View(uint8_t address);
  std::string CommandLabel(DeviceView& d, uint8_t command) const;
  std::string Outcome() const;

  AccountHeader header_;
  const std::vector<Json>& events_;
  std::string out_;
  int depth_ = 0;
  std::map<uint8_t, DeviceView> devices_;
  // Port state the account follows: the last CMOS index written on each index port, the last
  // value read from each port.
  std::map<uint16_t, uint8_t> cmosIndex_;
  std::map<uint16_t, uint64_t> portRead_;
  std::map<uint64_t, uint64_t> mmioRead_;
  size_t delayWrites_ = 0;
  // Totals for the summary.
  unsigned transfers_ = 0, failedTransfers_ = 0, portWrites_ = 0;
  std::vector<std::string> results_;  // what each scenario-driven call returned
  std::vector<std::string> open_;     // calls not yet returned
};

DeviceView& Renderer::View(uint8_t address) {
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

void Renderer::Devices(const Json& state) {
  auto it = state.find("devices");
  if (it == state.end() || !it->is_object()) return;
  for (auto d = it->begin(); d != it->end(); ++d) {
    unsigned long address = std::strtoul(d.key().c_str(), nullptr, 16);
    DeviceView& v = View(uint8_t(address));
    v.kind = S(d.value(), "kind");
    v.model = sim::MakeDeviceModel(v.kind);
  }
  for (auto& [address, v] : devices_) {
    if (v.kind == "regulator") v.selectorCommand = 0x00;        // PAGE
    if (v.kind == "clock-generator") v.selectorCommand = 0xFD;  // bank select
  }
}

std::string Renderer::CommandLabel(DeviceView& d, uint8_t command) const {
  std::string name = d.model ? d.model->CommandName(command) : "";
  return name.empty() ? Hex(command, 2) : name;
}

void Renderer::Smbus(const Json& e) {
  const uint8_t address = uint8_t(U(e, "addr")), command = uint8_t(U(e, "cmd")), op = uint8_t(U(e, "op"));
  const std::string status = S(e, "status");
  DeviceView& d = View(address);
  const bool read = sim::smbus::IsRead(op);
  std::vector<uint8_t> data;
  if (auto it = e.find("data"); it != e.end() && it->is_array())
    for (const auto& b : *it) data.push_back(IsCount(b) ? uint8_t(b.get<uint64_t>()) : 0);
  transfers_++;
  if (status != "EFI_SUCCESS") failedTransfers_++;

  std::string label = CommandLabel(d, command);
  std::string value;
  uint64_t number = 0;
  for (size_t i = 0; i < data.size() && i < 8; i++) number |= uint64_t(data[i]) << (8 * i);
  const bool extData = d.kind == "regulator" && label == "MFR_EXT_DATA";
  if (extData && data.size() == 4) {
    value = Hex(number, 8);
    label += d.extAddress ? " [ext " + Hex(*d.extAddress, 4) + "]" : " [ext ?]";
  } else if (data.size() == 1 || data.size() == 2) {
    value = Hex(number, int(data.size() * 2));
  } else {
    for (size_t i = 0; i < data.size(); i++) value += (i ? " " : "") + Hex(data[i], 2).substr(2);
  }
  // A paged regulator register off page 0 says which page it is on.
  if (d.kind == "regulator" && d.selected && *d.selected != 0 && command != 0x00 && !extData && d.model &&
      label != "PMBUS_REVISION" && label.rfind("MFR_EXT", 0) != 0)
    label += " [page " + std::to_string(*d.selected) + "]";
  // The register's identity for old -> new: the device's selection (page, bank) and, in the
  // extended window, the extended address.
  std::string key = label;
  if (d.selectorCommand && command != *d.selectorCommand && d.selected) key += "@" + std::to_string(*d.selected);
  std::string line = d.name + " " + (read ? "rd " : "wr ");
  char padded[64];
  std::snprintf(padded, sizeof padded, "%-28s", label.c_str());
  line += padded;
  if (status == "EFI_SUCCESS") {
    line += " ";
    auto old = d.lastRead.find(key);
    if (!read && old != d.lastRead.end() && (data.size() <= 2 || extData)) {
      const std::string was = Hex(old->second, int(value.size() - 2));
      line += was == value ? value + " (as read)" : was + " -> " + value;
    } else {
      line += value;
    }
    // Old -> new is shown for a write that follows a read of the same register.
    if (read) d.lastRead[key] = number;
    else d.lastRead.erase(key);
  } else {
    line += " " + value + "   FAILED " + status;
    d.lastRead.erase(key);
  }
  Line(line);
  if (status == "EFI_SUCCESS") {
    if (d.selectorCommand && command == *d.selectorCommand && data.size() == 1) d.selected = data[0];
    if (d.kind == "regulator" && label == "MFR_EXT_ADDRESS" && !read && data.size() == 2) d.extAddress = uint16_t(number);
  }
}

void Renderer::Io(const Json& e) {
  const uint16_t port = uint16_t(U(e, "port"));
  const bool out = S(e, "dir") == "out";
  const uint64_t value = U(e, "value"), size = U(e, "size");
  if (out) portWrites_++;
  if (port == 0xEB && out) {
    delayWrites_++;
    return;
  }
  const int digits = int(size == 0 ? 2 : size * 2);
  switch (port) {
    case 0x70: case 0x72: case 0x74:
      if (out) {
        cmosIndex_[port] = uint8_t(value);
        return;
      }
      break;
    case 0x71: case 0x73: case 0x75: {
      auto idx = cmosIndex_.find(uint16_t(port - 1));
      if (idx == cmosIndex_.end()) break;
      const unsigned byte = port == 0x73 ? 0x80u | (idx->second & 0x7F) : idx->second & 0x7Fu;
      const std::string via = " (index " + Hex(idx->second, 2) + " at " + Hex(port - 1, 2) + ")";
      if (out) {
        auto old = portRead_.find(0x10000 + byte);
        Line("CMOS " + Hex(byte, 2) + " write " + (old != portRead_.end() ? Hex(old->second, 2) + " -> " : "") + Hex(value, 2) + via);
        portRead_.erase(0x10000 + byte);
      } else {
        Line("CMOS " + Hex(byte, 2) + " read  " + Hex(value, 2) + via);
        portRead_[0x10000 + byte] = value;
      }
      return;
    }
    case 0x80:
      if (out) {
        Line("POST code " + Hex(value, 2));
        return;
      }
      break;
    case 0xCF9:
      if (out) {
        Line("reset control 0xCF9 write " + Hex(value, 2));
        return;
      }
      break;
    default:
      break;
  }
  std::string what = port == 0x1854 ? "clock-change control port 0x1854" : "port " + Hex(port, 4);
  if (out) {
    auto old = portRead_.find(port);
    Line(what + " write " + (old != portRead_.end() ? Hex(old->second, digits) + " -> " : "") + Hex(value, digits));
    portRead_.erase(port);
  } else {
    Line(what + " read  " + Hex(value, digits));
    portRead_[port] = value;
  }
}

void Renderer::Pei(const Json& e) {
  const std::string service = S(e, "service"), status = S(e, "status");
  std::string line = service;
  if (e.contains("guids")) {
    std::string list;
    for (const auto& g : e["guids"]) list += (list.empty() ? "" : ", ") + GuidLabel(g.get<std::string>());
    line += " [" + list + "]";
  }
  if (service == "GetVariable") line += " \"" + S(e, "name") + "\"";
  if (e.contains("guid")) line += " " + GuidLabel(S(e, "guid"));
  line += " -> " + status;
  if (e.contains("value")) {
    const uint64_t v = U(e, "value");
    if (service == "GetBootMode" || service == "SetBootMode") line += ", " + Hex(v, 2) + " " + BootModeName(v);
    else if (service == "GetVariable") line += ", " + std::to_string(v) + " bytes";
    else line += ", " + Hex(v, 2);
  }
  Line(line);
}

void Renderer::Event(const Json& e) {
  const std::string ev = S(e, "ev");
  if (delayWrites_ && !(ev == "io" && U(e, "port") == 0xEB && S(e, "dir") == "out")) {
    Line("IoDelay: " + std::to_string(delayWrites_) + " writes to port 0xEB");
    delayWrites_ = 0;
  }
  if (ev == "call") {
    const std::string fn = S(e, "fn");
    if (depth_ == 0 && fn.size() > 10 && fn.compare(fn.size() - 10, 10, "EntryPoint") == 0)
      Line("* the PEI Foundation dispatches " + fn.substr(0, fn.size() - 10));
    Line("-> " + fn);
    depth_++;
    open_.push_back(fn);
  } else if (ev == "return") {
    if (depth_ > 0) depth_--;
    if (!open_.empty()) open_.pop_back();
    Line("<- " + S(e, "fn") + ": " + S(e, "status"));
    if (depth_ == 0) results_.push_back(S(e, "fn") + " returned " + S(e, "status"));
  } else if (ev == "action") {
    const std::string what = S(e, "what");
    if (what == "InstallPpi") {
      const std::string ppi = S(e, "detail");
      if (ppi == "SMBUS_HOST_PPI") Line("* the SMBus host appears: the board installs SMBUS_HOST_PPI");
      else if (ppi == "EFI_PEI_READ_ONLY_VARIABLE2_PPI") Line("* the variable service appears: the board installs EFI_PEI_READ_ONLY_VARIABLE2_PPI");
      else if (ppi == "EFI_END_OF_PEI_SIGNAL_PPI") Line("* End-of-PEI: the board installs EFI_END_OF_PEI_SIGNAL_PPI");
      else Line("* the board installs " + ppi);
    } else {
      std::string args;
      if (auto it = e.find("args"); it != e.end() && it->is_object())
        for (auto a = it->begin(); a != it->end(); ++a) {
          std::string v = a->is_string() ? "\"" + a->get<std::string>() + "\"" : a->dump();
          if (IsCount(*a)) {
            const uint64_t n = a->get<uint64_t>();
            v = n > 9 ? Hex(n, a.key() == "SlaveAddress" || a.key() == "OffsetMode" ? 2 : 4) : std::to_string(n);
          }
          args += (args.empty() ? "" : ", ") + a.key() + " " + v;
        }
      Line("* a consumer calls " + what + (args.empty() ? "" : " (" + args + ")"));
    }
  } else if (ev == "pei") {
    Pei(e);
  } else if (ev == "smbus") {
    Smbus(e);
  } else if (ev == "io") {
    Io(e);
  } else if (ev == "mmio") {
    const uint64_t addr = U(e, "addr"), value = U(e, "value");
    if (S(e, "dir") == "read") {
      Line("register " + Hex(addr, 8) + " read  " + Hex(value, 8));
      mmioRead_[addr] = value;
    } else {
      auto old = mmioRead_.find(addr);
      Line("register " + Hex(addr, 8) + " write " + (old != mmioRead_.end() ? Hex(old->second, 8) + " -> " : "") + Hex(value, 8));
      mmioRead_.erase(addr);
    }
  } else if (ev == "if") {
    Line(U(e, "value") ? "interrupts enabled" : "interrupts disabled");
  } else if (ev == "halt") {
    Line("HALT: the processor stops in the halt loop (POST code " + Hex(U(e, "post"), 2) + ")");
  } else if (ev == "reset") {
    Line("RESET: the platform reset is requested (" + Hex(U(e, "value"), 2) + " to port 0xCF9)");
  } else if (ev == "error") {
    Line("ERROR of the run: " + S(e, "message"));
  }
}

size_t Renderer::DividerGroup(size_t at) {
  if (at + 8 > events_.size()) return 0;
  const Json& first = events_[at];
  if (S(first, "ev") != "smbus") return 0;
  const uint8_t address = uint8_t(U(first, "addr")), op = uint8_t(U(first, "op")), base = uint8_t(U(first, "cmd"));
  DeviceView& d = View(address);
  if (d.kind != "clock-generator" || (base != 0xE0 && base != 0xF0) || (op != 0x82 && op != 0x02)) return 0;
  uint64_t divider = 0;
  for (size_t k = 0; k < 8; k++) {
    const Json& e = events_[at + k];
    if (S(e, "ev") != "smbus" || U(e, "addr") != address || U(e, "op") != op || U(e, "cmd") != base + k ||
        S(e, "status") != "EFI_SUCCESS" || !e.contains("data") || e["data"].size() != 1)
      return 0;
    if (!IsCount(e["data"][0])) return 0;
    divider |= (e["data"][0].get<uint64_t>() & 0xFF) << (8 * k);
  }
  if (delayWrites_) {
    Line("IoDelay: " + std::to_string(delayWrites_) + " writes to port 0xEB");
    delayWrites_ = 0;
  }
  transfers_ += 8;
  const bool read = op == 0x82;
  std::string name = CommandLabel(d, base);
  if (name.size() > 1 && name.back() == '0') name.pop_back();  // CLOCK1_DIVIDER0 -> CLOCK1_DIVIDER
  const std::string key = name + "@" + (d.selected ? std::to_string(*d.selected) : "?");
  // The frequency code the divider gives: 1,000,000 over a 9-bit integer part plus a 28-bit
  // fraction held in the upper 32 bits.
  const double value = double(divider & 0x1FF) + double(divider >> 32) / double(1u << 28);
  const std::string code = value > 0 ? " (code " + std::to_string(uint64_t(1e6 / value + 0.5)) + ")" : " (no divider)";
  char label[64];
  std::snprintf(label, sizeof label, "%-28s", (name + " x8").c_str());
  std::string line = d.name + (read ? " rd " : " wr ") + label + " ";
  auto old = d.lastRead.find(key);
  if (!read && old != d.lastRead.end()) line += Hex(old->second, 16) + " -> ";
  line += Hex(divider, 16) + code;
  Line(line);
  if (read) d.lastRead[key] = divider;
  else d.lastRead.erase(key);
  return 8;
}

void Renderer::Flow() {
  for (size_t i = 0; i < events_.size(); i++) {
    const Json& e = events_[i];
    const std::string ev = S(e, "ev");
    if (ev == "initial") {
      Devices(e);
      continue;
    }
    if (ev == "state") continue;
    if (size_t taken = DividerGroup(i)) {
      i += taken - 1;
      continue;
    }
    Event(e);
  }
  if (delayWrites_) Line("IoDelay: " + std::to_string(delayWrites_) + " writes to port 0xEB");
  delayWrites_ = 0;
}

std::string Renderer::Outcome() const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    const std::string ev = S(*it, "ev");
    if (ev == "halt") return "halted: the processor stopped in the halt loop with POST code " + Hex(U(*it, "post"), 2);
    if (ev == "error") return "failed: " + S(*it, "message");
  }
  for (const Json& e : events_)
    if (S(e, "ev") == "reset") {
      bool after = false;  // did the run go on past the reset?
      for (auto it = &e + 1; it != events_.data() + events_.size(); ++it) after = after || (S(*it, "ev") != "state");
      return std::string("platform reset requested (") + Hex(U(e, "value"), 2) + ")" + (after ? "; the run went on past it" : "; the run ends there");
    }
  return "completed";
}

// One changed leaf of the state: where it is, and its value before and after.
struct Change {
  std::vector<std::string> path;
  Json before, after;
};

void Diff(const Json& a, const Json& b, std::vector<std::string>& path, std::vector<Change>& out) {
  if (a.is_object() && b.is_object()) {
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!a.contains(it.key())) keys.push_back(it.key());
    for (const auto& k : keys) {
      path.push_back(k);
      Diff(a.contains(k) ? a.at(k) : Json(), b.contains(k) ? b.at(k) : Json(), path, out);
      path.pop_back();
    }
    return;
  }
  if (a.is_array() && b.is_array()) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
      path.push_back(std::to_string(i));
      Diff(i < a.size() ? a.at(i) : Json(), i < b.size() ? b.at(i) : Json(), path, out);
      path.pop_back();
    }
    return;
  }
  if (a != b) out.push_back({path, a, b});
}

std::string FormatValue(const Json& v, int digits, bool frequency) {
  if (v.is_null()) return "(none)";
  if (v.is_string()) return v.get<std::string>();  // already in the model's own notation
  if (!IsCount(v)) return v.dump();
  const uint64_t n = v.get<uint64_t>();
  if (frequency) return std::to_string(n) + " (" + Hex(n, 4) + ")";
  if (n > 0xFFFF && digits < 8) digits = 8;
  return Hex(n, digits);
}

// Hex digits enough for both values of a change, at least `digits`.
int DigitsFor(const Json& a, const Json& b, int digits) {
  for (const Json* v : {&a, &b})
    if (IsCount(*v)) {
      const uint64_t n = v->get<uint64_t>();
      if (n > 0xFFFFFFFFull) digits = std::max(digits, 16);
      else if (n > 0xFFFF) digits = std::max(digits, 8);
      else if (n > 0xFF) digits = std::max(digits, 4);
    }
  return digits;
}

void Renderer::Summary() {
  const Json* initial = nullptr;
  const Json* final = nullptr;
  for (const Json& e : events_) {
    if (S(e, "ev") == "initial") initial = &e;
    if (S(e, "ev") == "state") final = &e;
  }
  out_ += "\nSummary\n";
  out_ += "  Outcome: " + Outcome();
  if (!header_.expect.empty()) {
    std::string actual = "completed";
    for (const Json& e : events_) {
      const std::string ev = S(e, "ev");
      if (ev == "halt" || ev == "error") actual = ev;
      if (ev == "reset" && actual == "completed") actual = "reset";
    }
    out_ += actual == header_.expect ? " (as the scenario expects)" : " -- NOT what the scenario expects: " + header_.expect;
  }
  out_ += "\n";
  for (const auto& r : results_) out_ += "  " + r + "\n";
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) out_ += "  " + *it + " did not return: the run stopped inside it\n";
  out_ += "  SMBus transfers: " + std::to_string(transfers_) + (failedTransfers_ ? " (" + std::to_string(failedTransfers_) + " failed)" : "") +
          "; port writes: " + std::to_string(portWrites_) + "\n";
  if (!initial || !final) {
    out_ += "  (the trace holds no initial and final state to compare)\n";
    return;
  }
  std::vector<Change> changes;
  std::vector<std::string> path;
  Diff(*initial, *final, path, changes);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Change& c : changes) {
    const auto& p = c.path;
    if (p.empty() || p[0] == "ev" || p[0] == "scenario") continue;  // what the run is, not the board
    std::string label;
    int digits = 4;
    bool frequency = false;
    if (p[0] == "devices" && p.size() >= 3) {
      const uint8_t address = uint8_t(std::strtoul(p[1].c_str(), nullptr, 16));
      label = View(address).name + " (" + p[1] + ")";
      if (p[2] == "pages" && p.size() == 5) {
        label += " page " + p[3] + " " + p[4];
        // Word registers also in decimal, as datasheets and setup tables give them.
        if (IsCount(c.before) && IsCount(c.after)) {
          const int d = DigitsFor(c.before, c.after, 4);
          rows.push_back({label, FormatValue(c.before, d, false) + " -> " + FormatValue(c.after, d, false) + "  (" +
                                     std::to_string(c.before.get<uint64_t>()) + " -> " + std::to_string(c.after.get<uint64_t>()) + ")"});
          continue;
        }
      } else if (p[2] == "ext" && p.size() == 4) {
        label += " ext " + p[3];
        digits = 8;
      } else {
        for (size_t i = 2; i < p.size(); i++) label += " " + p[i];
        digits = 2;
      }
      if (p[2].find("_DIVIDER") != std::string::npos && c.before.is_string() && c.after.is_string()) {
        auto code = [](const Json& v) {
          const uint64_t d = std::strtoull(v.get<std::string>().c_str(), nullptr, 16);
          const double value = double(d & 0x1FF) + double(d >> 32) / double(1u << 28);
          return value > 0 ? " (code " + std::to_string(uint64_t(1e6 / value + 0.5)) + ")" : std::string(" (no divider)");
        };
        rows.push_back({label, c.before.get<std::string>() + code(c.before) + " -> " + c.after.get<std::string>() + code(c.after)});
        continue;
      }
    } else if (p[0] == "cmos" && p.size() == 2) {
      label = "CMOS " + Hex(std::stoul(p[1]), 2);
      digits = 2;
    } else if (p[0] == "clockStateHobs" && p.size() == 3) {
      const Json& hobs = final->contains("clockStateHobs") ? final->at("clockStateHobs") : initial->at("clockStateHobs");
      const size_t i = std::stoul(p[1]);
      label = "CLOCK_STATE_HOB" + (i < hobs.size() ? " at list offset " + S(hobs.at(i), "offset") : " " + p[1]) + " " + p[2];
      frequency = IsFrequencyField(p[2]);
    } else if (p[0] == "clockChangeControl") {
      label = "clock-change control port 0x1854";
    } else if (p[0] == "platformControl") {
      label = "platform control register 0xFE001048";
    } else if (p[0] == "resets") {
      label = "platform resets requested";
      rows.push_back({label, c.before.dump() + " -> " + c.after.dump()});
      continue;
    } else if (p[0] == "records" && p.size() == 3) {
      label = "record \"" + p[1] + "\" " + p[2];
      const sim::SetupField* f = sim::FindSetupField(p[2]);
      digits = f && f->width == 1 ? 2 : 4;
      frequency = IsFrequencyField(p[2]);
    } else if (p[0] == "interrupts") {
      label = "interrupt flag";
      rows.push_back({label, std::string(c.before == 1 ? "enabled" : "disabled") + " -> " + (c.after == 1 ? "enabled" : "disabled")});
      continue;
    } else {
      for (const auto& s : p) label += (label.empty() ? "" : " ") + s;
    }
    digits = DigitsFor(c.before, c.after, digits);
    rows.push_back({label, FormatValue(c.before, digits, frequency) + " -> " + FormatValue(c.after, digits, frequency)});
  }
  if (rows.empty()) {
    out_ += "  Nothing changed: no device register, CMOS byte, HOB field or caller record field.\n";
    return;
  }
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  out_ += "  Changed (" + std::to_string(rows.size()) + "):\n";
  for (const auto& r : rows) out_ += "    " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
}

// The board as the run found it: what a reader needs before the flow makes sense.
void Renderer::BoardBlock(const Json& initial) {
  out_ += "\nBoard before the boot\n";
  if (initial.contains("bootMode")) {
    const uint64_t mode = U(initial, "bootMode");
    out_ += "  boot mode " + Hex(mode, 2) + " " + BootModeName(mode) + "; interrupts " + (U(initial, "interrupts") ? "enabled" : "disabled") + "\n";
  }
  auto fieldsLine = [](const Json& fields) {
    std::string line;
    for (auto f = fields.begin(); f != fields.end(); ++f) {
      if (!IsCount(*f) || f->get<uint64_t>() == 0) continue;
      const uint64_t v = f->get<uint64_t>();
      line += (line.empty() ? "" : ", ") + f.key() + " " + (IsFrequencyField(f.key()) ? std::to_string(v) : Hex(v, v > 0xFF ? 4 : 2));
    }
    return line.empty() ? std::string("all used fields 0") : line;
  };
  if (initial.contains("setup")) {
    const Json& setup = initial["setup"];
    if (setup.is_string()) out_ += "  \"Setup\": not stored\n";
    else out_ += "  \"Setup\": " + std::to_string(U(setup, "size")) + " bytes; " + fieldsLine(setup["fields"]) + "\n";
  }
  std::string smbus;
  for (const auto& standard : sim::StandardDevices()) View(standard.address);
  for (const auto& [address, d] : devices_) {
    const bool present = initial.contains("devices") && initial["devices"].contains(Hex(address, 2));
    smbus += (smbus.empty() ? "" : ", ") + Hex(address, 2) + " " + d.name + (present ? "" : " ABSENT");
  }
  out_ += "  SMBus: " + smbus + "\n";
  if (auto it = initial.find("cmos"); it != initial.end() && it->is_array()) {
    std::string bytes;
    for (size_t i = 0; i < it->size(); i++)
      if (IsCount((*it)[i]) && (*it)[i].get<uint64_t>() != 0) bytes += " " + Hex(i, 2) + "=" + Hex((*it)[i].get<uint64_t>(), 2);
    out_ += "  CMOS:" + (bytes.empty() ? std::string(" all bytes 0") : bytes + " (others 0)") + "\n";
  }
  if (auto it = initial.find("clockStateHobs"); it != initial.end() && it->is_array()) {
    if (it->empty()) out_ += "  CLOCK_STATE_HOB: none in the HOB list long enough for its fields\n";
    for (const Json& h : *it) {
      std::string line;
      for (auto f = h.begin(); f != h.end(); ++f)
        if (f.key() != "offset") line += (line.empty() ? "" : ", ") + f.key() + " " + (f->is_string() ? f->get<std::string>() : f->dump());
      out_ += "  CLOCK_STATE_HOB at list offset " + S(h, "offset") + ": " + line + "\n";
    }
  }
  if (auto it = initial.find("records"); it != initial.end() && it->is_object())
    for (auto r = it->begin(); r != it->end(); ++r) out_ += "  caller record \"" + r.key() + "\": " + fieldsLine(r.value()) + "\n";
}

std::string Renderer::Render(bool quiet) {
  // What the run is: from the caller, or else as the trace records it.
  for (const Json& e : events_)
    if (S(e, "ev") == "initial" && e.contains("scenario") && e["scenario"].is_object()) {
      if (header_.description.empty()) header_.description = S(e["scenario"], "description");
      if (header_.expect.empty()) header_.expect = S(e["scenario"], "expect");
    }
  out_ += "peisim: " + header_.scenario + (header_.backend.empty() ? "" : " on the " + header_.backend + " backend") + "\n";
  if (!header_.note.empty()) out_ += "note: " + header_.note + "\n";
  if (!header_.description.empty()) out_ += Wrap(header_.description, 100);
  for (const Json& e : events_)
    if (S(e, "ev") == "initial") {
      Devices(e);
      if (!quiet) BoardBlock(e);
    }
  if (!quiet) {
    out_ += "\n";
    Flow();
  } else {
    // The summary's totals and results still come from the whole trace.
    std::string keep;
    keep.swap(out_);
    Flow();
    out_.swap(keep);
  }
  Summary();
  return out_;
}

}  // namespace

std::string RenderAccount(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events, bool quiet) {
  return Renderer(header, events).Render(quiet);
}

}  // namespace peisim
