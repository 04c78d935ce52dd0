#include "Account.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "BoardBytes.h"
#include "BusDecoder.h"
#include "RunFacts.h"
#include "StateRows.h"
#include "Platform/Hex.h"
#include "Platform/PrintableText.h"
#include "Platform/Io/ResetControlPort.h"
#include "Platform/Io/SimplePorts.h"
#include "Platform/Pei/SetupRecord.h"

namespace peisim {

namespace {

using sim::Hex;

// Text broken into lines of at most `width` characters at spaces, each line after `indent`.
std::string Wrap(const std::string& text, size_t width, const std::string& indent = "") {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}


class Renderer {
 public:
  // `events` is empty for the summary alone.
  Renderer(const AccountHeader& header, const std::vector<Json>& events, const RunFacts& facts)
      : header_(header), events_(events), facts_(facts) {}
  std::string Render(bool quiet);

 private:
  void Line(const std::string& text) { out_ += std::string(2 + 2 * depth_, ' ') + text + "\n"; }
  void Flow();
  void Event(const Json& e);
  void Smbus(const Json& e);
  void TransferLine(const Transfer& t);
  // Eight byte transfers of one clock divider in a row, shown as one line: the number of events
  // taken, or 0.
  size_t DividerGroup(size_t at);
  void Io(const Json& e);
  void FlushDelayWrites();
  void Pei(const Json& e);
  void Summary();
  void HardwareTimeAndWarnings();
  void Settings();
  // Each change between the initial and the final state as a label and its old -> new.
  std::vector<std::pair<std::string, std::string>> ChangeRows();
  // The same for changes from the state `from` to the state `to`.
  std::vector<std::pair<std::string, std::string>> ChangeRows(const std::vector<StateChange>& changes, const Json& from,
                                                              const Json& to);
  // Rows as the summary lists them, each indented by `indent`, aligned.
  std::string RowLines(const std::vector<std::pair<std::string, std::string>>& rows, size_t indent) const;
  // The head of a boot after a reset: what it begins with.
  void BootStart(const Json& e);
  std::string BootPrefix(unsigned boot) const;
  void BoardBlock(const Json& initial);
  std::string Outcome() const;
  std::string LastBootOutcome() const;  // how the last boot ended

