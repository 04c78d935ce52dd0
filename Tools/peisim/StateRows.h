// A leaf of a board state (a device register, a CMOS byte, a HOB, record or "Setup" field, a port
// or platform register) in the account's terms: the board's name for it and its values as a
// reader of the datasheet writes them. The account's "Changed" list, diff's boards and the
// timeline's register table all show leaves this way.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TraceFiles/StateDiff.h"

namespace peisim {

struct StateRow {
  std::string label;          // "Vr0 (0xC0) page 0 VOUT_MAX"
  std::string before, after;  // "0x0800"; "(none)" where the leaf is absent
  // What the values mean, where more than the hex says it: the decimal of a 16-bit value. Empty
  // when there is nothing to add.
  std::string beforeNote, afterNote;
  // What the values are in the units of the thing: a register's value in engineering units where
  // the scenario declares its data format, a frequency code's share of nominal.
  std::string beforeUnits, afterUnits;
  bool changed = false;
};

// `initial` and `final`: the states the leaves come from (a CLOCK_STATE_HOB is named by its place
// in the list they give).
std::vector<StateRow> DescribeLeaves(const std::vector<StateLeafChange>& leaves, const nlohmann::ordered_json& initial,
                                     const nlohmann::ordered_json& final);

// "0x0800 -> 0x08FC  (2048 -> 2300)", "... (2048 -> 2300; 4 V -> 4.4922 V)": a changed leaf as
// the account lists it.
std::string ChangeText(const StateRow& row);
// "0x0800 (2048, 4 V)": one side of a leaf (`after` or before) with what it means.
std::string ValueText(const StateRow& row, bool after);

}  // namespace peisim
