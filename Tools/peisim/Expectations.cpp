/*
 * Judges the checks of a scenario against the facts of a run and words the outcome. The
 * constructor copies the checks and works out the hex width of their registers. Written is then
 * fed the run's register writes and keeps, in checks_, the first one that breaks a check's limits,
 * so the writes have to be fed before Finish is called. Finish looks up the final values, calls,
 * boots and settings, and returns one result per check, in the order of the checks.
 */
#include "Expectations.h"

#include <algorithm>

#include "BusDecoder.h"
#include "Platform/Hex.h"
#include "Platform/Scenario/DeviceModels.h"
#include "RunFacts.h"
#include "Settings.h"

namespace peisim {

namespace {

using sim::Hex;

// A value of the state: a number, or "0x" and hex digits.
std::optional<uint64_t> ValueOf(const Json* v) {
  // A lookup that found nothing arrives here as null, so an absent member becomes nullopt and not
  // the value 0.
  if (!v) return std::nullopt;
  if (IsCount(*v)) return v->get<uint64_t>();
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    // At least one character must follow the prefix, so "0x" alone is no value; "0x0900" gives
    // 2304.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return std::strtoull(s.c_str() + 2, nullptr, 16);
  }
  return std::nullopt;
}

// Null in gives null out, so calls can be nested without a test at each level. The pointer refers
// into j and must not outlive it.
const Json* Member(const Json* j, const std::string& key) {
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}

// An index at or past the end of the array gives null, which Finish reports as an absent value.
const Json* Element(const Json* j, uint64_t i) {
  if (!j || !j->is_array() || i >= j->size()) return nullptr;
  return &(*j)[size_t(i)];
}

// The value picks a width of 2, 4, 8 or 16 digits and `digits` can only raise it: 0x90 with digits
// 4 takes four digits, 0x12345 with digits 4 takes eight.
std::string Shown(uint64_t v, int digits = 0) {
  return Hex(v, std::max(digits, v > 0xFFFFFFFFull ? 16 : v > 0xFFFF ? 8 : v > 0xFF ? 4 : 2));
}

// The hex digits of a register's values: by its size in the device model.
int RegisterDigits(const Json& spec, const Json& initial) {
  // A result of 0 means the device, its model or the register was not found; Shown then goes by
  // the value alone.
  if (spec.contains("ext")) return 8;
  const Json* device = nullptr;
  // contains comes before [] because reading a missing key of a const JSON object is undefined.
  if (auto d = initial.find("devices"); d != initial.end() && d->is_object() && d->contains(S(spec, "device"))) device = &(*d)[S(spec, "device")];
  const std::shared_ptr<sim::SmbusDevice> model = device ? sim::MakeDeviceModel(S(*device, "kind")) : nullptr;
  if (!model) return 0;
  for (const sim::DeviceRegister& r : model->Registers()) {
    // An entry that stands for several registers loses the digits and dots at the end of its name
    // before the comparison: "REG0..7" would become "REG".
    const std::string name = r.count > 1 ? r.name.substr(0, r.name.find_last_not_of("0123456789.") + 1) : r.name;
    // Two hex digits a byte over the whole group: size 1 and count 8 give 16 digits.
    if (name == S(spec, "register")) return int(2 * r.size * r.count);
  }
  return 0;
}

// A register's value, with its engineering units where the scenario declares its data format:
// "0x0900 (4.5 V)".
std::string RegisterValue(const Json& c, uint64_t v, int digits, const EngineeringUnits& units) {
  const std::string text = Shown(v, digits);
  // A masked value is only part of the word, so it gets no units. CMOS values come through here as
  // well and leave as plain hex.
  if (S(c, "check") != "register" || c.contains("ext") || c.contains("mask")) return text;
  const std::string u = units.Text(uint8_t(std::strtoul(S(c, "device").c_str(), nullptr, 16)), S(c, "register"), v);
  return u.empty() ? text : text + " (" + u + ")";
}

// "= 0x0100", "at most 0x0900", "from 0x0100 to 0x0900", "& 0x08 = 0x08".
std::string ValueText(const Json& c, bool decimal, int digits, const EngineeringUnits& units) {
  // Finish asks for decimal for HOB fields; width and units then play no part.
  auto n = [&](const char* key) {
    const uint64_t v = U(c, key);
    return decimal ? std::to_string(v) : RegisterValue(c, v, digits, units);
  };
  std::string text = c.contains("mask") ? "& " + Shown(U(c, "mask"), digits) + " " : "";
  if (c.contains("equals")) text += "= " + n("equals");
  const bool min = c.contains("min"), max = c.contains("max");
  // A range can follow an equals: in decimal, equals 5, min 1 and max 9 give "= 5, from 1 to 9".
  if (min || max) text += std::string(c.contains("equals") ? ", " : "") +
                          (min && max ? "from " + n("min") + " to " + n("max") : min ? "at least " + n("min") : "at most " + n("max"));
  return text;
}

// The mask comes before the comparisons: 0x1F with mask 0x0F is compared as 0x0F. Both bounds are
// inclusive.
bool Meets(const Json& c, uint64_t value) {
  if (c.contains("mask")) value &= U(c, "mask");
  if (c.contains("equals") && value != U(c, "equals")) return false;
  if (c.contains("min") && value < U(c, "min")) return false;
  if (c.contains("max") && value > U(c, "max")) return false;
  return true;
}

// Leaves equals out: a register may pass through other values on its way to the expected one.
bool WithinLimits(const Json& c, uint64_t value) {
  return !(c.contains("min") && value < U(c, "min")) && !(c.contains("max") && value > U(c, "max"));
}

std::string RegisterName(const Json& c) {
  const uint8_t address = uint8_t(std::strtoul(S(c, "device").c_str(), nullptr, 16));
  std::string name = sim::DeviceName(address) + " (" + S(c, "device") + ")";
  if (c.contains("page")) name += " page " + std::to_string(U(c, "page"));
  return name + (c.contains("ext") ? " ext " + S(c, "ext") : " " + S(c, "register"));
}

}  // namespace

