/*
 * Replays a run's trace to test what each warning claims, and returns a message for each claim the
 * events do not bear out. One pass over the events builds a TraceView; Check then takes the branch
 * for the warning's kind and compares the claim with the states, the SetRailVoltage steps or the
 * SMBus transfers. An empty string from Check means agreement, so anything else it returns is the
 * reason put in the message. The view keeps pointers into the caller's event vector, which must
 * stay unchanged while the view is in use.
 */
#include "WarningChecks.h"

#include <map>
#include <optional>

#include "BusDecoder.h"
#include "Platform/BootModes.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Hex.h"
#include "Platform/Scenario/DeviceModels.h"
#include "RunFacts.h"

namespace peisim {

namespace {

using sim::Hex;

// PMBus command codes: PAGE selects the output that later paged commands act on, VOUT_MAX is the
// voltage ceiling of that output.
constexpr uint8_t kPageCommand = 0x00, kVoutMaxCommand = 0x24;
constexpr uint8_t kClockGenerator = 0xD2;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The trace as the checks read it: the first and last state, and each SMBus transfer with the
// function it was made in and the record of the ProgramClockFrequencies call around it.
struct TraceView {
  // Null when the trace has no such event. A "boot" event fills neither pointer; it only empties
  // the stack of open calls.
  const Json* initial = nullptr;
  const Json* final = nullptr;
  struct Transfer {
    const Json* event;
    std::string fn;      // the innermost open call
    std::string record;  // of the ProgramClockFrequencies call it is made in, if a scenario step made it
    size_t index;        // in the events
  };
  std::vector<Transfer> transfers;
  std::vector<std::pair<size_t, const Json*>> railCalls;  // the SetRailVoltage steps, by event index

