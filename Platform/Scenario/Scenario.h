// A board scenario: how the board is built before the boot (devices, CMOS, "Setup", HOB list,
// faults, ports, the interrupt flag) and the sequence of actions that drives the modules. A
// scenario is plain validated data: it can be applied to any number of boards, one per backend.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BoardState.h"
#include "Bus/FaultPlan.h"
#include "Bus/SmbusDevice.h"
#include "Pei/HobList.h"
#include "Pei/PeiFoundation.h"

namespace sim {

// One step of the run.
struct ScenarioAction {
  enum class Kind {
    InstallVariablePpi,       // EFI_PEI_READ_ONLY_VARIABLE2_PPI appears
    InstallSmbusHost,         // SMBUS_HOST_PPI appears (its notifications run)
    InstallSmbus2,            // the standard EFI_PEI_SMBUS2_PPI appears instead (for the SMBus bridge module)
    DispatchModule,           // the Foundation runs a module's entry point
    DispatchConsumer,         // ... of a platform module that calls the modules (an image of the tests)
    SetRailVoltage,           // a consumer calls VR_VOLTAGE_PPI
    ProgramClockFrequencies,  // a consumer calls CLOCK_GEN_PPI slot 0 with one of its records
    ProgramSpreadSpectrum,    // ... slot 1
    SignalEndOfPei,           // End-of-PEI is signalled
    OnInstall,                // a consumer's notification: `actions` run when `ppi` is installed
  };
  Kind kind{};
  std::string module;  // DispatchModule, DispatchConsumer
  std::string record;  // clock services: the caller record passed
  // SetRailVoltage arguments.
  uint8_t slaveAddress = 0;
  uint16_t page = 0;
  uint16_t voutCommand = 0;
  uint8_t offsetMode = 0;
  uint16_t offset = 0;
  // OnInstall: the PPI waited for, and what the notification does (consumer calls, or further
  // OnInstall registrations), each time a PPI of that GUID is installed; at once for one that is.
  GuidBytes ppi{};
  std::vector<ScenarioAction> actions;
};

// A consumer's SETUP_DATA copy, laid in guest memory before the first action.
struct CallerRecord {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Builds one device of the scenario (a fresh one for every board the scenario is applied to).
using DeviceFactory = std::function<std::shared_ptr<SmbusDevice>()>;

struct Scenario {
  std::string file;  // where it was read from, for messages
  std::string description;
  uint32_t bootMode = 0x00;
  std::map<uint8_t, uint8_t> cmos;                    // CMOS byte number -> power-on value
  std::optional<std::vector<uint8_t>> setupVariable;  // nullopt: no "Setup" variable
  uint32_t setupAttributes = 0x7;
  std::vector<std::vector<uint8_t>> hobs;             // after the handoff HOB, in list order
  bool hobListEnd = true;                             // false: the list runs off its end
  std::map<uint8_t, DeviceFactory> devices;           // by 8-bit SMBus address
  std::map<uint8_t, std::vector<RegisterFormat>> dataFormats;  // what the devices' words mean, where declared
  std::vector<SmbusFault> smbusFaults;
  std::vector<ServiceFault> serviceFaults;
  std::map<uint16_t, uint32_t> ports;                 // power-on values of port registers
  std::set<uint16_t> undecodedPorts;                  // port registers nothing decodes (all ones, writes lost)
  std::map<uint32_t, uint32_t> mmio;                  // power-on values of memory-mapped registers
  bool interruptsEnabled = true;
  bool resetEndsRun = true;
  // How many boots the run may go on into after a platform reset: each reset up to this many
  // starts the next boot (the scenario's actions again, on what the reset keeps); 0, the reset
  // ends the run.
  unsigned bootsAfterReset = 0;
  std::vector<CallerRecord> records;
  std::vector<ScenarioAction> actions;
  // How the run is meant to end: "completed", "halt", "reset" or "error" ("" when not said).
  std::string expect;
  // What else it is meant to leave (registers, CMOS bytes, HOB fields, call statuses, boots).
  std::vector<RunCheck> checks;
};

}  // namespace sim
