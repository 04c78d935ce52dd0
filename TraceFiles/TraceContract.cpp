/*
 * Tests one parsed trace event against a table of the keys its kind may carry, and returns an
 * empty string or a message naming the place and the value found. CheckTraceEvent picks the
 * contract by "ev" and runs Check on each listed key that is present; Check goes down into nested
 * values, lengthening the path as it goes. A failure at any depth is thrown as a Refusal and
 * becomes text in a single catch, so only the first one is reported. Keys of an event that its
 * contract does not list are passed over.
 */
#include "TraceFiles/TraceContract.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Platform/PrintableText.h"
#include "Platform/Trace.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

// Each type needs its case in Check: the switch has no default, so a type without one would accept
// any value.
enum class Type {
  Text,        // a string
  Status,      // a status name or "0x8000002A"
  Guid,        // registry format
  GuidList,    // an array of GUIDs
  Byte,        // an unsigned number up to 0xFF
  Word,        // ... 0xFFFF
  Dword,       // ... 0xFFFFFFFF
  Qword,       // any unsigned 64-bit number
  Flag,        // 0 or 1
  PortDir,     // "in" or "out"
  MmioDir,     // "read" or "write"
  AccessSize,  // 1, 2 or 4 bytes
  Data,        // an array of at most 255 bytes
  Args,        // an object of numbers and strings
  Register,    // a number, or a string "0x" and up to 16 hex digits
  Devices,     // the state's devices by address
  Cmos,        // the state's 256 CMOS bytes
  Setup,       // "absent" or {size, fields}
  ClockHobs,   // the well-formed clock-state HOBs
  Records,     // the callers' records by name
  Scenario,    // what the run is: {description, expect}
  End,         // how a run ended: "completed", "halt", "reset" or "error"
  Bool,        // true or false
  BootNumber,  // a boot after a reset: 2 for the first of them, up to kMaxBoots
};

constexpr uint64_t kMaxBoots = 64;  // more than a scenario may ask for

// `required` governs absence only; an optional key that is present is checked just as strictly.
struct Key {
  const char* name;
  Type type;
  bool required;
};

struct EventContract {
  const char* ev;
  std::vector<Key> keys;
};

// The board before the first action and after the last: the same keys.
std::vector<Key> StateKeys(bool initial) {
  std::vector<Key> keys = {{"devices", Type::Devices, true},         {"cmos", Type::Cmos, true},
                           {"interrupts", Type::Flag, true},         {"bootMode", Type::Dword, false},
                           {"setup", Type::Setup, false},            {"clockChangeControl", Type::Register, false},
                           {"platformControl", Type::Register, false}, {"resets", Type::Qword, false},
                           {"clockStateHobs", Type::ClockHobs, false}, {"records", Type::Records, false}};
  // Only the "initial" event describes the scenario; "state" and "boot" events do not list the
  // key.
  if (initial) keys.push_back({"scenario", Type::Scenario, false});
  return keys;
}

const std::vector<EventContract>& Contracts() {
  // Built on the first call and kept for the life of the program, so pointers to its entries stay
  // valid.
  static const std::vector<EventContract> kContracts = {
      {"initial", StateKeys(true)},
      {"action", {{"what", Type::Text, true}, {"detail", Type::Text, false}, {"args", Type::Args, false}}},
      {"call", {{"fn", Type::Text, true}}},
      {"return", {{"fn", Type::Text, true}, {"status", Type::Status, true}}},
      {"pei",
       {{"service", Type::Text, true},
        {"status", Type::Status, true},
        {"guid", Type::Guid, false},
        {"guids", Type::GuidList, false},
        {"name", Type::Text, false},
        {"value", Type::Qword, false}}},
      {"smbus",
       {{"addr", Type::Byte, true},
        {"cmd", Type::Byte, true},
        {"op", Type::Byte, true},
        {"len", Type::Byte, true},
        {"data", Type::Data, true},
        {"status", Type::Status, true}}},
      {"io", {{"dir", Type::PortDir, true}, {"port", Type::Word, true}, {"size", Type::AccessSize, true}, {"value", Type::Dword, true}}},
      {"mmio", {{"dir", Type::MmioDir, true}, {"addr", Type::Dword, true}, {"size", Type::AccessSize, true}, {"value", Type::Dword, true}}},
      {"if", {{"value", Type::Flag, true}}},
      {"halt", {{"post", Type::Byte, true}}},
      {"reset", {{"value", Type::Byte, true}}},
      {"error", {{"message", Type::Text, true}}},
      {"state", StateKeys(false)},
      {"boot", [] {
         std::vector<Key> keys = StateKeys(false);
         // Keys are checked in table order, so a bad boot number is reported before anything wrong
         // in the state that comes with it.
         keys.insert(keys.begin(), {"boot", Type::BootNumber, true});
         return keys;
       }()},
      {"outcome",
       {{"end", Type::End, true},
        {"post", Type::Byte, false},
        {"value", Type::Byte, false},
        {"message", Type::Text, false},
        {"expect", Type::End, false},
        {"met", Type::Bool, false},
        {"boots", Type::BootNumber, false}}},
  };
  return kContracts;
}

