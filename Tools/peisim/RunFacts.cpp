#include "RunFacts.h"

#include <cstdio>
#include <map>
#include <set>

#include "BusDecoder.h"
#include "TraceFiles/TraceReader.h"
#include "PeiModules.h"
#include "Platform/PrintableText.h"
#include "Platform/JsonText.h"
#include "Platform/Trace.h"
#include "Platform/Io/SimplePorts.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Bus/PmbusDevice.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/BootModes.h"
#include "Platform/Hex.h"
#include "TraceFiles/StateDiff.h"
#include "TraceFiles/StateJson.h"
#include "Platform/Scenario/DeviceModels.h"

namespace peisim {

namespace {

using sim::Hex;

// The module a call into module code belongs to (the module table's functions), or "".
std::string ModuleOf(const std::string& fn) {
  const pei::ModuleFunction* f = pei::FindModuleFunction(fn.c_str());
  return f ? f->module : "";
}

// The lowest frequency code the clock generator has a divider for: 1,000,000 over a divider whose
// 9-bit integer part is at most 511.
constexpr unsigned kLowestClockCode = 1000000u / 512u + 1u;
constexpr uint8_t kClockGenerator = 0xD2;
constexpr uint8_t kClock1DividerFirst = 0xE0, kClock2DividerFirst = 0xF0;  // byte 0 of each divider: one per divider write

// The devices as the warnings follow them: kind, selected page, each page's VOUT_MAX.
struct Rail {
  std::string kind;
  // Starts from the initial state and follows successful PAGE writes, because a VOUT_MAX write
  // does not say which page it is for.
  unsigned page = 0;
  // A page without an entry has no known limit, and no voltage warning is given for it.
  std::map<unsigned, uint64_t> voutMax;
  // Empty when there is no model for the kind; register warnings are then not given.
  std::vector<sim::DeviceRegister> registers;
};

// One event as the facts need it, whichever form of the trace it comes from: the keys the facts
// read, with the trace reader's defaults (0, "") for a key that is missing.
struct EventView {
  enum class Ev { Initial, State, Boot, Outcome, Call, Return, Smbus, Io, Mmio, Action, Halt, Reset, Error, Pei, Other };
  Ev ev = Ev::Other;
  std::string name;    // call and return: fn; action: what; error: message; pei: service
  std::string status;  // return, smbus and pei
  std::string guid;    // pei
  std::optional<uint64_t> peiValue;  // pei
  uint64_t addr = 0, cmd = 0, op = 0, len = 0;  // smbus
  std::vector<uint8_t> data;                    // smbus
  bool out = false;                             // io: a write
  uint64_t port = 0;                            // io (and its value in `value`)
  uint64_t value = 0;                           // halt: the POST code; reset: the value
  const Json* args = nullptr;                   // action: its arguments, when they are an object
  Json event;                                   // initial, state, boot, outcome: the whole event
};

class Collector {
 public:
  Collector() { f_.boots.emplace_back(); }
  void Add(EventView& e);
  RunFacts Finish();

 private:
  void Initial(const Json& e);
  // The devices as the warnings follow them, from a state.
  void Rails(const Json& state);
  void Boot(Json& e);
  void Smbus(const EventView& e);
  void Action(const EventView& e);
  void Warn(const std::string& kind, const std::string& text, Json claim);
  void ClockCodes(const Json& fields, const std::string& where);
  void Charge(const HardwareTime& t);

