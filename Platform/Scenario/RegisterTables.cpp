/*
 * Renders Markdown reference tables from the device models themselves. For each device kind it
 * builds a model, asks it for its registers and writes one row per register, then adds the SMBus
 * operations at the end.
 */
#include "RegisterTables.h"

#include <algorithm>

#include "Bus/SmbusHost.h"
#include "DeviceModels.h"
#include "Hex.h"

namespace sim {

namespace {

std::string SizeText(const DeviceRegister& r) {
  std::string size = r.size == 1 ? "byte" : r.size == 2 ? "word" : std::to_string(r.size) + " bytes (block)";
  if (r.count > 1) size += " each";
  return size;
}

// Two hex digits are shown per byte: a word gets four digits, and a run of three codes gets six,
// all in one number.
std::string PowerOnText(const DeviceRegister& r) {
  if (r.count > 1) return Hex(r.powerOn, 2 * r.count) + " (bytes low first)";
  return Hex(r.powerOn, int(2 * r.size));
}

}  // namespace

std::string RenderRegisterTables() {
  std::string out;
  for (const std::string& kind : DeviceKindNames()) {
    std::string fitted;
    for (const auto& d : StandardDevices())
      if (kind == d.kind) {
        fitted += (fitted.empty() ? "" : ", ") + std::string("`") + d.name + "` at " + Hex(d.address, 2);
        if (d.defaults.contains("pageCount")) fitted += " (" + d.defaults["pageCount"].dump() + " pages)";
      }
    out += "**`" + kind + "`**" + (fitted.empty() ? "" : " (the standard board: " + fitted + ")") + ":\n\n";
    out += "| Register | Code | Size | Power-on | Reached | Writable |\n|---|---|---|---|---|---|\n";
    std::vector<DeviceRegister> registers = MakeDeviceModel(kind)->Registers();
    // The sort is stable, so registers that share a code stay in the order in which the model
    // lists them.
    std::stable_sort(registers.begin(), registers.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
    for (const DeviceRegister& r : registers) {
      // A run is shown by its first and last code: code 0x10 with count 4 gives 0x10-0x13.
      const std::string code = r.count > 1 ? Hex(r.code, 2) + "-" + Hex(r.code + r.count - 1, 2) : Hex(r.code, 2);
      out += "| `" + r.name + "` | " + code + " | " + SizeText(r) + " | " + PowerOnText(r) + " | " +
             (r.where.empty() ? "always" : r.where) + " | " + (r.writable ? "yes" : "no") + " |\n";
    }
    out += "\n";
  }
  out += "**SMBus operations** (`operation` of a fault, `op` of a trace event):\n\n";
  out += "| Operation | Code | Moves |\n|---|---|---|\n";
  for (const auto& o : smbus::kOperationNames) out += std::string("| `") + o.name + "` | " + Hex(o.code, 2) + " | " + o.moves + " |\n";
  return out;
}

}  // namespace sim
