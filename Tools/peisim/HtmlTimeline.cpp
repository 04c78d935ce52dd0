/*
 * Turns the recorded events of a run into one HTML page with a timeline and a before-and-after
 * table. TimelineData goes through the events in order with a clock, a stack of open calls and the
 * last reset and state seen, and returns JSON; RenderTimelinePage escapes that JSON and sets it
 * between the two halves of a fixed page, whose script draws it. The clock, the stack and the bus
 * decoder carry over from one event to the next, so the events must come in the order of the
 * trace. The JSON's member names are shared with the script: renaming one means changing both
 * sides.
 */
#include "HtmlTimeline.h"

#include <map>

#include "BusDecoder.h"
#include "Platform/Bus/SmbusHost.h"
#include "Platform/Hex.h"
#include "RunFacts.h"
#include "StateRows.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;
using sim::Hex;

// The name is also the key of the lane, so ports with the same text share one: 0x70 and 0x71 fall
// together, while an unlisted port such as 0x0CFC gets a lane of its own.
std::string PortGroup(uint64_t port) {
  if (port >= 0x70 && port <= 0x75) return "CMOS ports 0x70-0x75";
  if (port == 0xEB) return "delay port 0xEB";
  if (port == 0x80) return "POST code port 0x80";
  if (port == 0xCF9) return "reset control 0xCF9";
  if (port == 0x1854) return "clock-change control 0x1854";
  return "port " + Hex(port, 4);
}

// An unknown code gives "?" and not null, since the caller appends the result to a string.
const char* OperationName(uint8_t op) {
  for (const auto& o : sim::smbus::kOperationNames)
    if (o.code == op) return o.name;
  return "?";
}

// The cases are tried in order: a failed transfer ends with its status, a write of the value just
// read says so, and the rest show the value before, where it is known. A write over 0x0900 reads
// "0x0900 -> 0x0A00", followed by the decoder's note.
std::string TransferText(const Transfer& t) {
  std::string s = t.device + (t.read ? " rd " : " wr ") + t.reg + " ";
  if (!t.ok) return s + t.value + " FAILED " + t.status;
  if (t.sameAsRead) return s + t.value + " (as read)";
  return s + (t.before ? *t.before + " -> " : "") + t.value + t.note;
}

// Every leaf of the initial state and of the state at the end of each boot, as the account names
// them: `before`, `after` (the run's end) and, where the run went on past a reset, `ends` (the end
// of each boot); `changed` where any end differs from the initial. CMOS bytes that are 0 in all
// of them are left out (most of the 256 are).
Json Registers(const std::vector<Json>& events) {
  // Points into `events`, as the entries of `ends` do; should the trace hold several initial
  // events, the last one counts.
  const Json* initial = nullptr;
  // One entry per state event in trace order, so index k is the end of boot k + 1 where each boot
  // left a state, and back() is the end of the run.
  std::vector<const Json*> ends;
  for (const Json& e : events) {
    if (S(e, "ev") == "initial") initial = &e;
    if (S(e, "ev") == "state") ends.push_back(&e);
  }
  Json rows = Json::array();
  // With no state on one of the two sides there is nothing to compare, and the page gets an empty
  // table.
  if (!initial || ends.empty()) return rows;
  // Works on a copy without the members that describe the event and not the board; left in, they
  // would turn up as rows of the table.
  auto board = [](const Json& state) {
    Json b = state;
    for (const char* k : {"ev", "scenario"}) b.erase(k);
    return b;
  };
  const Json a = board(*initial);
  // One line of the table. `ends` has a slot for each recorded end, and the two flags gather over
  // all of them: `changed` is set by a single difference, `zeroCmos` starts true and is cleared
  // for good by one leaf that is not a CMOS byte or not 0.
  struct Row {
    std::string what, before;
    std::vector<std::string> ends;
    bool changed = false, zeroCmos = true;
  };
  std::vector<Row> table;
  // From a leaf's path to its row, so that the ends of several boots meet in one row while `table`
  // keeps the order in which the leaves first appeared.
  std::map<std::string, size_t> byPath;
  // The run's end first, for the order its leaves give; then the boots before it.
  for (size_t k = ends.size(); k-- > 0;) {
    // Both lists are read with the same index j below: described[j] has to be the wording of
    // leaves[j].
    const std::vector<StateLeafChange> leaves = StateLeaves(a, board(*ends[k]));
    const std::vector<StateRow> described = DescribeLeaves(leaves, *initial, *ends[k]);
    for (size_t j = 0; j < leaves.size(); j++) {
      const StateLeafChange& c = leaves[j];
      const std::string path = JsonPointer(c.path);
      // emplace does nothing for a path already known. For a new one it stores the index the row
      // is about to get, so the row must be pushed before anything else joins the table.
      auto [it, added] = byPath.emplace(path, table.size());
      if (added) {
        // The slots start as "(none)" and stay so for an end that lacks the leaf. As the loop runs
        // backwards, a leaf first met at the end of boot 2 of 3 keeps "(none)" for boot 3.
        table.push_back({described[j].label, ValueText(described[j], false), std::vector<std::string>(ends.size(), "(none)")});
      }
      // Taken after the push, which may move the rows and would leave an earlier reference
      // dangling.
      Row& row = table[it->second];
      row.ends[k] = ValueText(described[j], true);
      // The comparison is with the initial state and not with the boot before: a value that starts
      // at 5, ends boot 1 at 7 and boot 2 at 5 counts as changed, though it ends as it began.
      row.changed = row.changed || c.before != c.after;
      row.zeroCmos = row.zeroCmos && !c.path.empty() && c.path[0] == "cmos" && c.before == 0 && c.after == 0;
    }
  }
  for (const Row& r : table) {
    if (r.zeroCmos) continue;
    // `after` repeats the last slot for a run with one end. With more ends the whole list goes
    // along, and the page makes a column of each.
    Json row = {{"what", r.what}, {"before", r.before}, {"after", r.ends.back()}, {"changed", r.changed}};
    if (ends.size() > 1) row["ends"] = r.ends;
    rows.push_back(row);
  }
  return rows;
}