  explicit TraceView(const std::vector<Json>& events) {
    struct Open {
      std::string fn, record;
    };
    // The calls open at this event, innermost last. A boot empties it, so a call left without its
    // return before a reset is not taken for the caller of later transfers.
    std::vector<Open> open;
    // Handed to the next ProgramClockFrequencies call and then cleared, so a further call without
    // a step of its own gets an empty record.
    std::string stepRecord;  // the record of the last ProgramClockFrequencies step
    for (size_t i = 0; i < events.size(); i++) {
      const Json& e = events[i];
      const std::string ev = S(e, "ev");
      if (ev == "initial" && !initial) initial = &e;
      else if (ev == "state") final = &e;
      else if (ev == "boot") open.clear();
      else if (ev == "action") {
        if (S(e, "what") == "ProgramClockFrequencies" && e.contains("args")) stepRecord = S(e["args"], "record");
        if (S(e, "what") == "SetRailVoltage") railCalls.push_back({i, &e});
      } else if (ev == "call") {
        const std::string fn = S(e, "fn");
        open.push_back({fn, fn == "ProgramClockFrequencies" ? stepRecord : ""});
        if (fn == "ProgramClockFrequencies") stepRecord.clear();
      } else if (ev == "return") {
        // A return with no open call is ignored, as can happen once a boot has emptied the stack.
        if (!open.empty()) open.pop_back();
      } else if (ev == "smbus") {
        // Function and record both come from the innermost call, so a transfer made in a call
        // nested under ProgramClockFrequencies carries an empty record.
        transfers.push_back({&e, open.empty() ? "" : open.back().fn, open.empty() ? "" : open.back().record, i});
      }
    }
  }
};

// The data bytes as one number, lowest byte first: [0x00, 0x08] gives 0x0800. Missing data gives
// 0, and bytes after the eighth are left out because they would not fit.
uint64_t Value(const Json& transfer) {
  uint64_t v = 0;
  if (auto d = transfer.find("data"); d != transfer.end() && d->is_array())
    for (size_t i = 0; i < d->size() && i < 8; i++) v |= (IsCount((*d)[i]) ? (*d)[i].get<uint64_t>() : 0) << (8 * i);
  return v;
}

bool Ok(const Json& transfer) { return S(transfer, "status") == "EFI_SUCCESS"; }
bool IsWrite(const Json& transfer) { return sim::smbus::IsWrite(uint8_t(U(transfer, "op"))); }

// Devices are keyed by two-digit hex address, such as "0xC0". Null when there is no initial state
// or no such device, which callers must test for.
const Json* InitialDevice(const TraceView& t, uint64_t address) {
  if (!t.initial || !t.initial->contains("devices")) return nullptr;
  const Json& devices = (*t.initial)["devices"];
  return devices.contains(Hex(address, 2)) ? &devices[Hex(address, 2)] : nullptr;
}

// The VOUT_MAX a regulator's page holds just before event `at`, following the run's page selections
// and writes from the initial state.
std::optional<uint64_t> VoutMaxAt(const TraceView& t, uint64_t address, uint64_t page, size_t at) {
  const Json* device = InitialDevice(t, address);
  if (!device) return std::nullopt;
  // Starts from the initial state's pages; successful writes before `at` then replace single
  // entries.
  std::map<uint64_t, uint64_t> max;
  if (auto pages = device->find("pages"); pages != device->end() && pages->is_array())
    for (size_t p = 0; p < pages->size(); p++) max[p] = U((*pages)[p], "VOUT_MAX");
  uint64_t selected = U(*device, "PAGE");
  for (const auto& x : t.transfers) {
    // Transfers are stored in event order, so the first one at or past `at` ends the replay.
    if (x.index >= at) break;
    const Json& e = *x.event;
    if (U(e, "addr") != address || !Ok(e)) continue;
    // A successful PAGE transfer sets the selection, read or write, while VOUT_MAX counts only
    // when written. After PAGE 1 and a write of 0x08FC, max[1] is 0x08FC and max[0] keeps its
    // value.
    if (U(e, "cmd") == kPageCommand) selected = Value(e);
    if (U(e, "cmd") == kVoutMaxCommand && IsWrite(e)) max[selected] = Value(e);
  }
  auto it = max.find(page);
  return it == max.end() ? std::nullopt : std::optional<uint64_t>(it->second);
}

// Returns "" when the trace agrees with the warning, otherwise the reason it does not. Lookups
// that find nothing give a reason too, so an unconfirmed claim is not passed over.
std::string Check(const Warning& w, const TraceView& t) {
  const Json& c = w.claim;
  if (!c.is_object()) return "no claim to check it by";
  if (w.kind == "voltage-above-max") {
    for (const auto& [at, step] : t.railCalls) {
      const Json& args = (*step)["args"];
      if (U(args, "SlaveAddress") != U(c, "address") || U(args, "Page") != U(c, "page") || U(args, "VoutCommand") != U(c, "voutCommand"))
        continue;
      // The limit as it stood when the step began: writes the step itself makes come later in the
      // trace and do not count. With 0x08FC held, a request of 0x0900 is above it, and a request
      // of 0x08FC is not.
      const std::optional<uint64_t> max = VoutMaxAt(t, U(c, "address"), U(c, "page"), at);
      if (!max) return "the trace has no VOUT_MAX for that page";
      if (U(c, "voutCommand") <= *max) return "the regulator holds VOUT_MAX " + Hex(*max, 4) + ", not below the request";
      if (!Contains(w.text, "VOUT_MAX " + Hex(*max, 4))) return "the regulator holds VOUT_MAX " + Hex(*max, 4) + " then";
      return "";
    }
    return "no SetRailVoltage step asks that";
  }
  if (w.kind == "unimplemented-register" || w.kind == "read-only-register") {
    const Json* device = InitialDevice(t, U(c, "address"));
    const std::shared_ptr<sim::SmbusDevice> model = device ? sim::MakeDeviceModel(S(*device, "kind")) : nullptr;
    if (!model) return "no device of a known kind there";
    // A write counts here whatever its status, unlike in VoutMaxAt, because the warning is about
    // the attempt and the device may refuse it.
    bool written = false;
    for (const auto& x : t.transfers)
      written = written || (U(*x.event, "addr") == U(c, "address") && U(*x.event, "cmd") == U(c, "command") && IsWrite(*x.event));
    if (!written) return "the trace writes no such register";
    const sim::DeviceRegister* reg = nullptr;
    // One entry can cover several codes: code 0x10 with count 4 matches 0x10 to 0x13. The sum is
    // taken in 64 bits.
    for (const sim::DeviceRegister& r : model->Registers())
      if (U(c, "command") >= r.code && U(c, "command") < uint64_t(r.code) + r.count) reg = &r;
    // An unimplemented register must be missing from the model; a read-only one must be there and
    // not be writable.
    if (w.kind == "unimplemented-register" ? reg != nullptr : !reg || reg->writable) return "the device model says otherwise";
    return "";
  }
  if (w.kind == "clock-code-too-low") {
    const uint64_t code = U(c, "code"), clock = U(c, "clock");
    const Json* fields = nullptr;
    if (S(c, "source") == "setup" && t.initial && t.initial->contains("setup") && (*t.initial)["setup"].is_object())
      fields = &(*t.initial)["setup"]["fields"];
    if (S(c, "source") == "record" && t.initial && t.initial->contains("records") && (*t.initial)["records"].contains(S(c, "record")))
      fields = &(*t.initial)["records"][S(c, "record")];
    // The claimed code must be the one the run started with, in the Setup fields or in the named
    // record.
    if (!fields || U(*fields, S(c, "field").c_str()) != code) return "the run's " + S(c, "source") + " holds no such code";
    // Every divider the run writes, whole, with the call and the record it was written for.
    const uint8_t first = clock == 1 ? 0xE0 : 0xF0;
    // Counts writes of a divider's first byte, so that a divider of eight byte writes counts once,
    // and only those made for the claim's record.
    unsigned writes = 0;
    uint64_t divider = 0;
    for (const auto& x : t.transfers) {
      const Json& e = *x.event;
      if (U(e, "addr") != kClockGenerator || !IsWrite(e) || U(e, "cmd") < first || U(e, "cmd") > first + 7u) continue;
      // Each command holds one byte of the divider, lowest first: for clock 1, command 0xE2 fills
      // bits 16 to 23.
      divider |= (Value(e) & 0xFF) << (8 * (U(e, "cmd") - first));
      if (U(e, "cmd") == first && x.fn == "ProgramClockFrequencies" && x.record == S(c, "record") && S(c, "source") == "record") writes++;
      // The eighth byte completes the divider. If it stands for the claimed code, the warning is
      // contradicted, whichever function wrote it; otherwise gathering starts again from zero.
      if (U(e, "cmd") == first + 7u) {
        if (DividerCodeNote(divider) == " (code " + std::to_string(code) + ")") return "the trace writes a divider for this code";
        divider = 0;
      }
    }
    if (S(c, "source") == "setup") return Contains(w.text, "no module writes a divider for it") ? "" : "the text says otherwise";
    const std::string clockName = "clock " + std::to_string(clock);
    if (writes == 0)
      return Contains(w.text, "writes no divider of " + clockName) ? "" : "the trace writes no divider of " + clockName + " for this record";
    // The text must give the same count, with "time" for one and "times" for more.
    if (!Contains(w.text, "writes the divider of " + clockName + " " + std::to_string(writes) + (writes == 1 ? " time" : " times")))
      return "the trace writes the divider of " + clockName + " " + std::to_string(writes) + " times for this record";
    return "";
  }
  if (w.kind == "boot-mode-not-pi") {
    if (!t.initial || U(*t.initial, "bootMode") != U(c, "bootMode")) return "the run's boot mode is another";
    const uint64_t mode = U(c, "bootMode");
    // A mode wider than 32 bits cannot be looked up and counts as not PI.
    return mode <= 0xFFFFFFFFu && sim::BootModeName(uint32_t(mode)) ? "it is a PI boot mode" : "";
  }
  if (w.kind == "device-never-addressed") {
    if (!InitialDevice(t, U(c, "address"))) return "the board has no device there";
    for (const auto& x : t.transfers)
      if (U(*x.event, "addr") == U(c, "address")) return "a transfer of the run reaches it";
    return "";
  }
  if (w.kind == "limit") {
    const uint64_t value = U(c, "value");
    // A bound the claim leaves out counts as met, so a claim with neither bound is reported as
    // within the limits.
    if ((!c.contains("max") || value <= U(c, "max")) && (!c.contains("min") || value >= U(c, "min"))) return "the value is within the limits";
    // With "by", the value must appear in a successful write made directly in that function;
    // without it, the final state must hold the value.
    if (c.contains("by")) {
      const Json* device = InitialDevice(t, U(c, "address"));
      const std::shared_ptr<sim::SmbusDevice> model = device ? sim::MakeDeviceModel(S(*device, "kind")) : nullptr;
      for (const auto& x : t.transfers) {
        const Json& e = *x.event;
        if (U(e, "addr") == U(c, "address") && IsWrite(e) && Ok(e) && x.fn == S(c, "by") && model &&
            model->CommandName(uint8_t(U(e, "cmd"))) == S(c, "register") && Value(e) == value)
          return "";
      }
      return "the trace has no such write";
    }
    const Json* device = t.final && t.final->contains("devices") && (*t.final)["devices"].contains(Hex(U(c, "address"), 2))
                             ? &(*t.final)["devices"][Hex(U(c, "address"), 2)]
                             : nullptr;
    // The object to look in: the device itself, one of its pages, or its "ext" registers.
    const Json* holder = device;
    if (device && c.contains("page")) holder = &(*device)["pages"][size_t(U(c, "page"))];
    if (device && c.contains("ext")) holder = &(*device)["ext"];
    const std::string name = c.contains("ext") ? S(c, "ext") : S(c, "register");
    if (!holder || !holder->contains(name)) return "the final state has no such register";
    const Json& v = (*holder)[name];
    // Registers may be stored as hex text, whose "0x" is skipped: "0x08FC" reads as 2300.
    const uint64_t held = v.is_string() ? std::strtoull(v.get<std::string>().c_str() + 2, nullptr, 16) : U(*holder, name.c_str());
    return held == value ? "" : "the register ends " + Hex(held, 4);
  }
  // A new kind of warning needs a branch above, or each warning of that kind is reported here.
  return "no check knows a warning of this kind";
}

}  // namespace

std::vector<std::string> WarningsAgainstTrace(const RunFacts& facts, const std::vector<Json>& events) {
  std::vector<std::string> out;
  if (facts.warnings.empty()) return out;
  const TraceView trace(events);
  for (const Warning& w : facts.warnings)
    if (std::string why = Check(w, trace); !why.empty()) out.push_back(w.kind + ": \"" + w.text + "\": " + why);
  return out;
}

}  // namespace peisim
