// The settings the regulator module means to give the regulators, from the "Setup" record it read
// or its built-in defaults, and whether each landed: the module's own programming sequences
// (VrConfigPei/SetupProgramming.h) applied to what the trace shows it read (the boot mode, CMOS
// 0x0E, the variable read, which regulators answered), held against what the trace shows it wrote
// and the registers at the end. Of a run of several boots, the last boot's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

struct SettingFact {
  uint8_t address = 0;
  std::string device;            // "Vr0"
  std::optional<unsigned> page;  // for a register of each page
  std::string reg;               // "VOUT_DROOP"; "ext 0xEA3C" for an extended register
  std::string field;             // the Setup field it comes from ("" for a built-in value alone)
  uint64_t stored = 0;           // that field's value in the record the module read
  std::string rule;              // why this value: "the stored value", "built-in 120: 0xF0 means automatic", ...
  uint64_t intended = 0;
  int digits = 4;                // hex digits of the register's values
  int fieldDigits = 2;           // ... and of the field's
  std::optional<uint64_t> landed;  // the register at the end of the run (nullopt: no such device)
  std::string notLanded;         // "" where it landed; else why not: "write failed (EFI_DEVICE_ERROR)", ...
};

// Follows the events of a run as they come and says at the end what became of each setting.
class SettingsFollower {
 public:
  void Initial(const nlohmann::ordered_json& state);
  void Boot();
  void Call(const std::string& fn);
  void Return();
  void Pei(const std::string& service, const std::string& status, const std::string& guid, std::optional<uint64_t> value);
  void PortIn(uint64_t port, uint64_t value);
  void Smbus(uint8_t address, uint8_t command, uint8_t op, const std::vector<uint8_t>& data, const std::string& status);
  // Empty when the regulator module never got to program the regulators.
  std::vector<SettingFact> Finish(const nlohmann::ordered_json* finalState, bool stopped) const;

 private:
  struct Write {
    uint8_t address;
    std::optional<unsigned> page;  // selected when it was made
    std::string reg;               // as SettingFact::reg
    uint64_t value;
    std::string status;
    std::string fn;
  };
  bool InConfiguration() const;

  std::vector<std::pair<std::string, uint64_t>> stored_;  // the stored "Setup" fields (absent: none)
  bool storedShown_ = false;    // the trace shows the stored "Setup" (its fields, or that it is absent)
  bool storedPresent_ = false;
  std::vector<std::string> open_;  // the open calls
  // What the regulator module read in its SMBus-host callback, this boot.
  bool began_ = false;  // GetBootMode was called there
  std::string bootModeStatus_, variablePpiStatus_, variableStatus_;
  uint64_t bootMode_ = 0;
  std::optional<uint64_t> rtcStatus_;
  std::vector<uint8_t> answered_;  // regulators that answered the presence check after the read
  std::vector<Write> writes_;
  std::vector<std::pair<uint8_t, unsigned>> pages_;     // by address: the page selected
  std::vector<std::pair<uint8_t, uint16_t>> extAddress_;  // by address: MFR_EXT_ADDRESS
};

}  // namespace peisim