ExpectationJudge::ExpectationJudge(const Json& checks, const Json& initial) : units_(initial) {
  if (!checks.is_array()) return;
  // Entries that are not objects are dropped, so results follow the object entries and not the
  // array's indexes.
  for (const Json& c : checks)
    if (c.is_object()) checks_.push_back({c, S(c, "check") == "register" ? RegisterDigits(c, initial) : 2, {}, 0, {}});
}

void ExpectationJudge::Written(uint8_t address, const std::string& reg, std::optional<unsigned> page, uint64_t value,
                               const std::string& fn) {
  for (Check& c : checks_) {
    const Json& s = c.spec;
    // The device is compared as text, so the check has to spell the address as Hex does with two
    // digits.
    if (S(s, "check") != "register" || s.contains("ext") || S(s, "register") != reg || S(s, "device") != Hex(address, 2)) continue;
    // A check with a page takes writes to that page alone; one without takes writes that carry no
    // page.
    if (s.contains("page") != page.has_value() || (page && U(s, "page") != *page)) continue;
    // With a max of 0x0900, writes of 0x0A00 and then 0x0B00 leave 0x0A00 on record.
    if (c.firstViolation.empty() && !WithinLimits(s, value)) {
      c.firstViolation = RegisterValue(s, value, c.digits, units_) + " written" + (fn.empty() ? "" : " by " + fn);
      c.violatingValue = value;
      c.violatingFn = fn;
    }
  }
}

