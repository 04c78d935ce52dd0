/*
 * Turns the facts of a run into one JSON object whose keys keep the order in which they are
 * assigned here. The overload that takes raw events reduces them with CollectRunFacts and passes
 * the result to the overload that takes facts, which builds the whole object. The times of the
 * run, its modules and its calls pass through one helper, so they share the same three keys. A
 * fact that is absent shows up as null or as a key left out, depending on the field.
 */
#include "JsonSummary.h"

#include "RunFacts.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

Json Times(const HardwareTime& t) {
  Json j;
  j["smbusUs100kHz"] = t.At100kHz();
  j["smbusUs400kHz"] = t.At400kHz();
  j["delayUs"] = t.Delay();
  return j;
}

}  // namespace

Json JsonSummary(const AccountHeader& header, const std::vector<Json>& events) { return JsonSummary(header, CollectRunFacts(events)); }

Json JsonSummary(const AccountHeader& header, const RunFacts& f) {
  Json j;
  j["scenario"] = header.scenario;
  if (!header.backend.empty()) j["backend"] = header.backend;
  if (f.outcome) {
    j["outcome"] = *f.outcome;
  } else {
    j["outcome"] = nullptr;  // a trace written before runs recorded their outcome
  }
  Json calls = Json::array();
  for (const CallFact& c : f.calls) {
    Json call;
    call["fn"] = c.fn;
    call["module"] = c.module;
    call["depth"] = c.depth;
    call["boot"] = c.boot;
    // Both branches are made Json so that the conditional has one type; a call without a status
    // prints null.
    call["status"] = c.status ? Json(*c.status) : Json(nullptr);
    calls.push_back(call);
  }
  j["calls"] = calls;
  Json boots = Json::array();
  for (const BootFact& b : f.boots) {
    Json boot = {{"boot", b.number}, {"end", b.end}};
    // The loop goes by reference, so comparing addresses singles out the last boot. With two boots
    // that both end in "reset", boot 1 gets a value here and boot 2 does not.
    if (b.end == "reset" && &b != &f.boots.back()) boot["value"] = b.resetValue;
    // Boot 1 has no such key; from boot 2 on it is there, even as an empty array.
    if (b.number > 1) {
      Json carried = Json::array();
      for (const StateChange& c : b.fromFirst) carried.push_back({{"at", c.pointer}, {"before", c.before}, {"after", c.after}});
      boot["fromFirst"] = carried;
    }
    boots.push_back(boot);
  }
  j["boots"] = boots;
  j["totals"] = {{"smbusTransfers", f.smbusTransfers}, {"failedTransfers", f.failedTransfers}, {"portWrites", f.portWrites},
                 {"portReads", f.portReads}, {"mmioAccesses", f.mmioAccesses}};
  Json time = Times(f.time);
  Json modules = Json::array();
  for (const auto& [module, t] : TimeByModule(f)) {
    Json m = Times(t);
    m["module"] = module;
    modules.push_back(m);
  }
  time["modules"] = modules;
  Json perCall = Json::array();
  for (const CallFact& c : f.calls) {
    Json m;
    m["fn"] = c.fn;
    m["depth"] = c.depth;
    m["own"] = Times(c.own);
    m["whole"] = Times(c.whole);
    perCall.push_back(m);
  }
  time["calls"] = perCall;
  j["hardwareTime"] = time;
  Json warnings = Json::array();
  for (const Warning& w : f.warnings) warnings.push_back({{"kind", w.kind}, {"text", w.text}});
  j["warnings"] = warnings;
  Json expectations = Json::array();
  for (const ExpectationResult& r : f.expectations) {
    Json e = {{"what", r.what}, {"met", r.met}};
    if (!r.met) e["found"] = r.found;
    expectations.push_back(e);
  }
  j["expectations"] = expectations;
  Json settings = Json::array();
  for (const SettingFact& s : f.settings) {
    Json row = {{"device", s.device}, {"address", s.address}};
    row["page"] = s.page ? Json(*s.page) : Json(nullptr);
    row["register"] = s.reg;
    row["field"] = s.field.empty() ? Json(nullptr) : Json(s.field);
    // A row without a field prints "field" as null and has no "stored" key at all.
    if (!s.field.empty()) row["stored"] = s.stored;
    row["rule"] = s.rule;
    row["intended"] = s.intended;
    row["landed"] = s.landed ? Json(*s.landed) : Json(nullptr);
    row["notLanded"] = s.notLanded.empty() ? Json(nullptr) : Json(s.notLanded);
    settings.push_back(row);
  }
  j["settings"] = settings;
  j["settingsNotLanded"] = f.SettingsNotLanded();
  j["asExpected"] = f.AsExpected();
  Json changed = Json::array();
  for (const StateChange& c : f.changes) changed.push_back({{"at", c.pointer}, {"before", c.before}, {"after", c.after}});
  // Null means the trace gave no states to compare; an empty array means it did and no change was
  // recorded.
  j["changed"] = f.hasStates ? changed : Json(nullptr);
  return j;
}

}  // namespace peisim