  AccountHeader header_;
  const std::vector<Json>& events_;
  const RunFacts& facts_;
  std::string out_;
  bool quiet_ = false;
  int depth_ = 0;
  BusDecoder bus_;
  size_t delayWrites_ = 0;  // delay-port writes not yet shown
};

// A failed transfer shows its value and status and leaves early, so neither an old value nor the
// note appears. The register name is padded to 28 columns to align the values, and cut at 63
// characters by the buffer.
void Renderer::TransferLine(const Transfer& t) {
  char label[64];
  std::snprintf(label, sizeof label, "%-28s", t.reg.c_str());
  std::string line = t.device + (t.read ? " rd " : " wr ") + label + " ";
  if (!t.ok) {
    Line(line + t.value + "   FAILED " + t.status);
    return;
  }
  if (t.sameAsRead) line += t.value + " (as read)";
  else line += (t.before ? *t.before + " -> " : "") + t.value;
  Line(line + t.note);
}

void Renderer::Smbus(const Json& e) { TransferLine(bus_.Smbus(e)); }

// Shows a run of delay writes as one line. With none pending it prints nothing, so it can be
// called before any other line.
void Renderer::FlushDelayWrites() {
  if (delayWrites_) Line("IoDelay: " + std::to_string(delayWrites_) + " writes to port " + Hex(sim::DelayPort::kPort, 2));
  delayWrites_ = 0;
}

// A delay access is only counted, to be shown by FlushDelayWrites, and a CMOS index access prints
// nothing. Both still pass through the decoder first, so it sees the complete port traffic.
void Renderer::Io(const Json& e) {
  const PortAccess a = bus_.Io(e);
  const std::string before = a.before ? *a.before + " -> " : "";
  switch (a.kind) {
    case PortAccess::Kind::Delay: delayWrites_++; return;
    case PortAccess::Kind::CmosIndex: return;
    case PortAccess::Kind::PostCode: Line(a.what + " " + a.value); return;
    default: Line(a.what + (a.write ? " write " + before : " read  ") + a.value + a.via); return;
  }
}

// The optional parts are added only when the event has them. What "value" means depends on the
// service: a boot mode with its label, a byte count for GetVariable, otherwise plain hex.
void Renderer::Pei(const Json& e) {
  const std::string service = S(e, "service"), status = S(e, "status");
  std::string line = service;
  if (e.contains("guids")) {
    std::string list;
    for (const auto& g : e["guids"]) list += (list.empty() ? "" : ", ") + GuidLabel(g.get<std::string>());
    line += " [" + list + "]";
  }
  if (service == "GetVariable") line += " \"" + S(e, "name") + "\"";
  if (e.contains("guid")) line += " " + GuidLabel(S(e, "guid"));
  line += " -> " + status;
  if (e.contains("value")) {
    const uint64_t v = U(e, "value");
    if (service == "GetBootMode" || service == "SetBootMode") line += ", " + Hex(v, 2) + " " + BootModeLabel(v);
    else if (service == "GetVariable") line += ", " + std::to_string(v) + " bytes";
    else line += ", " + Hex(v, 2);
  }
  Line(line);
}

void Renderer::Event(const Json& e) {
  const std::string ev = S(e, "ev");
  if (!BusDecoder::IsDelayWrite(e)) FlushDelayWrites();
  if (ev == "call") {
    const std::string fn = S(e, "fn");
    if (depth_ == 0 && fn.size() > 10 && fn.compare(fn.size() - 10, 10, "EntryPoint") == 0)
      Line("* the PEI Foundation dispatches " + fn.substr(0, fn.size() - 10));
    Line("-> " + fn);
    depth_++;
  } else if (ev == "return") {
    if (depth_ > 0) depth_--;
    Line("<- " + S(e, "fn") + ": " + S(e, "status"));
  } else if (ev == "action") {
    const std::string what = S(e, "what");
    if (what == "InstallPpi") {
      const std::string ppi = S(e, "detail");
      if (ppi == "SMBUS_HOST_PPI") Line("* the SMBus host appears: the board installs SMBUS_HOST_PPI");
      else if (ppi == "EFI_PEI_READ_ONLY_VARIABLE2_PPI") Line("* the variable service appears: the board installs EFI_PEI_READ_ONLY_VARIABLE2_PPI");
      else if (ppi == "EFI_END_OF_PEI_SIGNAL_PPI") Line("* End-of-PEI: the board installs EFI_END_OF_PEI_SIGNAL_PPI");
      else Line("* the board installs " + ppi);
    } else if (what == "OnInstall") {
      const uint64_t steps = e.contains("args") ? U(e["args"], "actions") : 0;
      Line("* a consumer registers for " + S(e, "detail") + ": " + std::to_string(steps) + (steps == 1 ? " step" : " steps") +
           " when it is installed");
    } else if (what == "Notified") {
      Line("* " + S(e, "detail") + " is installed: the consumer's notification runs");
    } else {
      std::string args;
      if (auto it = e.find("args"); it != e.end() && it->is_object())
        for (auto a = it->begin(); a != it->end(); ++a) {
          std::string v = a->is_string() ? "\"" + sim::Printable(a->get<std::string>()) + "\"" : a->dump();
          if (IsCount(*a)) {
            const uint64_t n = a->get<uint64_t>();
            v = n > 9 ? Hex(n, a.key() == "SlaveAddress" || a.key() == "OffsetMode" ? 2 : 4) : std::to_string(n);
          }
          args += (args.empty() ? "" : ", ") + sim::Printable(a.key()) + " " + v;
        }
      Line("* a consumer calls " + what + (args.empty() ? "" : " (" + args + ")"));
    }
  } else if (ev == "pei") {
    Pei(e);
  } else if (ev == "smbus") {
    Smbus(e);
  } else if (ev == "io") {
    Io(e);
  } else if (ev == "mmio") {
    const RegisterAccess r = bus_.Mmio(e);
    Line(r.what + (r.write ? " write " + (r.before ? *r.before + " -> " : std::string()) : " read  ") + r.value);
  } else if (ev == "if") {
    Line(U(e, "value") ? "interrupts enabled" : "interrupts disabled");
  } else if (ev == "halt") {
    Line("HALT: the processor stops in the halt loop (POST code " + Hex(U(e, "post"), 2) + ")");
  } else if (ev == "reset") {
    Line("RESET: the platform reset is requested (" + Hex(U(e, "value"), 2) + " to port " + Hex(sim::ResetControlPort::kPort) + ")");
  } else if (ev == "error") {
    Line("ERROR of the run: " + S(e, "message"));
  }
}

// The group bypasses Event, so the delay writes before it must be flushed here to keep their place
// in the flow.
size_t Renderer::DividerGroup(size_t at) {
  const std::optional<Transfer> t = bus_.DividerGroup(events_, at);
  if (!t) return 0;
  FlushDelayWrites();
  TransferLine(*t);
  return 8;
}

void Renderer::BootStart(const Json& e) {
  FlushDelayWrites();
  depth_ = 0;
  const unsigned number = unsigned(U(e, "boot"));
  const BootFact* boot = nullptr;
  for (const BootFact& b : facts_.boots)
    if (b.number == number) boot = &b;
  out_ += "\nBoot " + std::to_string(number) + ", after the platform reset that ended boot " + std::to_string(number - 1) + "\n";
  out_ += Wrap(kWhatAResetKeeps, 100, "  ");
  const Json* initial = nullptr;
  for (const Json& x : events_)
    if (S(x, "ev") == "initial") initial = &x;
  if (!boot || !initial) return;
  if (boot->fromFirst.empty()) {
    out_ += "  The board as it begins: the same as before boot 1.\n";
  } else {
    const std::vector<std::pair<std::string, std::string>> rows = ChangeRows(boot->fromFirst, *initial, e);
    out_ += "  The board as it begins, against the board before boot 1 (" + std::to_string(rows.size()) + "):\n" + RowLines(rows, 4);
  }
  out_ += "\n";
}

void Renderer::Flow() {
  for (size_t i = 0; i < events_.size(); i++) {
    const Json& e = events_[i];
    const std::string ev = S(e, "ev");
    if (ev == "initial") {
      bus_.Devices(e);
      continue;
    }
    if (ev == "boot") {
      BootStart(e);
      continue;
    }
    if (ev == "state" || ev == "outcome") continue;
    if (size_t taken = DividerGroup(i)) {
      i += taken - 1;
      continue;
    }
    Event(e);
  }
  FlushDelayWrites();
}

// The lines of a boot after a reset say which; those of the first read as in a run of one boot.
std::string Renderer::BootPrefix(unsigned boot) const { return boot > 1 ? "boot " + std::to_string(boot) + ": " : ""; }

std::string Renderer::Outcome() const {
  const RunEnding& e = facts_.ending;
  // A trace cut short (no final state) cannot tell how the run ended.
  if (!e.finalState) return "unknown: the trace ends before the run's final state (it is incomplete)";
  if (facts_.boots.size() > 1) {
    // The last boot's end, and how each boot before it ended.
    std::string before;
    for (size_t i = 0; i + 1 < facts_.boots.size(); i++)
      before += (before.empty() ? "" : ", ") + std::to_string(facts_.boots[i].number) + " (" + Hex(facts_.boots[i].resetValue, 2) + ")";
    const BootFact& last = facts_.boots.back();
    return LastBootOutcome() + " in boot " + std::to_string(last.number) + ", after the platform reset" +
           (facts_.boots.size() > 2 ? "s that ended boots " : " that ended boot ") + before;
  }
  return LastBootOutcome();
}

std::string Renderer::LastBootOutcome() const {
  const RunEnding& e = facts_.ending;
  const size_t notLanded = facts_.SettingsNotLanded();
  if (e.finalState && e.stop.empty() && !e.reset && notLanded)
    return "completed, " + std::to_string(notLanded) + (notLanded == 1 ? " setting" : " settings") + " not landed";
  if (e.stop == "halt") return "halted: the processor stopped in the halt loop with POST code " + Hex(e.post, 2);
  if (e.stop == "error") return "failed: " + e.message;
  if (e.reset)
    return std::string("platform reset requested (") + Hex(e.resetValue, 2) + ")" +
           (e.wentOnPastReset ? "; the run went on past it" : "; the run ends there");
  return "completed";
}

// A field's value of `width` bytes: hex, and a 16-bit one also in decimal ("0x2774 (10100)"),
// a frequency code also as its share of nominal.
std::string NumberText(const std::string& field, uint64_t v, unsigned width) {
  if (width != 2) return Hex(v, int(2 * width));
  return Hex(v, 4) + " (" + std::to_string(v) + (IsClockCodeField(field) ? ", " + ClockCodeShare(v) : "") + ")";
}

void Renderer::Summary() {
  out_ += "\nSummary\n";
  out_ += "  Outcome: " + Outcome();
  if (!header_.expect.empty()) {
    const std::string& actual = facts_.ending.end;
    if (!facts_.ending.finalState) out_ += " (the scenario expects: " + header_.expect + ")";
    else out_ += actual == header_.expect ? " (as the scenario expects)" : " -- NOT what the scenario expects: " + header_.expect;
  }
  out_ += "\n";
  if (!facts_.expectations.empty()) {
    size_t met = 0;
    for (const ExpectationResult& r : facts_.expectations) met += r.met;
    if (met == facts_.expectations.size()) {
      out_ += "  Expectations: all " + std::to_string(met) + " met\n";
    } else {
      out_ += "  Expectations: " + std::to_string(met) + " of " + std::to_string(facts_.expectations.size()) + " met; NOT met:\n";
      for (const ExpectationResult& r : facts_.expectations)
        if (!r.met) out_ += "    " + r.what + ": " + r.found + "\n";
    }
  }
  for (const CallResult& r : facts_.results) out_ += "  " + BootPrefix(r.boot) + r.fn + " returned " + r.status + "\n";
  for (auto it = facts_.calls.rbegin(); it != facts_.calls.rend(); ++it)
    if (!it->status)
      out_ += "  " + BootPrefix(it->boot) + it->fn + " did not return: " +
              (it->boot == facts_.boots.back().number ? "the run stopped inside it\n" : "the platform reset stopped inside it\n");
  out_ += "  SMBus transfers: " + std::to_string(facts_.smbusTransfers) +
          (facts_.failedTransfers ? " (" + std::to_string(facts_.failedTransfers) + " failed)" : "") +
          "; port writes: " + std::to_string(facts_.portWrites) + "\n";
  HardwareTimeAndWarnings();
  Settings();
  if (!facts_.hasStates) {
    out_ += "  (the trace holds no initial and final state to compare)\n";
    return;
  }
  if (facts_.changes.empty()) {
    out_ += "  Nothing changed: no device register, CMOS byte, HOB field or caller record field.\n";
    return;
  }
  if (quiet_) {
    out_ += "  Changed: " + std::to_string(facts_.changes.size()) + " registers, bytes and fields (listed without --quiet)\n";
    return;
  }
  const std::vector<std::pair<std::string, std::string>> rows = ChangeRows();
  out_ += "  Changed (" + std::to_string(rows.size()) + "):\n";
  out_ += RowLines(rows, 4);
}

std::string Renderer::RowLines(const std::vector<std::pair<std::string, std::string>>& rows, size_t indent) const {
  // The names hold keys of the state (a caller record's name is a scenario's).
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& r : rows) shown.emplace_back(sim::Printable(r.first), sim::Printable(r.second));
  size_t width = 0;
  for (const auto& r : shown) width = std::max(width, r.first.size());
  std::string out;
  for (const auto& r : shown) out += std::string(indent, ' ') + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  return out;
}

std::vector<std::pair<std::string, std::string>> Renderer::ChangeRows() {
  const Json* initial = nullptr;
  const Json* final = nullptr;
  for (const Json& e : events_) {
    if (S(e, "ev") == "initial") initial = &e;
    if (S(e, "ev") == "state") final = &e;
  }
  if (!initial || !final) return {};
  return ChangeRows(facts_.changes, *initial, *final);
}

std::vector<std::pair<std::string, std::string>> Renderer::ChangeRows(const std::vector<StateChange>& changes, const Json& from,
                                                                      const Json& to) {
  const Json* initial = &from;
  const Json* final = &to;
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<StateLeafChange> leaves;
  leaves.reserve(changes.size());
  for (const StateChange& c : changes) leaves.push_back({c.path, c.before, c.after});
  for (const StateRow& r : DescribeLeaves(leaves, *initial, *final)) rows.push_back({r.label, ChangeText(r)});
  return rows;
}

// What the traffic would take on a real board, by module and by call, and what a reviewer would
// point at.
void Renderer::HardwareTimeAndWarnings() {
  const RunFacts& facts = facts_;
  auto times = [](const HardwareTime& t) {
    return "bus " + FormatMicroseconds(t.At100kHz()) + " at 100 kHz, " + FormatMicroseconds(t.At400kHz()) + " at 400 kHz; delay port " +
           FormatMicroseconds(t.Delay());
  };
  out_ += "  Real-hardware time (estimated): " + times(facts.time) + "\n";
  if (!quiet_) {
    for (const auto& [module, t] : TimeByModule(facts)) out_ += "    " + module + ": " + times(t) + "\n";
    for (const CallFact& c : facts.calls)
      if (c.whole.smbusBits || c.whole.delayWrites)
        out_ += "      " + std::string(2 * size_t(c.depth), ' ') + BootPrefix(c.boot) + c.fn + ": " + times(c.whole) + "\n";
  }
  if (facts.warnings.empty()) return;
  out_ += "  Warnings (" + std::to_string(facts.warnings.size()) + "):\n";
  for (const Warning& w : facts.warnings) out_ += "    " + w.text + "\n";
}

// What the regulator module meant to give each register, why, and whether it landed.
void Renderer::Settings() {
  if (facts_.settings.empty()) return;
  const size_t notLanded = facts_.SettingsNotLanded();
  const std::string count = std::to_string(facts_.settings.size()) + ", " +
                            (notLanded ? std::to_string(notLanded) + " not landed" : std::string("all landed"));
  if (quiet_) {
    out_ += "  Settings: " + count + " (listed without --quiet)\n";
    return;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const SettingFact& s : facts_.settings) {
    std::string label = s.device + " (" + Hex(s.address, 2) + ")" + (s.page ? " page " + std::to_string(*s.page) : "") + " " + s.reg;
    std::string from = s.field.empty() ? "" : s.field + " " + Hex(s.stored, s.fieldDigits) + ": ";
    std::string row = Hex(s.intended, s.digits) + (s.digits == 4 ? " (" + std::to_string(s.intended) + ")" : "") + " <- " + from + s.rule;
    if (s.notLanded.empty()) row += "; landed";
    else row += "; NOT LANDED: " + s.notLanded + (s.landed ? ", the register holds " + Hex(*s.landed, s.digits) : "");
    rows.push_back({label, row});
  }
  out_ += "  Settings of the regulator module (" + count + "):\n" + RowLines(rows, 4);
}

// The board as the run found it: what a reader needs before the flow makes sense.
void Renderer::BoardBlock(const Json& initial) {
  out_ += "\nBoard before the boot\n";
  if (initial.contains("bootMode")) {
    const uint64_t mode = U(initial, "bootMode");
    out_ += "  boot mode " + Hex(mode, 2) + " " + BootModeLabel(mode) + "; interrupts " + (U(initial, "interrupts") ? "enabled" : "disabled") + "\n";
  }
  auto fieldsLine = [](const Json& fields) {
    std::string line;
    for (auto f = fields.begin(); f != fields.end(); ++f) {
      if (!IsCount(*f) || f->get<uint64_t>() == 0) continue;
      const uint64_t v = f->get<uint64_t>();
      const sim::SetupField* field = sim::FindSetupField(f.key());
      line += (line.empty() ? "" : ", ") + sim::Printable(f.key()) + " " + NumberText(f.key(), v, field ? field->width : (v > 0xFF ? 2 : 1));
    }
    return line.empty() ? std::string("all used fields 0") : line;
  };
  if (initial.contains("setup")) {
    const Json& setup = initial["setup"];
    if (setup.is_string()) out_ += "  \"Setup\": not stored\n";
    else out_ += "  \"Setup\": " + std::to_string(U(setup, "size")) + " bytes; " + fieldsLine(setup["fields"]) + "\n";
  }
  std::string smbus;
  bus_.AddStandardDevices();
  for (const auto& [address, name] : bus_.KnownDevices()) {
    const bool present = initial.contains("devices") && initial["devices"].contains(Hex(address, 2));
    smbus += (smbus.empty() ? "" : ", ") + Hex(address, 2) + " " + name + (present ? "" : " ABSENT");
  }
  out_ += "  SMBus: " + smbus + "\n";
  if (auto it = initial.find("cmos"); it != initial.end() && it->is_array()) {
    std::string bytes;
    for (size_t i = 0; i < it->size(); i++)
      if (IsCount((*it)[i]) && (*it)[i].get<uint64_t>() != 0) bytes += " " + Hex(i, 2) + "=" + Hex((*it)[i].get<uint64_t>(), 2);
    out_ += "  CMOS:" + (bytes.empty() ? std::string(" all bytes 0") : bytes + " (others 0)") + "\n";
    for (const std::string& line : DescribeBoardBytes(initial)) out_ += "    " + line + "\n";
  }
  if (auto it = initial.find("clockStateHobs"); it != initial.end() && it->is_array()) {
    if (it->empty()) out_ += "  CLOCK_STATE_HOB: none in the HOB list long enough for its fields\n";
    for (const Json& h : *it) {
      std::string line;
      for (auto f = h.begin(); f != h.end(); ++f)
        if (f.key() != "offset")
          line += (line.empty() ? "" : ", ") + sim::Printable(f.key()) + " " +
                  (f->is_string() ? sim::Printable(f->get<std::string>()) : IsCount(*f) ? NumberText(f.key(), f->get<uint64_t>(), 2) : f->dump());
      out_ += "  CLOCK_STATE_HOB at list offset " + S(h, "offset") + ": " + line + "\n";
    }
  }
  if (auto it = initial.find("records"); it != initial.end() && it->is_object())
    for (auto r = it->begin(); r != it->end(); ++r) out_ += "  caller record \"" + sim::Printable(r.key()) + "\": " + fieldsLine(r.value()) + "\n";
}

std::string Renderer::Render(bool quiet) {
  // What the run is: from the caller, or else as the trace records it.
  if (header_.description.empty()) header_.description = facts_.description;
  if (header_.expect.empty()) header_.expect = facts_.expect;
  // What the caller names comes from inputs too (a file name, a scenario's description).
  for (std::string* text : {&header_.scenario, &header_.description, &header_.note, &header_.expect}) *text = sim::Printable(*text);
  quiet_ = quiet;
  if (!quiet) out_ += "peisim: " + header_.scenario + (header_.backend.empty() ? "" : " on the " + header_.backend + " backend") + "\n";
  if (!header_.note.empty()) out_ += "note: " + header_.note + "\n";
  if (!quiet) {
    if (!header_.description.empty()) out_ += Wrap(header_.description, 100);
    for (const Json& e : events_)
      if (S(e, "ev") == "initial") {
        bus_.Devices(e);
        BoardBlock(e);
      }
    out_ += "\n";
    Flow();
  }
  Summary();
  return out_;
}

}  // namespace

// The quiet form goes through RenderSummary, so both ways of asking for it give the same text. The
// facts are a local that outlives the temporary Renderer referring to them.
std::string RenderAccount(const AccountHeader& header, const std::vector<nlohmann::ordered_json>& events, bool quiet) {
  const RunFacts facts = CollectRunFacts(events);
  return quiet ? RenderSummary(header, facts) : Renderer(header, events, facts).Render(false);
}

// For a caller that already has the facts. The empty list is static because the Renderer keeps
// only a reference to it.
std::string RenderSummary(const AccountHeader& header, const RunFacts& facts) {
  static const std::vector<Json> kNoEvents;
  return Renderer(header, kNoEvents, facts).Render(true);
}

}  // namespace peisim
