// The reference tables of the bus as the device models implement it: each device kind's
// registers (name, code, size, power-on value) and the SMBus operations by name. Generated from
// the models themselves, so the README's copy (checked by a test) cannot drift from them.
#pragma once

#include <string>

namespace sim {

// Markdown: one table per device kind, then the operations.
std::string RenderRegisterTables();

}  // namespace sim