  RunFacts f_;
  std::vector<size_t> open_;  // indexes into f_.calls of the calls not yet returned
  std::map<uint8_t, Rail> rails_;
  std::map<std::string, unsigned> warned_;  // text -> index in f_.warnings
  std::set<uint8_t> addressed_;             // the addresses a transfer of the run went to
  std::string clockRecord;                  // the record the scenario's last ProgramClockFrequencies step passes
  std::map<size_t, std::string> clockRecord_;  // the calls of ProgramClockFrequencies by index, with the record each took
  std::map<std::pair<std::string, unsigned>, unsigned> dividerWrites_;  // by record and clock
  std::optional<Json> initial_, final_;
  std::optional<ExpectationJudge> judge_;
  SettingsFollower settings_;
  bool afterReset_ = false;      // an event after the first reset (not the final state or the outcome)
  // Used only when the trace has no outcome event of its own.
  std::string derivedEnd_ = "completed";
  std::string consumerCall_;     // the service the scenario's last step calls
  std::vector<size_t> consumerDepths_;  // depths of the open calls a consumer's step made
};

void Collector::Warn(const std::string& kind, const std::string& text, Json claim) {
  if (warned_.count(text)) return;
  warned_[text] = unsigned(f_.warnings.size());
  f_.warnings.push_back({kind, text, std::move(claim)});
}

// The time goes to the run, to the innermost call as its own, and to every open call as part of
// its whole. With one call inside another, a 290 us transfer in the inner one adds 290 to both
// "whole" values but only to the inner "own". Time outside any call counts only for the run.
void Collector::Charge(const HardwareTime& t) {
  f_.time.Add(t);
  if (open_.empty()) return;
  f_.calls[open_.back()].own.Add(t);
  for (size_t i : open_) f_.calls[i].whole.Add(t);
}

// A clock code no divider stands for, in "Setup" (`record` empty) or a caller's record, and what
// the run did with that clock: the divider writes of the calls of ProgramClockFrequencies that took
// the record.
void Collector::ClockCodes(const Json& fields, const std::string& record) {
  if (!fields.is_object()) return;
  for (const unsigned clock : {1u, 2u}) {
    const std::string name = "Clock" + std::to_string(clock) + "Frequency";
    if (!fields.contains(name) || !IsCount(fields[name])) continue;
    const uint64_t code = fields[name].get<uint64_t>();
    if (code == 0 || code >= kLowestClockCode) continue;
    const std::string where = record.empty() ? "\"Setup\"" : "record \"" + record + "\"";
    std::string text = where + " " + name + " " + std::to_string(code) + " is below " + std::to_string(kLowestClockCode) +
                       ", the lowest code the clock generator has a divider for";
    Json claim = {{"source", record.empty() ? "setup" : "record"}, {"record", record}, {"field", name}, {"code", code}, {"clock", clock}};
    if (record.empty()) {
      text += ": no module writes a divider for it (the clock services take the caller's record)";
    } else {
      unsigned writes = 0;
      if (auto it = dividerWrites_.find({record, clock}); it != dividerWrites_.end()) writes = it->second;
      claim["dividerWrites"] = writes;
      if (writes == 0)
        text += ": ProgramClockFrequencies writes no divider of clock " + std::to_string(clock) + " from it in this run, the clock stays as the chip holds it";
      else
        text += ": ProgramClockFrequencies writes the divider of clock " + std::to_string(clock) + " " + std::to_string(writes) +
                (writes == 1 ? " time" : " times") + " in this run, never for this code (" +
                (clock == 2 ? "the ramp moves toward it and skips a step that lands below " + std::to_string(kLowestClockCode)
                            : "the record was adjusted to another target") + ")";
    }
    Warn("clock-code-too-low", text, std::move(claim));
  }
}

void Collector::Initial(const Json& e) {
  if (auto it = e.find("scenario"); it != e.end() && it->is_object()) {
    f_.description = S(*it, "description");
    f_.expect = S(*it, "expect");
    if (auto checks = it->find("checks"); checks != it->end()) judge_.emplace(*checks, e);
  }
  Rails(e);
  if (auto it = e.find("bootMode"); it != e.end() && IsCount(*it)) {
    const uint64_t mode = it->get<uint64_t>();
    if (mode > 0xFFFFFFFFu || !sim::BootModeName(uint32_t(mode)))
      Warn("boot-mode-not-pi",
           "boot mode " + Hex(mode, 2) + " (" + std::to_string(mode) +
               ") is none of the PI boot modes: VrConfigPei takes it as a boot with the stored settings "
               "(only BOOT_WITH_DEFAULT_SETTINGS selects the built-in defaults)",
           {{"bootMode", mode}});
  }
}

void Collector::Rails(const Json& e) {
  rails_.clear();
  if (auto it = e.find("devices"); it != e.end() && it->is_object())
    for (auto d = it->begin(); d != it->end(); ++d) {
      const uint8_t address = uint8_t(std::strtoul(d.key().c_str(), nullptr, 16));
      Rail& r = rails_[address];
      r.kind = S(d.value(), "kind");
      if (auto model = sim::MakeDeviceModel(r.kind)) r.registers = model->Registers();
      r.page = unsigned(U(d.value(), "PAGE"));
      if (auto pages = d->find("pages"); pages != d->end() && pages->is_array())
        for (size_t p = 0; p < pages->size(); p++)
          if ((*pages)[p].contains("VOUT_MAX") && IsCount((*pages)[p]["VOUT_MAX"])) r.voutMax[unsigned(p)] = (*pages)[p]["VOUT_MAX"].get<uint64_t>();
    }
}

// The next boot: the one before ended in the reset the run went on past, and what it left is what
// this one begins with.
void Collector::Boot(Json& e) {
  RunEnding& end = f_.ending;
  BootFact& before = f_.boots.back();
  before.end = "reset";
  before.resetValue = end.resetValue;
  BootFact next;
  next.number = unsigned(U(e, "boot"));
  next.firstCall = f_.calls.size();
  next.firstResult = f_.results.size();
  if (initial_) {
    Json now = e;
    now.erase("ev");
    now.erase("boot");
    next.fromFirst = StateChanges(*initial_, now);
  }
  f_.boots.push_back(std::move(next));
  Rails(e);
  // The calls the reset stopped inside never return; the ending is the new boot's.
  open_.clear();
  consumerDepths_.clear();
  consumerCall_.clear();
  end = RunEnding();
  afterReset_ = false;
  derivedEnd_ = "completed";
}

void Collector::Smbus(const EventView& e) {
  const uint8_t address = uint8_t(e.addr), command = uint8_t(e.cmd), op = uint8_t(e.op);
  const bool ok = e.status == "EFI_SUCCESS";
  f_.smbusTransfers++;
  if (!ok) f_.failedTransfers++;
  addressed_.insert(address);
  HardwareTime t;
  t.smbusBits = ok ? SmbusTransferBits(op, size_t(e.len)) : SmbusTransferBits(0, 0);
  Charge(t);
  auto it = rails_.find(address);
  if (it == rails_.end() || !sim::smbus::IsWrite(op)) return;
  Rail& r = it->second;
  const std::vector<uint8_t>& data = e.data;
  const sim::DeviceRegister* reg = nullptr;
  for (const auto& candidate : r.registers)
    if (command >= candidate.code && command < candidate.code + candidate.count) reg = &candidate;
  const std::string device = sim::DeviceName(address) + " (" + Hex(address, 2) + ")";
  if (!r.registers.empty() && !reg)
    Warn("unimplemented-register", "a write to " + device + " command " + Hex(command, 2) + ", a register the " + r.kind + " does not implement",
         {{"address", address}, {"command", command}});
  else if (reg && !reg->writable)
    Warn("read-only-register", "a write to " + device + " " + reg->name + ", which is read-only", {{"address", address}, {"command", command}});
  // A divider write of the clock generator, for the call of ProgramClockFrequencies it is made in.
  if (address == kClockGenerator && (command == kClock1DividerFirst || command == kClock2DividerFirst) && !open_.empty())
    if (auto call = clockRecord_.find(open_.back()); call != clockRecord_.end())
      dividerWrites_[{call->second, command == kClock1DividerFirst ? 1u : 2u}]++;
  uint64_t value = 0;
  for (size_t i = 0; i < data.size() && i < 8; i++) value |= uint64_t(data[i]) << (8 * i);
  if (ok && reg && reg->count == 1 && judge_)
    judge_->Written(address, reg->name, reg->where == "per page" ? std::optional<unsigned>(r.page) : std::nullopt, value,
                    open_.empty() ? "" : f_.calls[open_.back()].fn);
  if (!ok || r.kind != "regulator") return;
  if (command == sim::pmbus::kPage && data.size() == 1) r.page = data[0];
  if (command == sim::pmbus::kVoutMax && data.size() == 2) r.voutMax[r.page] = value;
}

void Collector::Action(const EventView& e) {
  // Any step but the board's own (a PPI installed, a registration, a notification) is a consumer
  // calling a service: the call it makes into module code next is its result.
  if (e.name != "InstallPpi" && e.name != "OnInstall" && e.name != "Notified") consumerCall_ = e.name;
  if (e.name == "ProgramClockFrequencies" && e.args) clockRecord = S(*e.args, "record");
  if (e.name != "SetRailVoltage" || !e.args) return;
  const Json& args = *e.args;
  const uint8_t address = uint8_t(U(args, "SlaveAddress"));
  const unsigned page = unsigned(U(args, "Page"));
  const uint64_t vout = U(args, "VoutCommand");
  if (vout == 0 || vout == 0xFFFF) return;  // no absolute voltage asked for
  auto it = rails_.find(address);
  if (it == rails_.end()) return;
  auto max = it->second.voutMax.find(page);
  if (max == it->second.voutMax.end() || vout <= max->second) return;
  Warn("voltage-above-max",
       "SetRailVoltage asks " + sim::DeviceName(address) + " (" + Hex(address, 2) + ") page " + std::to_string(page) + " for VOUT_COMMAND " +
           Hex(vout, 4) + ", above the VOUT_MAX " + Hex(max->second, 4) + " the regulator holds",
       {{"address", address}, {"page", page}, {"voutCommand", vout}, {"voutMax", max->second}});
}

void Collector::Add(EventView& e) {
  using Ev = EventView::Ev;
  RunEnding& end = f_.ending;
  if (end.reset && e.ev != Ev::State && e.ev != Ev::Outcome && e.ev != Ev::Boot) afterReset_ = true;
  switch (e.ev) {
    case Ev::Initial:
      settings_.Initial(e.event);
      Initial(e.event);
      initial_ = std::move(e.event);
      initial_->erase("ev");
      initial_->erase("scenario");
      break;
    case Ev::Boot:
      settings_.Boot();
      Boot(e.event);
      break;
    case Ev::Pei: settings_.Pei(e.name, e.status, e.guid, e.peiValue); break;
    case Ev::State:
      end.finalState = true;
      final_ = std::move(e.event);
      break;
    case Ev::Outcome: {
      Json o = std::move(e.event);
      o.erase("ev");
      end.end = S(o, "end");
      f_.outcome = std::move(o);
      break;
    }
    case Ev::Call: {
      settings_.Call(e.name);
      if (e.name == "ProgramClockFrequencies" && consumerCall_ == e.name) {
        clockRecord_[f_.calls.size()] = clockRecord;
        clockRecord.clear();
      }
      CallFact c;
      c.fn = e.name;
      c.module = ModuleOf(c.fn);
      c.depth = int(open_.size());
      c.boot = f_.boots.back().number;
      f_.calls.push_back(c);
      open_.push_back(f_.calls.size() - 1);
      // A service a consumer's step calls inside module code: its result is a result too.
      if (open_.size() > 1 && e.name == consumerCall_) consumerDepths_.push_back(open_.size());
      consumerCall_.clear();
      break;
    }
    case Ev::Return: {
      settings_.Return();
      const size_t depth = open_.size();
      if (!open_.empty()) {
        f_.calls[open_.back()].status = e.status;
        open_.pop_back();
      }
      if (!consumerDepths_.empty() && consumerDepths_.back() == depth) {
        consumerDepths_.pop_back();
        f_.results.push_back({e.name, e.status, f_.boots.back().number});
      } else if (depth <= 1) {
        f_.results.push_back({e.name, e.status, f_.boots.back().number});
      }
      break;
    }
    case Ev::Smbus:
      settings_.Smbus(uint8_t(e.addr), uint8_t(e.cmd), uint8_t(e.op), e.data, e.status);
      Smbus(e);
      break;
    case Ev::Io:
      if (e.out) {
        f_.portWrites++;
        if (e.port == sim::DelayPort::kPort) {
          HardwareTime t;
          t.delayWrites = 1;
          Charge(t);
        }
      } else {
        f_.portReads++;
        settings_.PortIn(e.port, e.value);
      }
      break;
    case Ev::Mmio: f_.mmioAccesses++; break;
    case Ev::Action: Action(e); break;
    case Ev::Halt:
    case Ev::Error:
      end.stop = e.ev == Ev::Halt ? "halt" : "error";
      end.post = e.value;
      end.message = e.name;
      derivedEnd_ = end.stop;
      break;
    case Ev::Reset:
      if (!end.reset) {
        end.reset = true;
        end.resetValue = e.value;
      }
      if (derivedEnd_ == "completed") derivedEnd_ = "reset";
      break;
    case Ev::Other: break;
  }
}

RunFacts Collector::Finish() {
  // Clock codes no divider stands for, and what the run did with those clocks.
  if (initial_) {
    if (auto it = initial_->find("setup"); it != initial_->end() && it->is_object() && it->contains("fields")) ClockCodes((*it)["fields"], "");
    if (auto it = initial_->find("records"); it != initial_->end() && it->is_object())
      for (auto r = it->begin(); r != it->end(); ++r) ClockCodes(r.value(), r.key());
  }
  // A device where the modules never look: VrConfigPei programs Vr0 and Vr1, ClockGenPei drives
  // the clock generator, and only a consumer's SetRailVoltage names another address.
  for (const auto& [address, rail] : rails_) {
    bool standard = false;
    for (const auto& d : sim::StandardDevices()) standard = standard || d.address == address;
    if (!standard && !addressed_.count(address))
      Warn("device-never-addressed",
           "the " + rail.kind + " at " + Hex(address, 2) +
               " is at an address the modules never use: no transfer of this run reaches it (VrConfigPei "
               "programs 0xC0 and 0xC6, ClockGenPei drives 0xD2; only a consumer's SetRailVoltage names another)",
           {{"address", address}});
  }
  f_.ending.wentOnPastReset = afterReset_;
  if (!f_.outcome) f_.ending.end = derivedEnd_;
  f_.boots.back().end = f_.ending.end;
  if (initial_ && final_) {
    f_.hasStates = true;
    final_->erase("ev");
    f_.changes = StateChanges(*initial_, *final_);
  }
  f_.settings = settings_.Finish(f_.ending.finalState && final_ ? &*final_ : nullptr, f_.ending.end != "completed");
  if (judge_) {
    f_.expectations = judge_->Finish(f_.ending.finalState && final_ ? &*final_ : nullptr, f_.calls, f_.boots.size(), f_.settings);
    for (const ExpectationResult& r : f_.expectations)
      if (r.limit && !r.met) Warn("limit", r.what + ", the scenario's limit: " + r.found, r.claim);
  }
  return std::move(f_);
}

}  // namespace

std::vector<StateChange> StateChanges(const Json& before, const Json& after) {
  std::vector<StateChange> out;
  for (auto& c : DiffStates(before, after)) {
    std::string pointer = JsonPointer(c.path);
    out.push_back({std::move(c.path), std::move(pointer), std::move(c.before), std::move(c.after)});
  }
  return out;
}

size_t RunFacts::SettingsNotLanded() const {
  size_t n = 0;
  for (const SettingFact& s : settings) n += !s.notLanded.empty();
  return n;
}

bool RunFacts::AsExpected() const {
  if (!expect.empty() && ending.end != expect) return false;
  for (const ExpectationResult& r : expectations)
    if (!r.met) return false;
  return true;
}

// Counts the clock bits of a transfer, with 9 for each byte including its acknowledge. A plain
// one-byte write is 1 + 9 + 9 + 9 + 1 = 29 bits. The same read needs a second start and address,
// 10 bits more, so 39. An operation that is neither read nor write gives 11 whatever the length.
uint64_t SmbusTransferBits(uint8_t operation, size_t length) {
  constexpr uint64_t kByte = 9, kStart = 1, kStop = 1;
  if (!sim::smbus::IsRead(operation) && !sim::smbus::IsWrite(operation)) return kStart + kByte + kStop;  // address, no acknowledge
  uint64_t bits = kStart + kByte + kByte;                  // start, address, command
  if (sim::smbus::IsRead(operation)) bits += kStart + kByte;  // repeated start, address for the read
  if (operation == sim::smbus::kReadBlock || operation == sim::smbus::kWriteBlock) bits += kByte;  // byte count
  return bits + kByte * length + kStop;
}

// The two forms of the trace, as views. A JSON event reads as the trace reader leaves it; a typed
// event as the keys its JSON line would have (Trace::AppendJson), the states as the same values
// (StateEventJson), the outcome as its line read back.
RunFacts CollectRunFacts(const std::vector<Json>& events) {
  using Ev = EventView::Ev;
  Collector c;
  for (const Json& e : events) {
    EventView v;
    const std::string ev = S(e, "ev");
    if (ev == "initial" || ev == "state" || ev == "boot" || ev == "outcome") {
      v.ev = ev == "initial" ? Ev::Initial : ev == "state" ? Ev::State : ev == "boot" ? Ev::Boot : Ev::Outcome;
      v.event = e;
    } else if (ev == "call" || ev == "return") {
      v.ev = ev == "call" ? Ev::Call : Ev::Return;
      v.name = S(e, "fn");
      v.status = S(e, "status");
    } else if (ev == "smbus") {
      v.ev = Ev::Smbus;
      v.addr = U(e, "addr");
      v.cmd = U(e, "cmd");
      v.op = U(e, "op");
      v.len = U(e, "len");
      v.status = S(e, "status");
      if (auto d = e.find("data"); d != e.end() && d->is_array())
        for (const auto& b : *d) v.data.push_back(IsCount(b) ? uint8_t(b.get<uint64_t>()) : 0);
    } else if (ev == "io") {
      v.ev = Ev::Io;
      v.out = S(e, "dir") == "out";
      v.port = U(e, "port");
      v.value = U(e, "value");
    } else if (ev == "pei") {
      v.ev = Ev::Pei;
      v.name = S(e, "service");
      v.status = S(e, "status");
      v.guid = S(e, "guid");
      if (e.contains("value") && IsCount(e["value"])) v.peiValue = e["value"].get<uint64_t>();
    } else if (ev == "mmio") {
      v.ev = Ev::Mmio;
    } else if (ev == "action") {
      v.ev = Ev::Action;
      v.name = S(e, "what");
      if (auto a = e.find("args"); a != e.end() && a->is_object()) v.args = &*a;
    } else if (ev == "halt") {
      v.ev = Ev::Halt;
      v.value = U(e, "post");
    } else if (ev == "reset") {
      v.ev = Ev::Reset;
      v.value = U(e, "value");
    } else if (ev == "error") {
      v.ev = Ev::Error;
      v.name = S(e, "message");
    }
    c.Add(v);
  }
  return c.Finish();
}

RunFacts CollectRunFacts(const std::vector<sim::TraceEvent>& events) {
  using Ev = EventView::Ev;
  using sim::EventKind;
  auto asJson = [](const std::string& text, Json& out) {
    sim::JsonTextError error;
    if (!sim::ParseJsonText(text, kMaxEventDepth, out, error)) out = Json();
  };
  Collector c;
  for (const sim::TraceEvent& e : events) {
    EventView v;
    Json args;
    switch (e.kind) {
      case EventKind::Initial:
      case EventKind::State:
      case EventKind::Boot:
        v.ev = e.kind == EventKind::Initial ? Ev::Initial : e.kind == EventKind::State ? Ev::State : Ev::Boot;
        v.event = StateEventJson(e);
        break;
      case EventKind::Outcome:
        v.ev = Ev::Outcome;
        asJson(sim::Trace::ToJson(e), v.event);
        break;
      case EventKind::Call:
      case EventKind::Return:
        v.ev = e.kind == EventKind::Call ? Ev::Call : Ev::Return;
        v.name = sim::Printable(e.name);
        if (e.hasStatus) v.status = sim::StatusName(e.status);
        break;
      case EventKind::Smbus:
        v.ev = Ev::Smbus;
        v.addr = e.addr;
        v.cmd = e.cmd;
        v.op = e.op;
        v.len = e.len;
        if (e.hasStatus) v.status = sim::StatusName(e.status);
        v.data.assign(e.data.begin(), e.data.end());
        break;
      case EventKind::Io:
        v.ev = Ev::Io;
        v.out = e.write;
        v.port = e.addr;
        v.value = e.value;
        break;
      case EventKind::Pei:
        v.ev = Ev::Pei;
        v.name = e.name;
        if (e.hasStatus) v.status = sim::StatusName(e.status);
        if (e.hasGuid) v.guid = sim::GuidToString(e.guid);
        if (e.hasValue) v.peiValue = e.value;
        break;
      case EventKind::Mmio: v.ev = Ev::Mmio; break;
      case EventKind::Action:
        v.ev = Ev::Action;
        v.name = sim::Printable(e.name);
        if (!e.args().empty()) {
          asJson(e.args(), args);
          if (args.is_object()) v.args = &args;
        }
        break;
      case EventKind::Halt:
        v.ev = Ev::Halt;
        v.value = e.value;
        break;
      case EventKind::Reset:
        v.ev = Ev::Reset;
        v.value = e.value;
        break;
      case EventKind::Error:
        v.ev = Ev::Error;
        v.name = sim::Printable(e.name);
        break;
      case EventKind::If: break;
    }
    c.Add(v);
  }
  return c.Finish();
}

// Adds up own times, so a transfer in a nested call counts once, for the module that made it.
// Modules come in the order of their first call. Time spent outside any call is in no entry, so
// the sum can be below the run's total.
std::vector<std::pair<std::string, HardwareTime>> TimeByModule(const RunFacts& facts) {
  std::vector<std::pair<std::string, HardwareTime>> out;
  for (const CallFact& c : facts.calls) {
    const std::string module = c.module.empty() ? "other code" : c.module;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == module; });
    // The iterator is taken again after the push, because growing the vector can invalidate the
    // old one.
    if (it == out.end()) {
      out.push_back({module, {}});
      it = out.end() - 1;
    }
    it->second.Add(c.own);
  }
  return out;
}

// Switches to milliseconds from 1000 us on: 290 gives "290.0 us" and 1250 gives "1.250 ms".
std::string FormatMicroseconds(double us) {
  char buf[32];
  if (us >= 1000.0) std::snprintf(buf, sizeof buf, "%.3f ms", us / 1000.0);
  else std::snprintf(buf, sizeof buf, "%.1f us", us);
  return buf;
}

}  // namespace peisim