// A call module code is inside at a point of the run, with where it began.
struct OpenCall {
  std::string fn;
  // In microseconds on the timeline's clock, the same scale as the items' "t".
  double start;
  // The number of calls that were open around this one: 0 for an outermost call. The page draws
  // the span that many rows down.
  int depth;
};

// What a boot after a reset starts from: the reset that ended the boot before (when, and inside
// which call), what a reset keeps, and what this one set back.
std::string BootStartText(const Json& boot, std::pair<const Json*, double> reset, const std::vector<OpenCall>& inside,
                          const Json* stateBefore, const std::vector<Json>& events) {
  // The boot event holds the state the boot starts from, which is compared below with the state
  // the boot before left. `inside` must still hold the calls that were open at the reset; its last
  // entry is the innermost, and the one named.
  const uint64_t number = U(boot, "boot");
  std::string text = "boot " + std::to_string(number) + " begins: ";
  // Without a recorded reset event the sentence does without the value, the time and the call.
  if (reset.first)
    text += "the platform reset " + Hex(U(*reset.first, "value"), 2) + " (to port 0xCF9) at " + FormatMicroseconds(reset.second) +
            " ended boot " + std::to_string(number - 1) + (inside.empty() ? "" : ", inside " + inside.back().fn);
  else
    text += "after the platform reset that ended boot " + std::to_string(number - 1);
  text += ".\n" + std::string(kWhatAResetKeeps);
  const Json* initial = nullptr;
  for (const Json& e : events)
    if (S(e, "ev") == "initial") initial = &e;
  // With either state missing no difference can be worked out, so the text stops at what a reset
  // keeps.
  if (!stateBefore || !initial) return text;
  Json a = *stateBefore, b = boot;
  // These two members describe the events themselves and would otherwise be reported as changes of
  // the board.
  for (const char* k : {"ev", "boot"}) {
    a.erase(k);
    b.erase(k);
  }
  // Runs from the end of the boot before to the start of this one, so what differs is what changed
  // across the reset, apart from any write the code made in either boot.
  const std::vector<StateLeafChange> back = DiffStates(a, b);
  if (back.empty()) return text + "\nThe board begins as boot " + std::to_string(number - 1) + " ended.";
  text += "\nSet back by the reset (the end of boot " + std::to_string(number - 1) + " -> the start of boot " + std::to_string(number) + "):";
  for (const StateRow& r : DescribeLeaves(back, *initial, b)) text += "\n  " + r.label + "  " + ChangeText(r);
  return text;
}

}  // namespace

