// The simulated board: everything outside the modules. It owns the PEI Foundation, the SMBus host
// with its devices, the port-I/O space, the memory-mapped registers, the interrupt flag and the
// trace. A backend (Machine) runs module code against it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Bus/SmbusHost.h"
#include "Io/PortSpace.h"
#include "Machine.h"
#include "Pei/PeiFoundation.h"
#include "BoardState.h"
#include "Trace.h"

namespace sim {

enum class StopReason { None, Halt, Reset, Error };

// A memory-mapped 32-bit register.
class MmioRegister {
 public:
  virtual ~MmioRegister() = default;
  virtual std::string Name() const = 0;
  virtual uint32_t Read() = 0;
  virtual void Write(uint32_t value) = 0;
  // What a platform reset that the run goes on past does to it: nothing, unless it says otherwise.
  virtual void PlatformReset() {}
};

class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // --- configuration (before Boot) ---
  PeiFoundation pei{*this};
  SmbusHost smbus;
  PortSpace ports;
  std::map<uint32_t, std::shared_ptr<MmioRegister>> mmio;  // by address
  bool interruptsEnabled = true;
  bool resetEndsRun = true;  // false: execution continues after a reset request

  // --- running ---
  // Connects the machine and lays the Foundation's structures into its memory.
  void Boot(Machine& machine);
  Machine& machine() { return *machine_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // Calls module code, with call/return events named `name` (or the symbol at `function`).
  std::optional<Status> CallModule(Addr function, CallKind kind, CallArgs args, std::string_view name = {});
  // Loads a module and runs its entry point.
  std::optional<Status> DispatchModule(const std::string& module);
  // Installs a PPI descriptor that lies in a module's image (as the module itself would).
  void InstallModulePpi(const std::string& module, const std::string& descriptorSymbol);
  // Scenario actions.
  void InstallSmbusHost();
  // The platform's standard EFI_PEI_SMBUS2_PPI over the same SMBus host, in place of SMBUS_HOST_PPI
  // (which the SMBus bridge module then offers).
  void InstallSmbus2();
  void InstallVariablePpi();
  void SignalEndOfPei();
  // Calls of module services through their installed PPIs. nullopt also when the PPI is absent
  // (an Error event then says so) or when the run stopped.
  std::optional<Status> CallSetRailVoltage(uint8_t slave, uint16_t page, uint16_t voutCommand, uint8_t offsetMode,
                                           uint16_t offset);
  // Calls a CLOCK_GEN_PPI service (slot 0 or 1) on a caller's record that lives in guest memory.
  std::optional<Status> CallClockService(unsigned slot, Addr setupData, const char* name);

  // --- what module code reaches (called by the machines) ---
  uint64_t Invoke(BoardFunction f, const uint64_t* args);
  uint32_t PortIn(uint16_t port, unsigned size);
  void PortOut(uint16_t port, unsigned size, uint32_t value);
  uint32_t MmioRead(uint32_t address, unsigned size);
  void MmioWrite(uint32_t address, unsigned size, uint32_t value);
  void SetInterruptFlag(bool enabled);
  void Halt();  // the processor entered the halt loop

  // --- ending a run ---
  bool Stopped() const { return stop_ != StopReason::None; }
  StopReason stopReason() const { return stop_; }
  void Fail(const std::string& message);  // an error of the run: traced, and the run stops
  void RequestReset(uint32_t value);
  // Every device's registers, the CMOS, the interrupt flag, and the sections of the snapshot
  // hooks (the clock side, the scenario's board, caller records), as a state event shows them.
  BoardState StateSnapshot();
  // Appends the initial-state event ({"ev":"initial",...}): the state before the first action,
  // with what the run is (a scenario's description and expected ending), if given.
  void RecordInitialState(std::optional<RunAbout> about = std::nullopt);
  // Appends the final state event. Extra sections (HOB fields, caller records) come from
  // the snapshot hooks. A run of several boots appends one at the end of each.
  void Finish();
  // A platform reset that the run goes on past, after the boot's final state: what the reset
  // keeps stays (the SMBus devices with their registers, the CMOS, the stored variables, the
  // injected faults with the transfers and calls they have counted); each port device and
  // memory-mapped register does what a reset does to it; the Foundation starts with nothing in
  // memory. Returns the machine of the next boot (the current one's NextBoot, kept by the board),
  // for Boot once the caller has set the boot up again (HOB list, boot mode, presets).
  Machine& PlatformReset();
  // Appends the event that opens boot `number` (2 for the boot after the first reset), with the
  // board as that boot begins.
  void RecordBootStart(unsigned number);
  std::vector<std::function<void(BoardState&)>> snapshotHooks;

  unsigned portWrites() const { return portWrites_; }

  // false, and the run stopped with an error saying which, once the trace has reached what a
  // trace may hold (kMaxTraceEvents, kMaxTraceBytes, kMaxCallDepth), with room left for its end.
  bool WithinLimits() { return trace_.Events().size() == measured_ ? !overLimit_ : Measure(); }

 private:
  // EFI_PEI_SMBUS2_PPI's Execute: (This, 7-bit SlaveAddress, Command, Operation, PecCheck, Length,
  // Buffer), one transfer traced as the SMBus host's are.
  Status Smbus2Execute(const uint64_t* args);
  bool Measure();
  size_t measured_ = 0;       // events of the trace counted below
  size_t traceBytes_ = 0;     // their JSON lines (or a bound of them, until exactBytes_)
  bool exactBytes_ = false;
  size_t stateBytes_ = 0;     // the first state event's line: room kept for the final one
  int callDepth_ = 0;
  bool overLimit_ = false;
  std::string scratch_;
  Machine* machine_ = nullptr;
  std::unique_ptr<Machine> laterBoot_;  // the machine of a boot after a reset
  Trace trace_;
  StopReason stop_ = StopReason::None;
  unsigned portWrites_ = 0;
};

// The standard board: Vr0 (0xC0, two pages) and Vr1 (0xC6, three pages) on the SMBus, the RTC
// CMOS, the POST-code port and the delay port.
void AddStandardRegulators(Board& board);
void AddStandardPorts(Board& board);
// The clock side: the clock generator (0xD2), the clock-change control register (port 0x1854), the
// reset control port 0xCF9 and the platform control register at 0xFE001048; the final state then
// also shows these and every CLOCK_STATE_HOB.
constexpr uint8_t kClockGeneratorAddress = 0xD2;
void AddStandardClockPlatform(Board& board);

}  // namespace sim
