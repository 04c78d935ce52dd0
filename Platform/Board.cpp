#include "Board.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "Bus/VoltageRegulator.h"
#include "Io/RtcCmos.h"
#include "Io/SimplePorts.h"
#include "PiGuids.h"
#include "Platform/Hex.h"

namespace sim {

namespace {
using sim::Hex;

// The messages of accesses that nothing decodes, kept out of the access paths.
[[gnu::cold, gnu::noinline]] void FailPortIn(Board& board, uint16_t port, unsigned size) {
  board.Fail("port read of " + std::to_string(size) + " byte(s) at " + Hex(port, 4) + " that nothing on the board decodes");
}
[[gnu::cold, gnu::noinline]] void FailPortOut(Board& board, uint16_t port, unsigned size, uint32_t value,
                                              const PortDevice* device) {
  // A null device means that no device claims the port. Otherwise a device was found but refused
  // this access, and the message names it.
  if (!device)
    board.Fail("port write of " + Hex(value, 2) + " at " + Hex(port, 4) + " that nothing on the board decodes");
  else
    board.Fail("port write of " + std::to_string(size) + " byte(s) at " + Hex(port, 4) + " that " + device->Name() +
               " does not decode");
}
[[gnu::cold, gnu::noinline]] void FailMmio(Board& board, const char* access, uint32_t address) {
  board.Fail(std::string("memory ") + access + " at " + Hex(address, 8) + " that nothing on the board decodes");
}
}  // namespace

const char* BoardFunctionName(BoardFunction f) {
  switch (f) {
    case BoardFunction::InstallPpi: return "InstallPpi";
    case BoardFunction::ReInstallPpi: return "ReInstallPpi";
    case BoardFunction::LocatePpi: return "LocatePpi";
    case BoardFunction::NotifyPpi: return "NotifyPpi";
    case BoardFunction::GetBootMode: return "GetBootMode";
    case BoardFunction::SetBootMode: return "SetBootMode";
    case BoardFunction::GetHobList: return "GetHobList";
    case BoardFunction::CreateHob: return "CreateHob";
    case BoardFunction::UnsupportedService: return "UnsupportedService";
    case BoardFunction::GetVariable: return "GetVariable";
    case BoardFunction::NextVariableName: return "NextVariableName";
    case BoardFunction::SmbusRead: return "SmbusRead";
    case BoardFunction::SmbusWrite: return "SmbusWrite";
    case BoardFunction::SmbusUnusedSlot: return "SmbusUnusedSlot";
    case BoardFunction::Smbus2Execute: return "Smbus2Execute";
    case BoardFunction::Smbus2UnusedSlot: return "Smbus2UnusedSlot";
    case BoardFunction::Count: break;
  }
  return "?";
}

Board::Board() = default;

void AddStandardRegulators(Board& board) {
  board.smbus.Attach(0xC0, std::make_shared<VoltageRegulator>(2));
  board.smbus.Attach(0xC6, std::make_shared<VoltageRegulator>(3));
}

void AddStandardPorts(Board& board) {
  auto cmos = std::make_shared<RtcCmos>();
  board.ports.Map(RtcCmos::kFirstPort, RtcCmos::kLastPort, cmos);
  board.ports.Map(PostCodePort::kPort, PostCodePort::kPort, std::make_shared<PostCodePort>());
  board.ports.Map(DelayPort::kPort, DelayPort::kPort, std::make_shared<DelayPort>());
}

void Board::Boot(Machine& machine) {
  machine_ = &machine;
  // The machine knows its board before the Foundation's structures go into its memory. The board
  // keeps a bare pointer, so the machine has to live as long as the board uses it.
  machine.Attach(this);
  pei.Materialize(machine);
}

std::optional<Status> Board::CallModule(Addr function, CallKind kind, CallArgs args, std::string_view name) {
  if (Stopped() || !WithinLimits()) return std::nullopt;
  const size_t callAt = trace_.Events().size();
  {
    TraceEvent& call = trace_.Append(EventKind::Call);
    if (!name.empty()) call.name.assign(name.data(), name.size());
    else call.name = machine_->SymbolAt(function);
    if (call.name.empty()) call.name = "function@" + Hex(function, 8);
  }
  std::optional<Status> result = machine_->Call(function, kind, args);
  if (!result) return std::nullopt;
  TraceEvent& ret = trace_.Append(EventKind::Return);
  ret.name = trace_.Events()[callAt].name;  // the call's event stays where it was appended
  ret.status = *result;
  ret.hasStatus = true;
  return result;
}

std::optional<Status> Board::DispatchModule(const std::string& module) {
  std::optional<Addr> entry = machine_->LoadEntryPoint(module);
  // An entry address of zero counts as missing too, so the machine is never told to call address
  // 0.
  if (!entry || *entry == 0) {
    Fail("module " + module + " is not available on the " + machine_->BackendName() + " backend");
    return std::nullopt;
  }
  // A PEIM's entry point takes a file handle and the PEI services; the handle is passed as null
  // here.
  return CallModule(*entry, CallKind::Entry, {0, pei.PeiServices()}, EntryPointName(module));
}

void Board::InstallModulePpi(const std::string& module, const std::string& descriptorSymbol) {
  std::optional<LoadedModule> m = machine_->Load(module);
  // The symbol is looked for first because at() below would throw on a missing one, while Fail
  // ends the run with a traced message.
  if (!m || m->symbols.count(descriptorSymbol) == 0) {
    Fail("module " + module + " has no descriptor " + descriptorSymbol);
    return;
  }
  pei.InstallDescriptor(m->symbols.at(descriptorSymbol), descriptorSymbol);
}

void Board::InstallSmbusHost() { pei.InstallSmbusHostPpi(); }
void Board::InstallSmbus2() { pei.InstallSmbus2Ppi(); }
void Board::InstallVariablePpi() { pei.InstallVariablePpi(); }
void Board::SignalEndOfPei() { pei.InstallEndOfPeiSignal(); }

std::optional<Status> Board::CallSetRailVoltage(uint8_t slave, uint16_t page, uint16_t voutCommand,
                                                uint8_t offsetMode, uint16_t offset) {
  // The service is reached as another module would reach it: find the installed PPI, read the
  // function pointer 8 bytes into it, and pass the PPI itself as the first argument.
  std::optional<Addr> ppi = pei.FindPpi(guid::kVrVoltagePpi);
  if (!ppi) {
    Fail("SetRailVoltage: VR_VOLTAGE_PPI is not installed");
    return std::nullopt;
  }
  const unsigned ptr = machine_->Memory().PointerSize();
  Addr fn = machine_->Memory().ReadPointer(*ppi + 8);
  (void)ptr;
  return CallModule(fn, CallKind::SetRailVoltage,
                    {*ppi, pei.PeiServices(), slave, page, voutCommand, offsetMode, offset}, "SetRailVoltage");
}

std::optional<Status> Board::CallClockService(unsigned slot, Addr setupData, const char* name) {
  std::optional<Addr> ppi = pei.FindPpi(guid::kClockGenPpi);
  if (!ppi) {
    Fail(std::string(name) + ": CLOCK_GEN_PPI is not installed");
    return std::nullopt;
  }
  GuestMemory& mem = machine_->Memory();
  // The function pointers start 8 bytes into the PPI and are as wide as the guest's pointers: slot
  // 1 is read at offset 12 with 4-byte pointers and at offset 16 with 8-byte ones.
  Addr fn = mem.ReadPointer(*ppi + 8 + slot * mem.PointerSize());
  return CallModule(fn, CallKind::ClockService, {*ppi, pei.PeiServices(), setupData}, name);
}

bool Board::Measure() {
  const std::vector<TraceEvent>& events = trace_.Events();
  if (events.size() < measured_) measured_ = traceBytes_ = stateBytes_ = 0, callDepth_ = 0, exactBytes_ = false;  // cleared
  // The bytes as JSON lines: a cheap bound for each event (no event's line is longer) until the
  // bounds come near the limit, then each line as written. A run rarely gets there.
  auto bound = [](const TraceEvent& e) {
    size_t n = 256 + 6 * e.name.size() + 4 * e.data.size();
    n += 6 * (e.detail().size() + e.args().size()) + 40 * e.guids().size();
    return n;
  };
  if (!exactBytes_ && traceBytes_ + kMaxTraceBytes / 4 > kMaxTraceBytes) {
    exactBytes_ = true;
    traceBytes_ = 0;
    measured_ = 0;
    callDepth_ = 0;  // counted again below
  }
  for (; measured_ < events.size(); measured_++) {
    const TraceEvent& e = events[measured_];
    const bool state = e.state() != nullptr;
    if (exactBytes_ || state) {
      scratch_.clear();
      Trace::AppendJson(scratch_, e);
      traceBytes_ += scratch_.size() + 1;
    } else {
      traceBytes_ += bound(e);
    }
    if (e.kind == EventKind::Initial && stateBytes_ == 0) stateBytes_ = scratch_.size() + 1;
    if (e.kind == EventKind::Call) callDepth_++;
    if (e.kind == EventKind::Return) callDepth_--;
    if (e.kind == EventKind::Boot) callDepth_ = 0;
  }
  if (overLimit_) return false;
  // Room for the end of the run: its error, the calls it leaves, the outcome and the final state.
  constexpr size_t kRoomEvents = 16, kRoomBytes = 4096;
  std::string why;
  if (events.size() + kRoomEvents > kMaxTraceEvents)
    why = "its trace holds " + std::to_string(events.size()) + " events, and a trace may hold at most " +
          std::to_string(kMaxTraceEvents);
  else if (traceBytes_ + stateBytes_ + kRoomBytes > kMaxTraceBytes)
    why = "its trace holds " + std::to_string(traceBytes_) + " bytes, and a trace may hold at most " +
          std::to_string(kMaxTraceBytes) + " with its final state";
  else if (callDepth_ > kMaxCallDepth)
    why = "calls nest deeper than " + std::to_string(kMaxCallDepth) + " levels, the most a trace may hold";
  if (why.empty()) return true;
  overLimit_ = true;
  Fail("the run stopped: " + why);
  return false;
}

uint64_t Board::Invoke(BoardFunction f, const uint64_t* args) {
  if (Stopped() || !WithinLimits()) return kAborted;
  switch (f) {
    case BoardFunction::InstallPpi: return pei.InstallPpi(args);
    case BoardFunction::LocatePpi: return pei.LocatePpi(args);
    case BoardFunction::NotifyPpi: return pei.NotifyPpi(args);
    case BoardFunction::GetBootMode: return pei.GetBootMode(args);
    case BoardFunction::SetBootMode: return pei.SetBootMode(args);
    case BoardFunction::GetHobList: return pei.GetHobList(args);
    case BoardFunction::GetVariable: return pei.GetVariable(args);
    case BoardFunction::NextVariableName: return pei.NextVariableName(args);
    case BoardFunction::SmbusRead:
    case BoardFunction::SmbusWrite: {
      GuestMemory& mem = machine_->Memory();
      const uint8_t slave = uint8_t(args[0]), command = uint8_t(args[1]), op = uint8_t(args[2]);
      if (args[3] == 0 || args[4] == 0) {
        Fail("SMBus transfer with a null length or buffer pointer");
        return kInvalidParameter;
      }
      const uint8_t length = mem.Read8(args[3]);  // only the low 8 bits are defined
      const bool readSlot = f == BoardFunction::SmbusRead;
      size_t count = 0;
      if (op == smbus::kReadByte || op == smbus::kWriteByte) count = 1;
      else if (op == smbus::kReadWord || op == smbus::kWriteWord) count = 2;
      else if (op == smbus::kReadBlock || op == smbus::kWriteBlock) count = length;
      auto traceTransfer = [&](Status status) -> TraceEvent& {
        TraceEvent& e = trace_.Append(EventKind::Smbus);
        e.addr = slave;
        e.cmd = command;
        e.op = op;
        e.len = length;
        e.status = status;
        e.hasStatus = true;
        return e;
      };
      if (count == 0 || readSlot != smbus::IsRead(op)) {
        traceTransfer(kInvalidParameter);
        return kInvalidParameter;
      }
      uint8_t buffer[256];
      mem.Read(args[4], buffer, count);
      SmbusResult r = smbus.Transfer(slave, command, op, buffer, count);
      if (readSlot) mem.Write(args[4], buffer, count);
      traceTransfer(r.status).data.Assign(buffer, count);
      return r.status;
    }
    case BoardFunction::Smbus2Execute: return Smbus2Execute(args);
    case BoardFunction::ReInstallPpi:
    case BoardFunction::CreateHob:
    case BoardFunction::UnsupportedService:
    case BoardFunction::SmbusUnusedSlot:
    case BoardFunction::Smbus2UnusedSlot:
    case BoardFunction::Count:
      break;
  }
  Fail(std::string("module called ") + BoardFunctionName(f) + ", which this board does not provide");
  return kUnsupported;
}

Status Board::Smbus2Execute(const uint64_t* args) {
  // The PI operations the SMBus host performs, by their EFI_SMBUS_OPERATION values, as the host's
  // operation codes (a quick command, receive or send byte and the process calls it has not).
  static constexpr uint8_t kOperations[] = {0, 0, 0, 0, smbus::kReadByte, smbus::kWriteByte, smbus::kReadWord,
                                            smbus::kWriteWord, smbus::kReadBlock, smbus::kWriteBlock};
  constexpr size_t kMaxBlock = 32;  // an SMBus block carries at most 32 bytes
  GuestMemory& mem = machine_->Memory();
  const uint8_t slave = uint8_t((args[1] & 0x7F) << 1);  // the 7-bit address, as the bus's 8-bit write form
  const uint8_t command = uint8_t(args[2]);
  const uint64_t operation = args[3] & 0xFFFFFFFFu;
  const uint8_t op = operation < std::size(kOperations) ? kOperations[operation] : 0;
  const bool pec = (args[4] & 0xFF) != 0;
  uint64_t length = 0;
  if (args[5] != 0) length = mem.ReadPointer(args[5]);
  size_t count = 0;
  if (op == smbus::kReadByte || op == smbus::kWriteByte) count = length == 1 ? 1 : 0;
  else if (op == smbus::kReadWord || op == smbus::kWriteWord) count = length == 2 ? 2 : 0;
  else if (op == smbus::kReadBlock || op == smbus::kWriteBlock) count = length >= 1 && length <= kMaxBlock ? size_t(length) : 0;
  auto traceTransfer = [&](Status status) -> TraceEvent& {
    TraceEvent& e = trace_.Append(EventKind::Smbus);
    e.addr = slave;
    e.cmd = command;
    e.op = op;
    e.len = uint8_t(length);
    e.status = status;
    e.hasStatus = true;
    return e;
  };
  // Refused without a transfer, as a host controller refuses them: an operation or a PEC it does
  // not do, a missing length or buffer, a length the operation does not move.
  if (op == 0 || pec) {
    traceTransfer(kUnsupported);
    return kUnsupported;
  }
  if (args[5] == 0 || args[6] == 0 || count == 0) {
    traceTransfer(kInvalidParameter);
    return kInvalidParameter;
  }
  uint8_t buffer[kMaxBlock];
  mem.Read(args[6], buffer, count);
  SmbusResult r = smbus.Transfer(slave, command, op, buffer, count);
  if (smbus::IsRead(op)) mem.Write(args[6], buffer, count);
  traceTransfer(r.status).data.Assign(buffer, count);
  return r.status;
}

uint32_t Board::PortIn(uint16_t port, unsigned size) {
  if (!WithinLimits()) return 0xFFFFFFFFu;
  uint32_t value = 0;
  PortDevice* d = ports.Decode(port);
  if (!d || !d->In(port, size, &value)) {
    FailPortIn(*this, port, size);
    return 0xFFFFFFFFu;
  }
  TraceEvent& e = trace_.Append(EventKind::Io);
  e.addr = port;
  e.len = size;
  e.value = value;
  return value;
}

void Board::PortOut(uint16_t port, unsigned size, uint32_t value) {
  if (!WithinLimits()) return;
  PortDevice* d = ports.Decode(port);
  if (!d) {
    FailPortOut(*this, port, size, value, nullptr);
    return;
  }
  portWrites_++;
  TraceEvent& e = trace_.Append(EventKind::Io);
  e.write = true;
  e.addr = port;
  e.len = size;
  e.value = value;
  if (!d->Out(port, size, value)) FailPortOut(*this, port, size, value, d);
}

uint32_t Board::MmioRead(uint32_t address, unsigned size) {
  if (!WithinLimits()) return 0xFFFFFFFFu;
  auto it = mmio.find(address);
  if (it == mmio.end() || size != 4) {
    FailMmio(*this, "read", address);
    return 0xFFFFFFFFu;
  }
  uint32_t v = it->second->Read();
  TraceEvent& e = trace_.Append(EventKind::Mmio);
  e.addr = address;
  e.len = size;
  e.value = v;
  return v;
}

void Board::MmioWrite(uint32_t address, unsigned size, uint32_t value) {
  if (!WithinLimits()) return;
  auto it = mmio.find(address);
  if (it == mmio.end() || size != 4) {
    FailMmio(*this, "write", address);
    return;
  }
  TraceEvent& e = trace_.Append(EventKind::Mmio);
  e.write = true;
  e.addr = address;
  e.len = size;
  e.value = value;
  it->second->Write(value);
}

void Board::SetInterruptFlag(bool enabled) {
  interruptsEnabled = enabled;
  // Traced on every call, also when the flag already had this value.
  trace_.Append(EventKind::If).value = enabled ? 1 : 0;
}

void Board::Halt() {
  if (Stopped()) return;
  uint8_t post = 0;
  // The halt event carries the last POST code written, or 0 when the board has no such port or no
  // code was written.
  if (auto* p = ports.Get<PostCodePort>(); p && !p->Codes().empty()) post = p->Codes().back();
  TraceEvent e;
  e.kind = EventKind::Halt;
  e.value = post;
  trace_.Add(std::move(e));
  stop_ = StopReason::Halt;
}

void Board::Fail(const std::string& message) {
  // The first reason to stop is kept: failures that follow from it while the calls unwind add no
  // second error and do not replace a halt or reset.
  if (Stopped()) return;
  TraceEvent e;
  e.kind = EventKind::Error;
  e.name = message;
  trace_.Add(std::move(e));
  stop_ = StopReason::Error;
}

void Board::RequestReset(uint32_t value) {
  TraceEvent e;
  e.kind = EventKind::Reset;
  e.value = value;
  trace_.Add(std::move(e));
  // The request is in the trace either way; this decides just whether CallModule and Invoke go on
  // working afterwards.
  if (resetEndsRun) stop_ = StopReason::Reset;
}

BoardState Board::StateSnapshot() {
  BoardState state;
  state.devices.reserve(smbus.Devices().size());
  for (const auto& [address, device] : smbus.Devices()) {
    state.devices.emplace_back();
    DeviceState& d = state.devices.back();
    device->Snapshot(d);
    // Set after the device has filled in its part, so the address it is attached at and its kind
    // hold whatever Snapshot wrote there.
    d.address = address;
    d.kind = device->Kind();
  }
  if (auto* cmos = ports.Get<RtcCmos>()) state.cmos = cmos->Bytes();
  state.interrupts = interruptsEnabled;
  // Run last, so a hook sees the devices, CMOS and interrupt flag already filled in and can add
  // its own sections to them.
  for (auto& hook : snapshotHooks) hook(state);
  return state;
}

void Board::RecordInitialState(std::optional<RunAbout> about) {
  // The event holds a copy taken at this moment, so it has to be recorded before the first action;
  // later changes do not reach it.
  auto state = std::make_shared<BoardState>(StateSnapshot());
  state->about = std::move(about);
  TraceEvent e;
  e.kind = EventKind::Initial;
  e.More().state = std::move(state);
  trace_.Add(std::move(e));
}

void Board::RecordBootStart(unsigned number) {
  TraceEvent e;
  e.kind = EventKind::Boot;
  e.value = number;
  e.More().state = std::make_shared<BoardState>(StateSnapshot());
  trace_.Add(std::move(e));
}

Machine& Board::PlatformReset() {
  std::unique_ptr<Machine> next = machine_->NextBoot();
  std::vector<PortDevice*> reset;
  for (const PortSpace::Range& r : ports.Ranges())
    if (std::find(reset.begin(), reset.end(), r.device.get()) == reset.end()) reset.push_back(r.device.get());
  for (PortDevice* d : reset) d->PlatformReset();
  for (auto& [address, reg] : mmio) reg->PlatformReset();
  pei.PlatformReset();
  stop_ = StopReason::None;
  machine_ = nullptr;
  laterBoot_ = std::move(next);
  return *laterBoot_;
}

// Does not look at the stop reason, so a run that ended in an error or a halt still gets its final
// state.
void Board::Finish() {
  TraceEvent e;
  e.kind = EventKind::State;
  e.More().state = std::make_shared<BoardState>(StateSnapshot());
  trace_.Add(std::move(e));
}

}  // namespace sim
