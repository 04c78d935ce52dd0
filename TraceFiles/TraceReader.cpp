/*
 * Turns the text of a trace into parsed events, stopping at the first line that breaks a rule.
 * Each line is parsed, checked alone against the contract, then checked for its place in the run
 * through running state: the final-state flag, the outcome flag, the boot count and the call
 * depth. Events read before a fault stay in the result, so only an empty error tells a caller that
 * the text passed.
 */
#include "TraceFiles/TraceReader.h"

#include "Platform/JsonText.h"
#include "Platform/PrintableText.h"
#include "TraceFiles/TraceContract.h"

namespace peisim {

namespace {

TraceRead ReadLines(const std::string& text, const std::string& name, size_t maxEvents) {
  TraceRead r;
  int calls = 0;
  bool outcome = false;  // the outcome event has been read
  uint64_t boots = 1;    // the boots begun
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    r.lines++;
    const std::string at = name + ":" + std::to_string(r.lines) + ": ";
    // Blank lines are skipped but already counted, so reported line numbers match the file.
    if (line.empty()) continue;
    if (r.events.size() == maxEvents) {
      r.error = at + "more than " + std::to_string(maxEvents) + " events, more than any run traces";
      return r;
    }
    nlohmann::ordered_json e;
    sim::JsonTextError syntax;
    if (!sim::ParseJsonText(line, kMaxEventDepth, e, syntax)) {
      switch (syntax.kind) {
        case sim::JsonTextError::Kind::DuplicateKey: r.error = at + "the key \"" + syntax.what + "\" is given twice"; break;
        case sim::JsonTextError::Kind::TooDeep:
          r.error = at + "values nest deeper than " + std::to_string(kMaxEventDepth) + " levels; no trace event nests that deep";
          break;
        default: r.error = at + "expected one trace event, a JSON object with \"ev\" (" + syntax.what + ")"; break;
      }
      return r;
    }
    if (std::string fault = CheckTraceEvent(e); !fault.empty()) {
      r.error = at + fault;
      return r;
    }
    // Must come after the contract check: get throws when "ev" is missing or not a string.
    const std::string ev = e["ev"].get<std::string>();
    if (r.events.empty() && ev != "initial") {
      r.error = at + "expected the \"initial\" event first, found a \"" + ev + "\" event";
      return r;
    }
    if (!r.events.empty() && ev == "initial") {
      r.error = at + "a second \"initial\" event; a trace records one run";
      return r;
    }
    if (r.complete && !MayFollowFinalState(ev)) {
      r.error = at + "a \"" + ev + "\" event after the final \"state\" event";
      return r;
    }
    if (!r.complete && MayFollowFinalState(ev)) {
      r.error = at + "a \"" + ev + "\" event before the final \"state\" event" +
                (ev == "boot" ? " of the boot before it" : "");
      return r;
    }
    // An outcome leaves r.complete set, so a second outcome or a later boot would pass both checks
    // above.
    if (outcome) {
      r.error = at + "a " + (ev == "outcome" ? "second \"outcome\" event" : "\"" + ev + "\" event after the \"outcome\" event");
      return r;
    }
    if (ev == "boot") {
      // A reset the run went on past: the next boot, numbered in order. The calls the reset
      // stopped inside never return.
      if (e["boot"].get<uint64_t>() != boots + 1) {
        r.error = at + "at /boot: expected boot " + std::to_string(boots + 1) + " next, found " + e["boot"].dump();
        return r;
      }
      boots++;
      // The new boot needs its own state event before another boot or the outcome is accepted.
      r.complete = false;
      calls = 0;
    }
    if (ev == "outcome") outcome = true;
    if (ev == "state") r.complete = true;
    // Counts open calls, not all calls: call, return, call gives depth 1.
    if (ev == "call" && ++calls > kMaxCallDepth) {
      r.error = at + "calls nest deeper than " + std::to_string(kMaxCallDepth) + " levels; no run nests them that deep";
      return r;
    }
    if (ev == "return") {
      if (calls == 0) {
        r.error = at + "a \"return\" event without a call to return from";
        return r;
      }
      calls--;
    }
    r.events.push_back(std::move(e));
  }
  // A text that stops before the final state is no error; it leaves complete false.
  if (r.events.empty()) r.error = name + ": the file holds no trace events";
  return r;
}

}  // namespace

TraceRead ReadTrace(const std::string& text, const std::string& name, size_t maxEvents) {
  TraceRead r = ReadLines(text, name, maxEvents);
  // Messages quote keys and values from the file, so every return path of ReadLines is covered
  // here.
  r.error = sim::Printable(r.error);  // one line, whatever the file holds
  return r;
}

}  // namespace peisim
