// The seam between the board and a backend that runs module code. The host backend calls the
// module functions compiled for the host; the image backend runs the TE images in an emulator.
// Both hand every call that module code makes into the board (PEI services, PPI functions, port
// and memory accesses) to the same Board methods.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuestMemory.h"
#include "Status.h"

namespace sim {

class Board;

// Functions the board provides to module code through function-pointer tables.
enum class BoardFunction : uint8_t {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  SetBootMode,
  GetHobList,
  CreateHob,
  UnsupportedService,  // every other PEI services slot
  GetVariable,
  NextVariableName,
  SmbusRead,
  SmbusWrite,
  SmbusUnusedSlot,  // the first two SMBUS_HOST_PPI slots
  Smbus2Execute,    // EFI_PEI_SMBUS2_PPI's Execute, on a board that offers the standard PPI
  Smbus2UnusedSlot, // its ArpDevice, GetArpMap and Notify
  Count
};

// Number of pointer-sized arguments each board function takes (EFIAPI: all on the stack on IA32).
constexpr unsigned BoardFunctionArgCount(BoardFunction f) {
  switch (f) {
    case BoardFunction::InstallPpi: return 2;
    case BoardFunction::ReInstallPpi: return 3;
    case BoardFunction::LocatePpi: return 5;
    case BoardFunction::NotifyPpi: return 2;
    case BoardFunction::GetBootMode: return 2;
    case BoardFunction::SetBootMode: return 2;
    case BoardFunction::GetHobList: return 2;
    case BoardFunction::CreateHob: return 4;
    case BoardFunction::UnsupportedService: return 0;
    case BoardFunction::GetVariable: return 6;
    case BoardFunction::NextVariableName: return 4;
    case BoardFunction::SmbusRead: return 5;
    case BoardFunction::SmbusWrite: return 5;
    case BoardFunction::SmbusUnusedSlot: return 0;
    case BoardFunction::Smbus2Execute: return 7;
    case BoardFunction::Smbus2UnusedSlot: return 0;
    case BoardFunction::Count: return 0;
  }
  return 0;
}

const char* BoardFunctionName(BoardFunction f);

// Signatures of module functions the board calls.
enum class CallKind : uint8_t {
  Entry,           // (FileHandle, PeiServices)
  Notify,          // (PeiServices, NotifyDescriptor, Ppi)
  SetRailVoltage,  // (This, PeiServices, u8 SlaveAddress, u16 Page, u16 VoutCommand, u8 OffsetMode, u16 Offset)
  ClockService,    // (This, PeiServices, SetupData)
  SmbusTransfer,   // SMBUS_HOST_PPI's Read or Write: (SlaveAddress, Command, Operation, Length, Buffer)
};

// The arguments of a call into module code, as pointer-sized values: a view of the caller's list
// (a braced list at the call, or a vector), valid for the call.
class CallArgs {
 public:
  CallArgs(std::initializer_list<uint64_t> list) : data_(list.begin()), size_(list.size()) {}
  CallArgs(const std::vector<uint64_t>& list) : data_(list.data()), size_(list.size()) {}  // NOLINT: implicit on purpose
  size_t size() const { return size_; }
  uint64_t operator[](size_t i) const { return data_[i]; }
  const uint64_t* begin() const { return data_; }
  const uint64_t* end() const { return data_ + size_; }

 private:
  const uint64_t* data_;
  size_t size_;
};

// The name under which a trace shows a module's entry point: the shipped modules' from their
// table, "<module>EntryPoint" for a test image.
std::string EntryPointName(const std::string& module);

// A module loaded into the machine.
struct LoadedModule {
  std::string name;
  Addr entryPoint = 0;
  // Named functions and data of the module (for tests that reach below the PPIs).
  std::map<std::string, Addr> symbols;
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual const char* BackendName() const = 0;
  virtual GuestMemory& Memory() = 0;
  // Connects the machine to the board whose functions module code reaches.
  virtual void Attach(Board* board) = 0;
  // The address that module code calls to reach a board function.
  virtual Addr FunctionAddress(BoardFunction f) = 0;
  // Keeps the PEI services pointer (the EFI_PEI_SERVICES ** that calls pass) where module code
  // that is handed none finds it: on IA32 in the four bytes below the base of the processor's
  // interrupt descriptor table (the PI standard's place).
  virtual void PlacePeiServicesPointer(Addr peiServices) { (void)peiServices; }
  // Loads one of the modules this machine knows ("VrConfigPei", "ClockGenPei"); nullopt if unknown.
  virtual std::optional<LoadedModule> Load(const std::string& module) = 0;
  // Loads a module and gives only its entry point (0 if it has none); nullopt if unknown.
  virtual std::optional<Addr> LoadEntryPoint(const std::string& module) {
    std::optional<LoadedModule> m = Load(module);
    if (!m) return std::nullopt;
    return m->entryPoint;
  }
  // The name of a module function at an address (for the trace), or "" if unknown.
  virtual std::string SymbolAt(Addr function) = 0;
  // Calls module code. Returns the EFI_STATUS it returned (IA32 encoding), or nullopt if the run
  // stopped inside the call (halt, reset, or an error of the run). Calls may nest: a board
  // function may call module code again (a notification callback).
  virtual std::optional<Status> Call(Addr function, CallKind kind, CallArgs args) = 0;
  // Per-call cost of the last completed outermost call: instructions and stack bytes (0 where the
  // backend cannot measure).
  struct CallCost {
    uint64_t instructions = 0;
    uint32_t stackBytes = 0;
  };
  virtual CallCost LastCallCost() const { return {}; }
  // A machine of the same backend and settings as this one, as it comes out of a platform reset:
  // the modules where they were (in flash), nothing in memory, no call open.
  virtual std::unique_ptr<Machine> NextBoot() const = 0;
};

}  // namespace sim
