// The board of a scenario as the real-firmware platform fixture (tests/Firmware/Fixture) takes it:
// a little-endian byte image of the devices with their registers, the SMBus fault plan, the CMOS
// bytes, the HOBs, the callers' records and the platform's calls, which QEMU hands to the fixture
// through its firmware configuration device. The layout and its codes are FixtureBoardFormat.h,
// which the fixture reads it by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Scenario/Scenario.h"

namespace peisim {

// The bytes, or "" in `error` (then empty): what of the scenario the fixture cannot stand for.
std::vector<uint8_t> FixtureBoardBytes(const sim::Scenario& scenario, std::string& error);

}  // namespace peisim
