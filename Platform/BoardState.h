// The board's state as the initial and the final state event show it: plain structures, taken
// cheaply at the start and the end of every run and compared field by field; turned into JSON
// only when the trace is written out (BoardStateWriter.h).
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pei/ClockStateHob.h"

namespace sim {

// One register as the state shows it: a number, or "0x" and `hexDigits` hex digits.
struct RegisterValue {
  const char* name = "";  // a register name of the device model (static text)
  uint64_t value = 0;
  uint8_t hexDigits = 0;  // 0: a plain number
  bool operator==(const RegisterValue& o) const;
  bool operator!=(const RegisterValue& o) const { return !(*this == o); }
};

// One SMBus device: its registers in the order the state lists them, in one list. A paged device
// lists its per-page registers under "pages": `pageCount` runs of `perPage` after the first
// `headCount`; the rest follow. A device with a register window lists its extended registers
// under "ext".
struct DeviceState {
  uint8_t address = 0;
  std::string kind;
  std::vector<RegisterValue> registers;
  size_t headCount = 0;
  bool hasPages = false;
  size_t pageCount = 0;
  size_t perPage = 0;
  bool hasExt = false;
  std::vector<std::pair<uint16_t, uint32_t>> ext;  // by address, ascending
  bool operator==(const DeviceState& o) const;
};

// A caller's SETUP_DATA copy (or the stored "Setup"): its bytes, shown by field.
struct RecordState {
  std::string name;
  std::vector<uint8_t> bytes;
  bool operator==(const RecordState& o) const { return name == o.name && bytes == o.bytes; }
};

// One thing a scenario expects of its run besides how it ends (a register, a CMOS byte, a HOB
// field, a call's status, the number of boots), as keys with a number or a text each, in the order
// the trace writes them: {"check": "register", "device": "0xC0", "page": 0, "register":
// "VOUT_COMMAND", "max": 2304}. The board only records it; the tools that read the trace judge it.
struct RunCheck {
  struct Field {
    std::string key;
    std::string text;  // when the value is a text
    uint64_t number = 0;
    bool isText = false;
    bool operator==(const Field& o) const { return key == o.key && text == o.text && number == o.number && isText == o.isText; }
  };
  std::vector<Field> fields;
  RunCheck& Text(std::string key, std::string value) {
    fields.push_back({std::move(key), std::move(value), 0, true});
    return *this;
  }
  RunCheck& Number(std::string key, uint64_t value) {
    fields.push_back({std::move(key), {}, value, false});
    return *this;
  }
  bool operator==(const RunCheck& o) const { return fields == o.fields; }
};

// A data format a scenario declares for one register of a device: how its word reads in
// engineering units (Bus/PmbusDataFormats.h).
struct RegisterFormat {
  std::string reg;     // the register's name, "VOUT_COMMAND"
  std::string format;  // "VOUT_MODE", "VOUT_MODE_SIGNED" (an offset, two's complement) or "LINEAR11"
  uint8_t voutMode = 0;  // the VOUT_MODE formats: the declared VOUT_MODE byte (linear mode)
  std::string unit;    // "V", "A", ... or "" when the scenario says none
  bool operator==(const RegisterFormat& o) const {
    return reg == o.reg && format == o.format && voutMode == o.voutMode && unit == o.unit;
  }
};

// What a run is, at the head of the initial state.
struct RunAbout {
  std::string description;
  std::string expect;
  std::vector<RunCheck> checks;
  std::map<uint8_t, std::vector<RegisterFormat>> dataFormats;  // by device address; most boards declare none
  bool operator==(const RunAbout& o) const {
    return description == o.description && expect == o.expect && checks == o.checks && dataFormats == o.dataFormats;
  }
};

// The clock side of the board, where it has one.
struct ClockSideState {
  std::optional<uint32_t> clockChangeControl;
  uint32_t platformControl = 0;
  std::optional<unsigned> resets;
  std::optional<std::vector<ClockStateHobAt>> clockStateHobs;  // once the HOB list is laid
  bool operator==(const ClockSideState& o) const;
};
// A scenario's board: the boot mode and the stored "Setup" (absent, or its bytes; states whose
// bytes are the same may share them).
struct ScenarioSideState {
  uint32_t bootMode = 0;
  std::shared_ptr<const std::vector<uint8_t>> setup;
  bool operator==(const ScenarioSideState& o) const {
    return bootMode == o.bootMode && bool(setup) == bool(o.setup) && (!setup || *setup == *o.setup);
  }
};
struct BoardState {
  using ClockSide = ClockSideState;
  using ScenarioSide = ScenarioSideState;
  std::optional<RunAbout> about;  // the initial state of a scenario run
  std::vector<DeviceState> devices;  // by address
  std::optional<std::array<uint8_t, 256>> cmos;
  bool interrupts = false;
  std::optional<ClockSide> clock;
  std::optional<ScenarioSide> scenario;
  std::optional<std::vector<RecordState>> records;  // the callers' records, where a scenario placed any

  bool operator==(const BoardState& o) const;
  bool operator!=(const BoardState& o) const { return !(*this == o); }
};

// The fields of a SETUP_DATA image that fit in it, in record order.
std::vector<std::pair<const char*, uint32_t>> RecordFields(const std::vector<uint8_t>& bytes);

}  // namespace sim