// Not a std::exception: the catch in CheckTraceEvent takes it by this type, so the checks that
// throw it must run inside that try.
struct Refusal {
  std::string where, what;
};

// JSON Pointer escaping, one character at a time so that nothing is escaped twice: "a/b~c" becomes
// "a~1b~0c". Without it, a slash in a key would read as another level of the path.
std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return sim::Printable(out);  // a key shown in a message: on its one line
}

// What a value is, for messages: short, one line, whatever bytes it holds.
std::string Describe(const Json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  // Invalid UTF-8 is replaced where dump would otherwise throw, and the output is plain ASCII, so
  // the cut at 40 bytes cannot split a character.
  std::string text = v.dump(-1, ' ', true, Json::error_handler_t::replace);
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

[[noreturn]] void Refuse(const std::string& where, const std::string& expected, const Json& found) {
  throw Refusal{where, expected + ", found " + Describe(found)};
}

// Numbers built in code from signed integers are stored as signed, so those count too when not
// negative. 5 passes; -1 and 5.0 do not.
bool IsUnsigned(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

// The bound is inclusive. The range text with all 16 hex digits fits the 80-byte buffer, and the
// value is read as unsigned only after IsUnsigned has accepted it.
void Unsigned(const Json& v, uint64_t max, const std::string& where) {
  char range[80];
  std::snprintf(range, sizeof range, "expected an unsigned number from 0 to 0x%llX", (unsigned long long)max);
  if (!IsUnsigned(v) || v.get<uint64_t>() > max) Refuse(where, range, v);
}

// At least one digit must follow the prefix, and `maxDigits` limits the length, not the value:
// with 2, "0xC0" passes while "0x" and "0x0C0" do not.
bool IsHexText(const std::string& s, size_t maxDigits) {
  if (s.size() < 3 || s.size() > 2 + maxDigits || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  // The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F can be.
  for (size_t i = 2; i < s.size(); i++)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

void Object(const Json& v, const std::string& where) {
  if (!v.is_object()) Refuse(where, "expected an object", v);
}

void Check(const Json& v, Type type, const std::string& where);

void RegisterValue(const Json& v, const std::string& where) {
  if (IsUnsigned(v)) return;
  // Sixteen digits is the most that fits 64 bits, so text accepted here can be converted without
  // overflow.
  if (v.is_string() && IsHexText(v.get<std::string>(), 16)) return;
  Refuse(where, "expected a register value (an unsigned number, or \"0x\" and up to 16 hex digits)", v);
}

// An object whose keys are "0x" and hex digits up to `max`.
void AddressKeys(const Json& v, uint64_t max, size_t digits, const std::string& where) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    // The form is tested first, so the conversion sees only hex digits after the two skipped
    // characters.
    if (!IsHexText(k, digits) || std::strtoull(k.c_str() + 2, nullptr, 16) > max) {
      char expected[96];
      std::snprintf(expected, sizeof expected, "expected a key that is an address from 0x0 to 0x%llX, such as \"0xC0\"",
                    (unsigned long long)max);
      // Describe returns the key in quotes. The literal already ends with an opening quote, so the
      // first character is dropped to avoid a doubled one.
      throw Refusal{where + "/" + Escape(k), std::string(expected) + ", found \"" + Describe(Json(k)).substr(1)};
    }
  }
}

// Field names are free; only the values are limited, each to 0 through `max`.
void Fields(const Json& v, uint64_t max, const std::string& where) {
  Object(v, where);
  for (auto it = v.begin(); it != v.end(); ++it) Unsigned(it.value(), max, where + "/" + Escape(it.key()));
}

// Returns normally when the value fits and throws a Refusal when it does not. The container cases
// test the outer shape before they index or iterate, and give each element its own path, such as
// "/data/3".
void Check(const Json& v, Type type, const std::string& where) {
  switch (type) {
    case Type::Text:
      if (!v.is_string()) Refuse(where, "expected a string", v);
      return;
    case Type::Status:
      if (!v.is_string() || !sim::StatusFromName(v.get<std::string>()))
        Refuse(where, "expected a status such as \"EFI_SUCCESS\" or \"0x8000002A\"", v);
      return;
    case Type::Guid: {
      // Only receives the parsed bytes; the check needs no more than whether parsing succeeded.
      sim::GuidBytes g{};
      if (!v.is_string() || !sim::GuidFromString(v.get<std::string>(), &g))
        Refuse(where, "expected a GUID such as \"2BFEED9C-AAE8-4D99-84F9-FAD77CE898AB\"", v);
      return;
    }
    case Type::GuidList:
      if (!v.is_array()) Refuse(where, "expected an array of GUIDs", v);
      for (size_t i = 0; i < v.size(); i++) Check(v[i], Type::Guid, where + "/" + std::to_string(i));
      return;
    case Type::Byte: return Unsigned(v, 0xFF, where);
    case Type::Word: return Unsigned(v, 0xFFFF, where);
    case Type::Dword: return Unsigned(v, 0xFFFFFFFFu, where);
    case Type::Qword: return Unsigned(v, UINT64_MAX, where);
    case Type::Flag: return Unsigned(v, 1, where);
    case Type::PortDir:
      // Comparing with a JSON value of another type is simply unequal, so a number is refused here
      // without a separate type test.
      if (v != "in" && v != "out") Refuse(where, "expected \"in\" or \"out\"", v);
      return;
    case Type::MmioDir:
      if (v != "read" && v != "write") Refuse(where, "expected \"read\" or \"write\"", v);
      return;
    case Type::AccessSize:
      if (v != 1 && v != 2 && v != 4) Refuse(where, "expected an access size of 1, 2 or 4 bytes", v);
      return;
    case Type::Data:
      if (!v.is_array() || v.size() > 255) Refuse(where, "expected an array of at most 255 bytes", v);
      for (size_t i = 0; i < v.size(); i++) Unsigned(v[i], 0xFF, where + "/" + std::to_string(i));
      return;
    case Type::Args:
      Object(v, where);
      // Arguments are flat: a nested object, an array, a boolean or a negative number is refused.
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!it->is_string() && !IsUnsigned(*it))
          Refuse(where + "/" + Escape(it.key()), "expected an unsigned number or a string", *it);
      return;
    case Type::Register: return RegisterValue(v, where);
    case Type::Devices:
      Object(v, where);
      // Bus addresses are one byte wide, so a key has at most two digits.
      AddressKeys(v, 0xFF, 2, where);
      for (auto d = v.begin(); d != v.end(); ++d) {
        const std::string at = where + "/" + Escape(d.key());
        Object(d.value(), at);
        // "kind" is the one key each device must have. "pages" and "ext" have shapes of their own,
        // and any other key is taken as a register, so a misspelled name passes if its value is a
        // register value.
        if (!d->contains("kind")) throw Refusal{at, "missing key \"kind\""};
        for (auto r = d->begin(); r != d->end(); ++r) {
          const std::string reg = at + "/" + Escape(r.key());
          if (r.key() == "kind") {
            Check(r.value(), Type::Text, reg);
          } else if (r.key() == "pages") {
            if (!r->is_array() || r->size() > 256) Refuse(reg, "expected an array of at most 256 pages", r.value());
            for (size_t p = 0; p < r->size(); p++) {
              const std::string page = reg + "/" + std::to_string(p);
              Object((*r)[p], page);
              for (auto x = (*r)[p].begin(); x != (*r)[p].end(); ++x) RegisterValue(x.value(), page + "/" + Escape(x.key()));
            }
          } else if (r.key() == "ext") {
            Object(r.value(), reg);
            // These registers have 16-bit addresses, so their keys may have up to four digits.
            AddressKeys(r.value(), 0xFFFF, 4, reg);
            for (auto x = r->begin(); x != r->end(); ++x) RegisterValue(x.value(), reg + "/" + Escape(x.key()));
          } else {
            RegisterValue(r.value(), reg);
          }
        }
      }
      return;
    case Type::Cmos:
      // Only the upper length is limited: a shorter array passes.
      if (!v.is_array() || v.size() > 256) Refuse(where, "expected an array of at most 256 CMOS bytes", v);
      for (size_t i = 0; i < v.size(); i++) Unsigned(v[i], 0xFF, where + "/" + std::to_string(i));
      return;
    case Type::Setup:
      // Tested first, because this string would fail the object test below.
      if (v == "absent") return;
      if (!v.is_object()) Refuse(where, "expected \"absent\" or the stored record, {\"size\": ..., \"fields\": {...}}", v);
      // Presence must be settled before v["size"] and v["fields"] are read: on a const value,
      // operator[] with a missing key is undefined behavior.
      if (!v.contains("size")) throw Refusal{where, "missing key \"size\""};
      if (!v.contains("fields")) throw Refusal{where, "missing key \"fields\""};
      Unsigned(v["size"], 0xFFFFFFFFu, where + "/size");
      Fields(v["fields"], 0xFFFF, where + "/fields");
      return;
    case Type::ClockHobs:
      if (!v.is_array()) Refuse(where, "expected an array of clock-state HOBs", v);
      for (size_t i = 0; i < v.size(); i++) {
        const std::string at = where + "/" + std::to_string(i);
        Object(v[i], at);
        if (!v[i].contains("offset")) throw Refusal{at, "missing key \"offset\""};
        for (auto f = v[i].begin(); f != v[i].end(); ++f) {
          // The offset must be hex text, where the other fields may also be plain numbers.
          if (f.key() == "offset" && !(f->is_string() && IsHexText(f->get<std::string>(), 8)))
            Refuse(at + "/offset", "expected the HOB's offset in the list, such as \"0x0038\"", f.value());
          if (f.key() != "offset") RegisterValue(f.value(), at + "/" + Escape(f.key()));
        }
      }
      return;
    case Type::Records:
      Object(v, where);
      for (auto r = v.begin(); r != v.end(); ++r) Fields(r.value(), 0xFFFF, where + "/" + Escape(r.key()));
      return;
    case Type::End:
      if (!v.is_string() || (v != "completed" && v != "halt" && v != "reset" && v != "error"))
        Refuse(where, "expected \"completed\", \"halt\", \"reset\" or \"error\"", v);
      return;
    case Type::Bool:
      if (!v.is_boolean()) Refuse(where, "expected true or false", v);
      return;
    case Type::BootNumber:
      // The first boot has no number of its own here, so 0 and 1 are refused and 2 is the lowest.
      if (!IsUnsigned(v) || v.get<uint64_t>() < 2 || v.get<uint64_t>() > kMaxBoots)
        Refuse(where, "expected a boot number from 2 (the boot after the first reset) to " + std::to_string(kMaxBoots), v);
      return;
    case Type::Scenario:
      Object(v, where);
      // Both are optional, and "expect" may be any text here, while the "expect" of an outcome
      // must be one of the four ends.
      for (const char* k : {"description", "expect"})
        if (v.contains(k)) Check(v[k], Type::Text, where + "/" + k);
      // What else the run is expected to leave: objects of numbers and texts, each of a kind.
      if (v.contains("checks")) {
        const std::string at = where + "/checks";
        if (!v["checks"].is_array()) Refuse(at, "expected an array of expectations", v["checks"]);
        for (size_t i = 0; i < v["checks"].size(); i++) {
          const Json& c = v["checks"][i];
          const std::string one = at + "/" + std::to_string(i);
          // Args first makes sure that the entry is an object of plain values; its "check" key
          // must then be present and be text, not a number.
          Check(c, Type::Args, one);
          if (!c.contains("check")) throw Refusal{one, "missing key \"check\""};
          Check(c["check"], Type::Text, one + "/check");
        }
      }
      if (v.contains("observed")) {  // a real boot (peisim observe): what it does not show
        const std::string at = where + "/observed";
        const Json& o = v["observed"];
        Object(o, at);
        for (const char* k : {"firmware", "board"})
          if (o.contains(k)) Check(o[k], Type::Text, at + "/" + k);
        if (o.contains("events")) {
          if (!o["events"].is_array()) Refuse(at + "/events", "expected an array of event kinds", o["events"]);
          // Any text passes as an event kind; the names are not compared with the contract table.
          for (size_t i = 0; i < o["events"].size(); i++) Check(o["events"][i], Type::Text, at + "/events/" + std::to_string(i));
        }
        if (o.contains("cmos")) {
          if (!o["cmos"].is_array()) Refuse(at + "/cmos", "expected an array of CMOS byte numbers", o["cmos"]);
          // These are byte numbers and not contents: each is an index from 0 to 255.
          for (size_t i = 0; i < o["cmos"].size(); i++) Check(o["cmos"][i], Type::Byte, at + "/cmos/" + std::to_string(i));
        }
      }
      if (v.contains("dataFormats")) {  // by device, by register: {"format", "voutMode", "unit"}
        const std::string at = where + "/dataFormats";
        Object(v["dataFormats"], at);
        // Two levels of free keys, device and then register. Neither is checked as an address;
        // only the three named texts inside are checked, where present.
        for (auto d = v["dataFormats"].begin(); d != v["dataFormats"].end(); ++d) {
          Object(d.value(), at + "/" + Escape(d.key()));
          for (auto r = d->begin(); r != d->end(); ++r) {
            const std::string reg = at + "/" + Escape(d.key()) + "/" + Escape(r.key());
            Object(r.value(), reg);
            for (const char* k : {"format", "voutMode", "unit"})
              if (r->contains(k)) Check((*r)[k], Type::Text, reg + "/" + k);
          }
        }
      }
      return;
  }
}

}  // namespace