std::vector<ExpectationResult> ExpectationJudge::Finish(const Json* state, const std::vector<CallFact>& calls, size_t boots,
                                                        const std::vector<SettingFact>& settings) const {
  std::vector<ExpectationResult> out;
  for (const Check& c : checks_) {
    const Json& s = c.spec;
    const std::string kind = S(s, "check");
    ExpectationResult r;
    if (kind == "register" || kind == "cmos" || kind == "hob") {
      std::optional<uint64_t> value;
      std::string where;
      if (kind == "register") {
        where = RegisterName(s);
        r.limit = s.contains("min") || s.contains("max");
        const Json* device = Member(Member(state, "devices"), S(s, "device"));
        // ext is tested first, then page; a register with neither lies directly in the device's
        // object.
        if (s.contains("ext")) value = ValueOf(Member(Member(device, "ext"), S(s, "ext")));
        else if (s.contains("page")) value = ValueOf(Member(Element(Member(device, "pages"), U(s, "page")), S(s, "register")));
        else value = ValueOf(Member(device, S(s, "register")));
      } else if (kind == "cmos") {
        where = "CMOS " + S(s, "byte");
        value = ValueOf(Element(Member(state, "cmos"), std::strtoull(S(s, "byte").c_str(), nullptr, 16)));
      } else {
        where = "CLOCK_STATE_HOB " + S(s, "field");
        value = ValueOf(Member(Element(Member(state, "clockStateHobs"), 0), S(s, "field")));
      }
      r.what = where + " " + ValueText(s, kind == "hob", c.digits, units_);
      const std::string shown = value ? (kind == "hob" ? std::to_string(*value) : RegisterValue(s, *value, c.digits, units_)) : "";
      // The order of the cases decides the verdict: a recorded violation comes before the final
      // value, so a register that was written 0x0A00 and ends at 0x0800 under a max of 0x0900 is
      // still not met.
      if (!state) r.found = "the trace holds no final state";
      else if (!value) r.found = kind == "hob" ? "no clock-state HOB" : "absent";
      else if (!c.firstViolation.empty())
        r.found = c.firstViolation + (Meets(s, *value) ? "; it ends within the limit, " + shown : *value == c.violatingValue ? "" : "; it ends " + shown);
      else if (!Meets(s, *value)) r.found = shown;
      else r.met = true;
      // Without a final value there is no claim, even for a limit that is not met.
      if (r.limit && !r.met && value) {
        r.claim = {{"address", std::strtoull(S(s, "device").c_str(), nullptr, 16)}};
        if (s.contains("page")) r.claim["page"] = U(s, "page");
        if (s.contains("ext")) r.claim["ext"] = S(s, "ext");
        else r.claim["register"] = S(s, "register");
        for (const char* k : {"min", "max"})
          if (s.contains(k)) r.claim[k] = U(s, k);
        r.claim["value"] = c.firstViolation.empty() ? *value : c.violatingValue;
        if (!c.firstViolation.empty()) r.claim["by"] = c.violatingFn;
      }
    } else if (kind == "call") {
      const std::string fn = S(s, "function"), status = S(s, "status");
      const uint64_t occurrence = U(s, "occurrence");
      r.what = fn + (occurrence ? " call " + std::to_string(occurrence) : " every call") + " returns " + status;
      std::vector<const CallFact*> made;
      for (const CallFact& f : calls)
        if (f.fn == fn) made.push_back(&f);
      std::vector<const CallFact*> judged;
      // Occurrence 0 judges all calls of the function; other numbers count from 1, so 3 is
      // made[2].
      if (occurrence == 0) judged = made;
      else if (occurrence <= made.size()) judged.push_back(made[occurrence - 1]);
      if (judged.empty()) r.found = std::to_string(made.size()) + (made.size() == 1 ? " call made" : " calls made");
      // No call to judge means not met, also where every call was asked for.
      r.met = !judged.empty();
      for (size_t i = 0; i < judged.size() && r.met; i++) {
        const CallFact& f = *judged[i];
        const std::string which = occurrence == 0 ? "call " + std::to_string(i + 1) + " " : "";
        if (!f.status) r.found = which + "did not return";
        else if (*f.status != status) r.found = which + "returned " + *f.status;
        r.met = r.found.empty();
      }
    } else if (kind == "boots") {
      const uint64_t expected = U(s, "equals");
      r.what = std::to_string(expected) + (expected == 1 ? " boot" : " boots");
      r.met = boots == expected;
      if (!r.met) r.found = std::to_string(boots) + (boots == 1 ? " boot" : " boots");
    } else if (kind == "settings") {
      r.what = "every setting of the regulator module lands";
      std::string missed;
      // Counts all settings that missed, while the text names the first three: five give "5 not
      // landed: ...; ..." with three names.
      size_t count = 0;
      for (const SettingFact& f : settings)
        if (!f.notLanded.empty() && count++ < 3)
          missed += (missed.empty() ? "" : "; ") + f.device + (f.page ? " page " + std::to_string(*f.page) : "") + " " + f.reg + " (" +
                    f.notLanded + ")";
      r.met = count == 0 && !settings.empty();
      if (settings.empty()) r.found = "the regulator module programmed no regulator";
      else if (count) r.found = std::to_string(count) + " not landed: " + missed + (count > 3 ? "; ..." : "");
    } else {
      r.what = "an expectation of kind \"" + kind + "\"";
      r.found = "not known to this peisim";
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace peisim