// An event takes one of two ways through the loop. The initial state, calls, returns, states and
// kinds not named here update the running data and go on to the next event; the others fill `item`
// and reach the end of the loop, where their duration moves the clock. A new kind that should be
// drawn has to take the second way and set a lane, a label and a detail, which the page reads from
// each item.
Json TimelineData(const AccountHeader& header, const std::vector<Json>& events) {
  BusDecoder bus;
  // Lanes are referred to by index. The page treats index 0 in its own way: it gives that lane the
  // height of the nested calls and draws the spans there, so "module calls" has to be the first
  // one added.
  std::vector<std::string> lanes;
  std::map<std::string, size_t> laneIndex;
  // Returns the index of the lane and adds it at first use. Lanes stand on the page in the order
  // of their first use, so asking for one early fixes its place.
  auto lane = [&](const std::string& name) {
    auto it = laneIndex.find(name);
    if (it != laneIndex.end()) return it->second;
    laneIndex[name] = lanes.size();
    lanes.push_back(name);
    return lanes.size() - 1;
  };
  // The lanes in a stable order: the module calls, the PEI services, the devices, the ports.
  lane("module calls");
  lane("PEI services");
  Json out;
  Json list = Json::array(), spans = Json::array();
  double t = 0;  // microseconds at 100 kHz since the first event
  // Calls entered and not yet returned from, the innermost last.
  std::vector<OpenCall> open;
  Json boots = Json::array();  // where each boot after the first begins
  // The latest reset event and its time, for the text of the boot that follows. The pointer refers
  // into `events`.
  std::pair<const Json*, double> lastReset{nullptr, 0};
  // The latest state event, which at a boot event is the end of the boot before it.
  const Json* lastState = nullptr;
  for (size_t i = 0; i < events.size(); i++) {
    const Json& e = events[i];
    const std::string ev = S(e, "ev");
    Json item;
    // The position in the whole trace, counting the events that are not drawn, so the "#" number
    // on the page leads back to the recorded event.
    item["i"] = i;
    item["kind"] = ev;
    // The start of the event: t moves on at the end of the loop, after the item has taken it.
    item["t"] = t;
    // Stays 0 for events without a time estimate. They share their start with the next event, and
    // the page draws them at its least width of 2 pixels.
    double duration = 0;
    if (ev == "initial") {
      // The decoder learns the devices before the first transfer is decoded. Adding their lanes
      // here puts them ahead of the port lanes, and gives a lane to a device that sees no
      // transfer.
      bus.Devices(e);
      bus.AddStandardDevices();
      for (const auto& [address, name] : bus.KnownDevices()) lane(name + " (" + Hex(address, 2) + ")");
      continue;
    } else if (ev == "call") {
      // The size is read before the push, so an outermost call gets depth 0 and a call made inside
      // it depth 1.
      open.push_back({S(e, "fn"), t, int(open.size())});
      continue;
    } else if (ev == "return") {
      // A return ends the innermost open call, whatever name it carries; one that finds no open
      // call is passed over. The span takes its length from the clock: a call begun at 100 us that
      // returns at 390 us lasts 290 us.
      if (!open.empty()) {
        spans.push_back({{"fn", open.back().fn}, {"t", open.back().start}, {"d", t - open.back().start}, {"depth", open.back().depth},
                         {"status", S(e, "status")}});
        open.pop_back();
      }
      continue;
    } else if (ev == "smbus") {
      const uint8_t address = uint8_t(U(e, "addr")), op = uint8_t(U(e, "op"));
      const Transfer tr = bus.Smbus(e);
      const bool ok = S(e, "status") == "EFI_SUCCESS";
      // A bit takes 10 us at 100 kHz, so 29 bits take 290 us. A failed transfer is timed by
      // SmbusTransferBits(0, 0), whatever its operation and length were.
      duration = 10.0 * double(ok ? SmbusTransferBits(op, size_t(U(e, "len"))) : SmbusTransferBits(0, 0));
      // Built in the same form as the names in the initial branch, so that the transfer joins the
      // lane made there; an address not seen before adds a lane.
      item["lane"] = lane(bus.DeviceName(address) + " (" + Hex(address, 2) + ")");
      item["label"] = std::string(tr.read ? "rd " : "wr ") + tr.reg;
      std::string data;
      // The bytes are written as bare pairs of hex digits: substr(2) cuts the "0x", so 0x09
      // becomes "09". An entry that is not a count shows as "00", which keeps the positions of the
      // others.
      if (auto d = e.find("data"); d != e.end() && d->is_array())
        for (const auto& b : *d) data += (data.empty() ? "" : " ") + Hex(IsCount(b) ? b.get<uint64_t>() : 0, 2).substr(2);
      // The first line is the decoded meaning, the rest the raw transfer. The clock runs at 100
      // kHz; 400 kHz takes a quarter of it, 72.5 us for 290 us.
      item["detail"] = TransferText(tr) + "\n" + OperationName(op) + " to " + Hex(address, 2) + ", command " + Hex(U(e, "cmd"), 2) +
                       ", " + std::to_string(U(e, "len")) + " data bytes: " + data + "\n" + S(e, "status") + "; " +
                       FormatMicroseconds(duration) + " at 100 kHz, " + FormatMicroseconds(duration / 4) + " at 400 kHz";
      // Makes the page draw the transfer with its striped failure style.
      item["failed"] = !ok;
    } else if (ev == "io") {
      const uint64_t port = U(e, "port");
      const PortAccess a = bus.Io(e);
      // A write to the delay port counts as 1 us. Other port accesses take no time on this axis.
      if (a.kind == PortAccess::Kind::Delay) duration = 1.0;
      item["lane"] = lane(PortGroup(port));
      item["label"] = (a.write ? "out " : "in ") + Hex(port, 2);
      // The general wording. The two kinds tested below replace it, since a delay and a CMOS index
      // say more by what they do than by the port's value.
      std::string text = a.what + (a.write ? " write " + (a.before ? *a.before + " -> " : "") : " read ") + a.value + a.via;
      if (a.kind == PortAccess::Kind::Delay) text = "IoDelay: write " + a.value + " to the delay port (about 1 us)";
      if (a.kind == PortAccess::Kind::CmosIndex) text = "CMOS index " + Hex(U(e, "value"), 2) + " written to port " + Hex(port, 2);
      item["detail"] = text;
    } else if (ev == "mmio") {
      const RegisterAccess r = bus.Mmio(e);
      // Each register address has a lane of its own, unlike the ports, which are grouped.
      item["lane"] = lane("register " + Hex(U(e, "addr"), 8));
      item["label"] = r.write ? "write" : "read";
      item["detail"] = r.what + (r.write ? " write " + (r.before ? *r.before + " -> " : "") : " read ") + r.value;
    } else if (ev == "pei") {
      item["lane"] = lane("PEI services");
      item["label"] = S(e, "service");
      std::string g = e.contains("guid") ? " " + GuidLabel(S(e, "guid")) : "";
      item["detail"] = S(e, "service") + g + " -> " + S(e, "status");
    } else if (ev == "halt" || ev == "reset" || ev == "error" || ev == "if") {
      // Kept for the boot event that follows, whose text gives the reset's value and time.
      if (ev == "reset") lastReset = {&e, t};
      item["lane"] = lane("run");
      item["label"] = ev;
      item["detail"] = ev == "halt"    ? "HALT, POST code " + Hex(U(e, "post"), 2)
                       : ev == "reset" ? "platform reset requested (" + Hex(U(e, "value"), 2) + " to port 0xCF9)"
                       : ev == "if"    ? std::string(U(e, "value") ? "interrupts enabled" : "interrupts disabled")
                                       : "error of the run: " + S(e, "message");
    } else if (ev == "boot") {
      const std::string number = std::to_string(U(e, "boot"));
      item["lane"] = lane("run");
      item["label"] = "boot " + number;
      item["detail"] = "boot " + number + " begins after the platform reset: the CMOS, the SMBus devices' "
                       "registers and the variables are as the boot before left them";
      // Has to come before the stack is emptied, because the text names the call the reset stopped
      // inside. The entry gives the page its mark across the lanes, in addition to the item in the
      // "run" lane.
      boots.push_back({{"boot", U(e, "boot")}, {"i", i}, {"t", t}, {"detail", BootStartText(e, lastReset, open, lastState, events)}});
      // The calls the reset stopped inside end here.
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        spans.push_back({{"fn", it->fn}, {"t", it->start}, {"d", t - it->start}, {"depth", it->depth}, {"status", "stopped by the platform reset"}});
      // Emptied so that returns in the new boot are not paired with calls of the old one, and
      // depths start at 0 again.
      open.clear();
    } else if (ev == "action") {
      item["lane"] = lane("run");
      item["label"] = S(e, "what");
      item["detail"] = "the scenario: " + S(e, "what") + (e.contains("detail") ? " " + S(e, "detail") : "");
    } else {
      // Remembered for the next boot event, which shows what the reset set back from here.
      if (ev == "state") lastState = &e;
      continue;  // the states and the outcome are the page's tables
    }
    item["d"] = duration;
    // Events are laid end to end: a transfer of 290 us that starts at 100 us puts the next event
    // at 390 us. The spans get their lengths from the same clock, so they cover the events
    // recorded inside them.
    t += duration;
    list.push_back(item);
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    spans.push_back({{"fn", it->fn}, {"t", it->start}, {"d", t - it->start}, {"depth", it->depth}, {"status", "did not return"}});
  // Gathered in a pass of its own over the trace, for the totals, warnings and outcome that the
  // page prints in its summary.
  const RunFacts facts = CollectRunFacts(events);
  out["title"] = header.scenario;
  out["description"] = header.description;
  out["lanes"] = lanes;
  out["events"] = list;
  out["spans"] = spans;
  // The length of the axis. The page divides the width it draws on by this, and falls back to a
  // scale of 1 where it is 0.
  out["totalUs"] = t;
  out["time"] = {{"smbusUs100kHz", facts.time.At100kHz()}, {"smbusUs400kHz", facts.time.At400kHz()}, {"delayUs", facts.time.Delay()}};
  // Holds the boots after the first and is empty for a run of one boot; the page then leaves out
  // the strip of boots, their marks and their entry in the legend. It adds boot 1 itself, at time
  // 0.
  out["boots"] = boots;
  // One text for each boot, the first included, so its length is the number of boots. The page
  // sets a column in the table for each when there is more than one, with the text as the column's
  // hint.
  Json bootEnds = Json::array();
  for (const BootFact& b : facts.boots)
    bootEnds.push_back(b.end == "reset" ? "the platform reset " + Hex(b.resetValue, 2) + " ended it" : "the run's end (" + b.end + ")");
  out["bootEnds"] = bootEnds;
  out["registers"] = Registers(events);
  Json warnings = Json::array();
  for (const auto& w : facts.warnings) warnings.push_back(w.text);
  out["warnings"] = warnings;
  // Null where the trace records no outcome, which the page words as "not recorded".
  out["outcome"] = facts.outcome ? *facts.outcome : Json(nullptr);
  return out;
}

// The script reads the JSON back from its own element and puts names and details on the page
// through textContent and title, so they are shown as text and not parsed as markup. draw(zoom)
// removes all it drew before and starts anew, which also drops the selection. A time t lies at 150
// + t * scale, with scale = (width - 160) / totalUs: on a width of 1160 pixels with 1000 us in
// all, scale is 1 and an event at 400 us stands at 550.
std::string RenderTimelinePage(const AccountHeader& header, const std::vector<Json>& events) {
  const std::string json = TimelineData(header, events).dump();
  // Inside a script element the data holds no '<', '>' or '&' at all (they can only stand in its
  // strings, as JSON escapes): no "</script", "<!--" or "<script" reaches the parser's script-data
  // states, whatever a description or a name holds.
  std::string data;
  // A lower bound, enough when nothing has to be escaped; an escaped character takes six in place
  // of one.
  data.reserve(json.size());
  for (char c : json) data += c == '<' ? "\\u003C" : c == '>' ? "\\u003E" : c == '&' ? "\\u0026" : std::string(1, c);
  // A raw string with the delimiter `page`, so that the quotes and backslashes of the markup and
  // script stand as they are; the delimiter's closing sequence must not occur in the text. The
  // content policy lets in inline style and script and nothing loaded from elsewhere, so the page
  // has to carry all it needs. At the end of each drawing the script counts cut labels,
  // overlapping labels and boot marks outside the timeline, and leaves the counts in the body's
  // data attributes, as it does once with the number of events drawn.
  return R"page(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>peisim timeline</title>
<style>
body { font: 13px/1.4 sans-serif; margin: 16px; color: #222; }
h1 { font-size: 18px; margin: 0 0 4px; }
#summary { margin: 8px 0; }
#legend { margin: 6px 0; font-size: 12px; }
#legend span.key { display: inline-block; margin-right: 14px; white-space: nowrap; }
#legend .sw { display: inline-block; width: 18px; height: 12px; vertical-align: middle; margin-right: 4px; border-radius: 2px; position: static; }
#scroller { overflow-x: auto; overflow-y: hidden; border: 1px solid #ccc; }
#timeline { position: relative; }
.lane { position: absolute; left: 0; right: 0; border-top: 1px solid #eee; }
.lanename { position: sticky; left: 0; z-index: 2; background: rgba(255,255,255,.85); padding: 0 4px; font-size: 11px; color: #555; display: inline-block; }
.ev { position: absolute; height: 14px; min-width: 2px; background: #4a7fb5; border-radius: 2px; cursor: pointer; overflow: hidden; font-size: 9px; color: #fff; white-space: nowrap; }
.ev.io { background: #8a8a8a; } .ev.pei { background: #7a5fa8; } .ev.mmio { background: #b5794a; } .ev.run { background: #2e8b6e; }
.ev.failed { background: repeating-linear-gradient(45deg, #d22 0 3px, #fff 3px 5px); border: 1px solid #900; box-sizing: border-box; }
.ev.sel { outline: 2px solid #f90; }
.span { position: absolute; height: 14px; background: #cfe3cf; border: 1px solid #7a7; box-sizing: border-box; font-size: 10px; line-height: 12px; overflow: hidden; white-space: nowrap; padding-left: 2px; }
.calllabel { position: absolute; height: 13px; font-size: 10px; line-height: 13px; white-space: nowrap; border-left: 1px solid #7a7; padding-left: 2px; color: #354; }
#detail { white-space: pre-wrap; font-family: monospace; background: #f7f7f7; border: 1px solid #ddd; padding: 6px; min-height: 3em; margin: 8px 0; }
table { border-collapse: collapse; } td, th { border: 1px solid #ddd; padding: 2px 6px; font-family: monospace; font-size: 12px; text-align: left; }
tr.changed td { background: #fff1b8; } tr.changed td.mark { font-weight: bold; }
#registers.only-changed tr.same { display: none; }
td.step { font-weight: bold; }
.bootband { position: absolute; background: rgba(204,85,0,.05); }
.bootmark { position: absolute; width: 0; border-left: 2px solid #c50; z-index: 1; }
.bootlabel { position: absolute; height: 13px; font-size: 10px; line-height: 13px; white-space: nowrap; padding: 0 3px; background: #c50; color: #fff; border-radius: 2px; cursor: pointer; z-index: 1; }
.bootlabel.sel { outline: 2px solid #f90; }
#legend .sw.bootmark { width: 0; border-left: 2px solid #c50; border-radius: 0; margin: 0 8px 0 6px; }
</style></head>
<body>
<h1 id="title"></h1>
<div id="description"></div>
<div id="summary"></div>
<div id="legend"></div>
<div>Zoom <input id="zoom" type="range" min="1" max="40" value="1"> (drag the page sideways when zoomed in)</div>
<div id="scroller"><div id="timeline"></div></div>
<div id="detail">Hover over or click an access or a call for its detail.</div>
<h2 id="registers-heading">Registers, bytes and fields: before and after</h2>
<div><span id="registers-count"></span> <label><input id="only-changed" type="checkbox"> only the changed ones</label></div>
<table id="registers"><thead><tr><th>What</th><th>Before</th><th>After</th><th></th></tr></thead><tbody></tbody></table>
<script id="run-data" type="application/json">)page" +
         data + R"page(</script>
<script>
(function () {
  var run = JSON.parse(document.getElementById('run-data').textContent);
  function text(id, s) { document.getElementById(id).textContent = s; }
  function us(v) { return v >= 1000 ? (v / 1000).toFixed(3) + ' ms' : v.toFixed(1) + ' us'; }
  text('title', 'peisim timeline: ' + run.title);
  text('description', run.description || '');
  var o = run.outcome;
  text('summary', 'Outcome: ' + (o ? o.end + (o.expect ? (o.met ? ' (as the scenario expects)' : ' (the scenario expects ' + o.expect + ')') : '') : 'not recorded') +
       '. Estimated real-hardware time: SMBus ' + us(run.time.smbusUs100kHz) + ' at 100 kHz (' + us(run.time.smbusUs400kHz) +
       ' at 400 kHz), delay port ' + us(run.time.delayUs) + '. The axis is the time at 100 kHz.' +
       (run.boots.length ? ' The run went through ' + run.bootEnds.length + ' boots: each after the first begins at a platform reset (the marks across the lanes).' : '') +
       (run.warnings.length ? ' Warnings: ' + run.warnings.join('; ') : ''));
  // What each colour means: the classes are the drawn ones.
  var legend = document.getElementById('legend');
  [['span', 'a call into module code (nested calls below it)'], ['ev smbus', 'SMBus transfer'], ['ev io', 'port access'],
   ['ev pei', 'PEI service call'], ['ev mmio', 'memory-mapped register access'],
   ['ev run', 'step of the run: the scenario\'s actions, the interrupt flag, a reset or halt'],
   ['ev smbus failed', 'failed transfer (the status on hover)']].concat(run.boots.length ?
   [['bootmark', 'a boot begins after a platform reset (on hover: the reset it starts from)']] : []).forEach(function (k) {
    var key = document.createElement('span');
    key.className = 'key';
    var sw = document.createElement('span');
    sw.className = 'sw ' + k[0];
    key.appendChild(sw);
    key.appendChild(document.createTextNode(k[1]));
    key.dataset.kind = k[0];
    legend.appendChild(key);
  });
  var measure = document.createElement('canvas').getContext('2d');
  function textWidth(s, px) { measure.font = px + 'px sans-serif'; return measure.measureText(s).width; }
  var laneHeight = 20, spanRows = 0;
  run.spans.forEach(function (s) { spanRows = Math.max(spanRows, s.depth + 1); });
  var tl = document.getElementById('timeline');
  var detail = document.getElementById('detail');
  var selected = null;
  function show(s) { if (!selected) detail.textContent = s; }
  function draw(zoom) {
  while (tl.firstChild) tl.removeChild(tl.firstChild);
  selected = null;
  var width = Math.max(800, (document.getElementById('scroller').clientWidth || 1200) - 2) * zoom;
  var scale = run.totalUs > 0 ? (width - 160) / run.totalUs : 1;
  function x(t) { return 150 + t * scale; }
  // A call's name is written inside its span where it fits whole, else on the first label row
  // below the spans where it overlaps no other name.
  var rowEnds = [], placed = [];
  run.spans.forEach(function (s) {
    var w = textWidth(s.fn, 10) + 6;
    if (w <= s.d * scale) { placed.push(null); return; }
    var left = Math.min(x(s.t), width - w - 4), row = 0;  // near the right end, the name ends there
    while (row < rowEnds.length && rowEnds[row] > left) row++;
    rowEnds[row] = left + w + 4;
    placed.push({row: row, left: left});
  });
  var callsHeight = Math.max(1, spanRows) * 16 + rowEnds.length * 14 + 6;
  tl.style.width = width + 'px';
  var tops = [], top = 0;
  // Where the run went on past resets: a strip above the lanes names each boot where it begins,
  // a line across every lane marks the start of each boot after the first, and every other boot
  // is tinted.
  var boots = [], bootRows = [];
  if (run.boots.length) {
    boots.push({boot: 1, t: 0, detail: 'boot 1: the first boot, from the board the scenario gives'});
    run.boots.forEach(function (b) { boots.push(b); });
    boots.forEach(function (b) {
      var w = textWidth('boot ' + b.boot, 10) + 8;
      var left = x(b.t) + 3;
      if (left + w > width - 4) left = x(b.t) - w - 3;  // near the right end, the label ends at its line
      var row = 0;
      while (bootRows[row] && bootRows[row].some(function (r) { return left < r[1] + 4 && r[0] < left + w + 4; })) row++;
      (bootRows[row] = bootRows[row] || []).push([left, left + w]);
      b.place = {left: left, row: row};
    });
    var strip = document.createElement('div');
    strip.className = 'lane';
    strip.style.top = '0px';
    strip.style.height = (bootRows.length * 16 + 4) + 'px';
    strip.dataset.lane = 'boots';
    var name = document.createElement('span');
    name.className = 'lanename';
    name.textContent = 'boots';
    strip.appendChild(name);
    tl.appendChild(strip);
    top = bootRows.length * 16 + 4;
  }
  run.lanes.forEach(function (name, k) {
    tops.push(top);
    var lane = document.createElement('div');
    lane.className = 'lane';
    lane.style.top = top + 'px';
    lane.style.height = (k === 0 ? callsHeight : laneHeight) + 'px';
    lane.dataset.lane = name;
    var label = document.createElement('span');
    label.className = 'lanename';
    label.textContent = name;
    lane.appendChild(label);
    tl.appendChild(lane);
    top += k === 0 ? callsHeight : laneHeight;
  });
  tl.style.height = top + 'px';
  function select(d, s) {
    if (selected) selected.classList.remove('sel');
    selected = d;
    d.classList.add('sel');
    detail.textContent = s;
  }
  boots.forEach(function (b, k) {
    var end = k + 1 < boots.length ? x(boots[k + 1].t) : x(run.totalUs);
    if (b.boot % 2 === 0) {
      var band = document.createElement('div');
      band.className = 'bootband';
      band.style.left = x(b.t) + 'px';
      band.style.width = Math.max(0, end - x(b.t)) + 'px';
      band.style.top = '0px';
      band.style.height = top + 'px';
      tl.appendChild(band);
    }
    if (b.boot > 1) {
      var line = document.createElement('div');
      line.className = 'bootmark';
      line.style.left = x(b.t) + 'px';
      line.style.top = '0px';
      line.style.height = top + 'px';
      line.dataset.boot = b.boot;
      line.dataset.i = b.i;
      line.title = b.detail;
      line.addEventListener('mouseenter', function () { show(b.detail); });
      tl.appendChild(line);
    }
    var label = document.createElement('div');
    label.className = 'bootlabel';
    label.textContent = 'boot ' + b.boot;
    label.style.left = b.place.left + 'px';
    label.style.top = (2 + b.place.row * 16) + 'px';
    label.dataset.boot = b.boot;
    label.title = b.detail;
    label.addEventListener('mouseenter', function () { show(b.detail); });
    label.addEventListener('click', function () { select(label, b.detail); });
    tl.appendChild(label);
  });
  run.spans.forEach(function (s, k) {
    var d = document.createElement('div');
    d.className = 'span';
    d.style.left = x(s.t) + 'px';
    d.style.width = Math.max(2, s.d * scale) + 'px';
    d.style.top = (tops[0] + 3 + s.depth * 16) + 'px';
    var about = s.fn + ': ' + s.status + ', ' + us(s.d) + ' at 100 kHz';
    d.title = about;
    d.dataset.fn = s.fn;
    d.addEventListener('mouseenter', function () { show(about); });
    tl.appendChild(d);
    if (!placed[k]) {
      d.textContent = s.fn;
      return;
    }
    var l = document.createElement('div');
    l.className = 'calllabel';
    l.textContent = s.fn;
    l.title = about;
    l.dataset.fn = s.fn;
    l.style.left = placed[k].left + 'px';
    l.style.top = (tops[0] + 3 + Math.max(1, spanRows) * 16 + placed[k].row * 14) + 'px';
    l.addEventListener('mouseenter', function () { show(about); });
    tl.appendChild(l);
  });
  run.events.forEach(function (e) {
    var d = document.createElement('div');
    d.className = 'ev ' + (e.kind === 'halt' || e.kind === 'reset' || e.kind === 'error' || e.kind === 'if' || e.kind === 'action' || e.kind === 'boot' ? 'run' : e.kind) +
                  (e.failed ? ' failed' : '');
    d.style.left = x(e.t) + 'px';
    d.style.width = Math.max(2, e.d * scale) + 'px';
    d.style.top = (tops[e.lane] + 3) + 'px';
    d.dataset.i = e.i;
    d.dataset.kind = e.kind;
    d.title = e.detail;
    // A label only where it fits whole; every access has its detail on hover.
    if (textWidth(e.label, 9) + 4 <= e.d * scale) d.textContent = e.label;
    d.addEventListener('click', function () { select(d, '#' + e.i + ' at ' + us(e.t) + '\n' + e.detail); });
    d.addEventListener('mouseenter', function () { show('#' + e.i + ' at ' + us(e.t) + '\n' + e.detail); });
    tl.appendChild(d);
  });
  // What the browser drew, for the page's test: text cut short by its box, names that overlap,
  // boot marks and labels outside the timeline.
  var cut = 0, overlaps = 0, boxes = [], outside = 0, area = tl.getBoundingClientRect();
  tl.querySelectorAll('.span, .ev, .calllabel, .bootlabel').forEach(function (d) { if (d.textContent && d.scrollWidth > d.clientWidth + 1) cut++; });
  tl.querySelectorAll('.bootmark, .bootlabel').forEach(function (d) {
    var r = d.getBoundingClientRect();
    if (r.left < area.left || r.right > area.right || r.top < area.top || r.bottom > area.bottom) outside++;
  });
  document.body.dataset.bootMarksOutside = outside;
  tl.querySelectorAll('.calllabel, .bootlabel').forEach(function (d) {
    var r = d.getBoundingClientRect();
    boxes.forEach(function (b) { if (r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom) overlaps++; });
    boxes.push(r);
  });
  document.body.dataset.cutLabels = cut;
  document.body.dataset.overlappingLabels = overlaps;
  }
  var table = document.getElementById('registers'), body = table.querySelector('tbody'), changed = 0;
  // A run of several boots: a column for the end of each boot, the values that differ from the
  // column before them in bold.
  var several = run.bootEnds.length > 1;
  if (several) {
    text('registers-heading', 'Registers, bytes and fields: before the run and at the end of each boot');
    var head = table.querySelector('thead tr');
    while (head.firstChild) head.removeChild(head.firstChild);
    ['What', 'Before'].concat(run.bootEnds.map(function (e, k) { return 'After boot ' + (k + 1); })).concat(['']).forEach(function (h, k) {
      var th = document.createElement('th');
      th.textContent = h;
      if (k >= 2 && k < run.bootEnds.length + 2) th.title = 'the board at the end of boot ' + (k - 1) + ': ' + run.bootEnds[k - 2];
      head.appendChild(th);
    });
  }
  run.registers.forEach(function (r) {
    var tr = document.createElement('tr');
    tr.className = r.changed ? 'changed' : 'same';
    changed += r.changed ? 1 : 0;
    var values = several ? r.ends : [r.after];
    [r.what, r.before].concat(values).concat([r.changed ? 'changed' : '']).forEach(function (cell, k) {
      var td = document.createElement('td');
      td.textContent = cell;
      if (k === values.length + 2) td.className = 'mark';
      else if (several && k >= 2 && cell !== (k === 2 ? r.before : values[k - 3])) td.className = 'step';
      tr.appendChild(td);
    });
    body.appendChild(tr);
  });
  text('registers-count', run.registers.length + ' in all, ' + changed + (several ? ' changed at the end of a boot' : ' changed') + ' (marked);');
  document.getElementById('only-changed').addEventListener('change', function (ev) { table.classList.toggle('only-changed', ev.target.checked); });
  // Drawn after the table, so that the width it takes is the one the whole page leaves it.
  draw(1);
  document.getElementById('zoom').addEventListener('input', function (ev) { draw(Number(ev.target.value)); });
  document.body.dataset.drawn = run.events.length;
})();
</script>
</body></html>
)page";
}

}  // namespace peisim
