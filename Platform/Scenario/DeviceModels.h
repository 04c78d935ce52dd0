// The device models a scenario can place on the SMBus, by kind ("regulator", ...), with their
// power-on registers read from the scenario, and the standard board's devices.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JsonCursor.h"
#include "Scenario.h"

namespace sim {

// A device of the standard board: where it sits, what it is, its configuration defaults.
struct StandardDevice {
  uint8_t address;
  const char* name;  // "Vr0"
  const char* kind;
  nlohmann::ordered_json defaults;  // e.g. {"pageCount": 2}
};
const std::vector<StandardDevice>& StandardDevices();
// The board's name for the device at an address ("Vr0", "device 0x50" when it is not standard).
std::string DeviceName(uint8_t address);

// The kinds a scenario may name, in a stable order.
std::vector<std::string> DeviceKindNames();
// Reads a device's configuration (power-on registers); keys not given come from `defaults`.
// Throws ScenarioError for an unknown kind, key or value.
DeviceFactory ParseDevice(const std::string& kind, const JsonCursor& config, const nlohmann::ordered_json& defaults);
// The data formats of a device's registers, as a scenario declares them under "dataFormats"
// (`kind` is the device's; only a regulator's words have them). Throws ScenarioError.
std::vector<RegisterFormat> ReadDataFormats(const std::string& kind, const JsonCursor& formats);
// A model at power-on, for register names (nullptr for an unknown kind).
std::shared_ptr<SmbusDevice> MakeDeviceModel(const std::string& kind);

}  // namespace sim