std::string CheckTraceEvent(const Json& e) {
  if (!e.is_object()) return "expected one trace event, a JSON object with \"ev\", found " + Describe(e);
  auto ev = e.find("ev");
  if (ev == e.end()) return "expected one trace event, a JSON object with \"ev\"";
  const EventContract* contract = nullptr;
  // get_ptr gives null when "ev" is not a string, so such an event ends in the same message as an
  // unknown kind.
  if (const std::string* name = ev->get_ptr<const std::string*>())
    for (const EventContract& c : Contracts())
      if (*name == c.ev) contract = &c;
  if (!contract) {
    // The list is made from the table, so a kind added there shows up in the message as well.
    std::string kinds;
    for (const EventContract& c : Contracts()) kinds += (kinds.empty() ? "" : ", ") + std::string(c.ev);
    return "at /ev: expected a kind of event (" + kinds + "), found " + Describe(*ev);
  }
  // The size test after the loop relies on the loop having checked "size" and "value", both
  // required for "io" and "mmio". The size is then 1, 2 or 4, so the shift is at most 32 bits of
  // 64. For size 1 the limit is 0xFF, so 0x100 is refused.
  try {
    for (const Key& k : contract->keys) {
      auto it = e.find(k.name);
      if (it == e.end()) {
        // Returned directly, without a path, since the missing key has no place in the event to
        // point at.
        if (k.required) return std::string("missing key \"") + k.name + "\" in the \"" + contract->ev + "\" event";
        continue;
      }
      Check(*it, k.type, std::string("/") + k.name);
    }
    // A port or register access carries a value that fits its size.
    if ((*ev == "io" || *ev == "mmio") && e["value"].get<uint64_t>() > (uint64_t(1) << (8 * e["size"].get<unsigned>())) - 1)
      Refuse("/value", "expected a value that fits the access size of " + e["size"].dump() + " bytes", e["value"]);
  } catch (const Refusal& r) {
    // Joins path and reason, as in "at /data/3: expected an unsigned number from 0 to 0xFF, found
    // 256".
    return "at " + r.where + ": " + r.what;
  }
  return "";
}

// A rule about the order of events, which CheckTraceEvent cannot apply because it sees one event
// at a time.
bool MayFollowFinalState(const std::string& ev) { return ev == "outcome" || ev == "boot"; }

}  // namespace peisim
