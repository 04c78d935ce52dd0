/*
 * Turns the changed leaves of the board state into labelled rows and the rows into text.
 * DescribeLeaves builds the engineering units once from the initial state, then has Describe pick
 * label, number width and notes for each leaf by the first key of its path. ChangeText and
 * ValueText work on finished rows only, the first giving both sides and the second one of them.
 */
#include "StateRows.h"

#include <algorithm>
#include <cstdlib>

#include "BusDecoder.h"
#include "EngineeringUnits.h"
#include "Platform/Hex.h"
#include "Platform/Pei/SetupRecord.h"
#include "Platform/Scenario/DeviceModels.h"

namespace peisim {

namespace {

using sim::Hex;

// `digits` is a minimum: 0x12345 asked for with 4 digits is shown with 8. Values that are neither
// null, text nor a count appear as plain JSON.
std::string FormatValue(const Json& v, int digits) {
  if (v.is_null()) return "(none)";
  if (v.is_string()) return v.get<std::string>();  // already in the model's own notation
  if (!IsCount(v)) return v.dump();
  const uint64_t n = v.get<uint64_t>();
  if (n > 0xFFFF && digits < 8) digits = 8;
  return Hex(n, digits);
}

// Hex digits enough for both values of a change, at least `digits`.
int DigitsFor(const Json& a, const Json& b, int digits) {
  // Both sides of a change get the same width, so they line up: 0x0A and 0x1FF at 2 digits are
  // both shown with 4, as 0x000A and 0x01FF.
  for (const Json* v : {&a, &b})
    if (IsCount(*v)) {
      const uint64_t n = v->get<uint64_t>();
      if (n > 0xFFFFFFFFull) digits = std::max(digits, 16);
      else if (n > 0xFFFF) digits = std::max(digits, 8);
      else if (n > 0xFF) digits = std::max(digits, 4);
    }
  return digits;
}

StateRow Describe(const StateLeafChange& c, const Json& initial, const Json& final, const EngineeringUnits& units) {
  // Lets `head` be a reference even for an empty path, which then falls through to the last branch
  // with an empty label.
  static const std::string kNone;
  const auto& p = c.path;
  const std::string& head = p.empty() ? kNone : p[0];
  StateRow row;
  row.changed = c.before != c.after;
  std::string& label = row.label;
  int digits = 4;
  if (head == "devices" && p.size() >= 3) {
    const uint8_t address = uint8_t(std::strtoul(p[1].c_str(), nullptr, 16));
    label = sim::DeviceName(address) + " (" + p[1] + ")";
    // A word in engineering units, where the scenario declared its format.
    const std::string& reg = p.size() == 5 ? p[4] : p[2];
    // Either side can be null where the leaf is absent, so each is checked before it is read as a
    // number.
    if (!units.Empty()) {
      if (IsCount(c.before)) row.beforeUnits = units.Text(address, reg, c.before.get<uint64_t>());
      if (IsCount(c.after)) row.afterUnits = units.Text(address, reg, c.after.get<uint64_t>());
    }
    if (p[2] == "pages" && p.size() == 5) {
      label += " page " + p[3] + " " + p[4];
    } else if (p[2] == "ext" && p.size() == 4) {
      label += " ext " + p[3];
      digits = 8;
    } else {
      for (size_t i = 2; i < p.size(); i++) label += " " + p[i];
      digits = 2;
    }
    // These values are already text in the model's notation, so they are parsed as hex only to get
    // the note. The early return keeps them away from the number formatting below.
    if (p[2].find("_DIVIDER") != std::string::npos && c.before.is_string() && c.after.is_string()) {
      auto code = [](const Json& v) { return DividerCodeNote(std::strtoull(v.get<std::string>().c_str(), nullptr, 16)); };
      row.before = c.before.get<std::string>() + code(c.before);
      row.after = c.after.get<std::string>() + code(c.after);
      return row;
    }
  } else if (head == "cmos" && p.size() == 2) {
    // CMOS is an array in the state, so its path holds a decimal index: "14" becomes 0x0E.
    label = "CMOS " + Hex(std::stoul(p[1]), 2);
    digits = 2;
  } else if (head == "clockStateHobs" && p.size() == 3) {
    // The final list is preferred, and the initial one serves when the final state has none. An
    // index past the end of the chosen list is shown itself in place of an offset.
    const Json& hobs = final.contains("clockStateHobs") ? final.at("clockStateHobs") : initial.at("clockStateHobs");
    const size_t i = std::stoul(p[1]);
    label = "CLOCK_STATE_HOB" + (i < hobs.size() ? " at list offset " + S(hobs.at(i), "offset") : " " + p[1]) + " " + p[2];
  } else if (head == "clockChangeControl") {
    label = ClockChangeControlName();
  } else if (head == "platformControl") {
    label = PlatformControlName();
  } else if (head == "resets") {
    label = "platform resets requested";
    row.before = c.before.dump();
    row.after = c.after.dump();
    return row;
  } else if (head == "records" && p.size() == 3) {
    label = "record \"" + p[1] + "\" " + p[2];
    const sim::SetupField* f = sim::FindSetupField(p[2]);
    // One-byte fields get 2 digits; wider fields and names not in the setup table get 4.
    digits = f && f->width == 1 ? 2 : 4;
  } else if (head == "setup" && p.size() == 3 && p[1] == "fields") {
    label = "\"Setup\" " + p[2];
    const sim::SetupField* f = sim::FindSetupField(p[2]);
    digits = f && f->width == 1 ? 2 : 4;
  } else if (head == "interrupts") {
    label = "interrupt flag";
    // Only the number 1 reads as enabled.
    row.before = c.before == 1 ? "enabled" : "disabled";
    row.after = c.after == 1 ? "enabled" : "disabled";
    return row;
  } else {
    for (const auto& s : p) label += (label.empty() ? "" : " ") + s;
  }
  // Has to come before the test for 4 digits below: a leaf that starts at 2 digits but holds a
  // value above 0xFF is widened to 4 and then gets its decimal note as well.
  digits = DigitsFor(c.before, c.after, digits);
  row.before = FormatValue(c.before, digits);
  row.after = FormatValue(c.after, digits);
  // One rule for every 16-bit value (registers, setup and HOB fields): hex, and the decimal that
  // datasheets and setup tables give.
  if (digits == 4 && (IsCount(c.before) || c.before.is_null()) && (IsCount(c.after) || c.after.is_null())) {
    // The condition above leaves only counts and nulls, so the conversion cannot throw. 0x0A00
    // gets the note 2560.
    row.beforeNote = c.before.is_null() ? std::string("none") : std::to_string(c.before.get<uint64_t>());
    row.afterNote = c.after.is_null() ? std::string("none") : std::to_string(c.after.get<uint64_t>());
    // Replaces any units set earlier for this row.
    if (!p.empty() && IsClockCodeField(p.back())) {  // a frequency code: its share of nominal
      if (IsCount(c.before)) row.beforeUnits = ClockCodeShare(c.before.get<uint64_t>());
      if (IsCount(c.after)) row.afterUnits = ClockCodeShare(c.after.get<uint64_t>());
    }
  }
  return row;
}

}  // namespace

// Gives one row for each leaf, in the same order, so callers can match them by index.
std::vector<StateRow> DescribeLeaves(const std::vector<StateLeafChange>& leaves, const Json& initial, const Json& final) {
  std::vector<StateRow> rows;
  rows.reserve(leaves.size());
  const EngineeringUnits units(initial);
  for (const StateLeafChange& c : leaves) rows.push_back(Describe(c, initial, final, units));
  return rows;
}

// With notes and units on both sides the form is "0x08FC -> 0x0A00  (2300 -> 2560; units ->
// units)". A side without units shows "?", so that the arrow still has two ends.
std::string ChangeText(const StateRow& row) {
  std::string text = row.before + " -> " + row.after, notes;
  if (!row.beforeNote.empty() || !row.afterNote.empty()) notes = row.beforeNote + " -> " + row.afterNote;
  if (!row.beforeUnits.empty() || !row.afterUnits.empty())
    notes += (notes.empty() ? "" : "; ") + (row.beforeUnits.empty() ? "?" : row.beforeUnits) + " -> " +
             (row.afterUnits.empty() ? "?" : row.afterUnits);
  return notes.empty() ? text : text + "  (" + notes + ")";
}

// The same row seen from one side, with note and units separated by a comma, as in "0x0A00 (2560)"
// when there are no units.
std::string ValueText(const StateRow& row, bool after) {
  const std::string& value = after ? row.after : row.before;
  std::string notes = after ? row.afterNote : row.beforeNote;
  const std::string& units = after ? row.afterUnits : row.beforeUnits;
  if (!units.empty()) notes += (notes.empty() ? "" : ", ") + units;
  return notes.empty() ? value : value + " (" + notes + ")";
}

}  // namespace peisim
