// What a run's bus, port and register traffic means, from its trace events: which device or port an
// access reached, under the board's own names (the device models' register names, the port
// devices' names), and the value the register held before a write. It follows the bus as the
// trace goes: the page or bank each device has selected, the regulators' extended-register
// address, the CMOS index written on each index port and the last value read from each register.
// Laying the results out as text is the account's business (Account.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineeringUnits.h"
#include "Platform/Bus/SmbusDevice.h"

namespace peisim {

using Json = nlohmann::ordered_json;

// A non-negative integer of the trace (a trace written by another tool may mark it signed).
bool IsCount(const Json& v);
// A key's value, or 0 / "" when it is missing or of another type.
uint64_t U(const Json& j, const char* key);
// A string from an input: shown as sim::Printable makes it (no control character, one line).
std::string S(const Json& j, const char* key);

// Names of what the trace holds as numbers.
std::string GuidLabel(const std::string& text);  // the GUID's name, or the text as it is
std::string BootModeLabel(uint64_t mode);  // "BOOT_ON_S3_RESUME", "an unnamed boot mode"
// The frequency code the module computes from a divider, as " (code N, P% of nominal)", or
// " (no divider)".
std::string DividerCodeNote(uint64_t divider);
// A frequency code as a share of the nominal frequency (code 10000): "101.00% of nominal".
std::string ClockCodeShare(uint64_t code);
// A "Setup", caller record or CLOCK_STATE_HOB field that holds a frequency code (or a reduction
// of one): Clock1Frequency, Clock2Current, Clock1Reduction, ...
bool IsClockCodeField(const std::string& name);
std::string ClockChangeControlName();   // "clock-change control port 0x1854"
std::string PlatformControlName();      // "platform control register 0xFE001048"

// One SMBus transfer, or the eight byte transfers of a clock divider, decoded.
struct Transfer {
  std::string device;  // "Vr0"
  bool read = false;
  std::string reg;     // "VOUT_DROOP [page 1]", "MFR_EXT_DATA [ext 0xEA1D]", "CLOCK1_DIVIDER x8"
  bool ok = true;
  std::string status;  // the transfer's status when it failed
  std::string value;   // the data as hex text
  std::string note;    // after the value, e.g. a divider's frequency code
  // A write's previous value where the same register was read before it, in the same digits.
  std::optional<std::string> before;
  bool sameAsRead = false;  // a write of the value last read ("(as read)")
};

// One port access, decoded.
struct PortAccess {
  enum class Kind {
    CmosIndex,  // a write of a CMOS index: shown with the data access it prepares
    Delay,      // a write to the delay port
    Cmos,       // a CMOS byte through a data port
    PostCode,   // a POST code written
    Reset,      // a write to the reset control port
    Other,      // any other port, or an access the above do not decode
  };
  Kind kind = Kind::Other;
  bool write = false;
  std::string what;   // "CMOS 0x0E", "reset control 0xCF9", "clock-change control port 0x1854"
  std::string value;
  std::optional<std::string> before;  // a write's previous value (last read)
  std::string via;    // a CMOS access: " (index 0x0E at 0x70)"
};

// One memory-mapped register access, decoded.
struct RegisterAccess {
  bool write = false;
  std::string what;  // "register 0xFE001048"
  std::string value;
  std::optional<std::string> before;
};

class BusDecoder {
 public:
  // The devices a state event (initial or final) holds, by their kind.
  void Devices(const Json& state);
  // The board's name for the device at an address ("Vr0", "device 0x50").
  const std::string& DeviceName(uint8_t address) { return View(address).name; }
  // The standard board's devices, known to the decoder whether the board has them or not.
  void AddStandardDevices();
  // Every device known so far, by address.
  std::vector<std::pair<uint8_t, std::string>> KnownDevices() const;

  Transfer Smbus(const Json& e);
  // Eight byte transfers of one clock divider at `events[at]` onward, shown as one 64-bit value:
  // nullopt when the events there are not such a group.
  std::optional<Transfer> DividerGroup(const std::vector<Json>& events, size_t at);
  PortAccess Io(const Json& e);
  RegisterAccess Mmio(const Json& e);

  // The delay port's number, for the account's count of delay writes.
  static bool IsDelayWrite(const Json& e);

 private:
  // A device as the decoder follows it.
  struct DeviceView {
    std::string name;
    std::string kind;
    std::shared_ptr<sim::SmbusDevice> model;
    std::optional<uint8_t> selectorCommand;  // PAGE or bank select
    std::optional<uint64_t> selected;
    std::optional<uint16_t> extAddress;      // regulator: the extended register the window shows
    std::map<std::string, uint64_t> lastRead;
  };
  DeviceView& View(uint8_t address);
  std::string CommandLabel(const DeviceView& d, uint8_t command) const;

  std::map<uint8_t, DeviceView> devices_;
  std::map<uint16_t, uint8_t> cmosIndex_;     // the last index written on each index port
  std::map<uint16_t, uint64_t> portRead_;     // the last value read from each port (CMOS: 0x10000 + byte)
  std::map<uint64_t, uint64_t> mmioRead_;
  EngineeringUnits units_;  // the data formats the scenario declares
};

}  // namespace peisim
