// What a scenario expects of its run besides how it ends, judged from the trace alone: each
// expectation the initial state records ("checks": a register, a CMOS byte, a HOB field, a call's
// status, the number of boots), met or not, and what the run left instead. A register's "min" and
// "max" are limits: every value the run writes to it is held to them, as well as the value it ends
// with; the other expectations are about the end of the run (its last boot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineeringUnits.h"

namespace peisim {

struct CallFact;     // RunFacts.h
struct SettingFact;  // Settings.h

struct ExpectationResult {
  std::string what;   // "Vr0 (0xC0) page 0 VOUT_COMMAND at most 0x0900"
  bool met = false;
  std::string found;  // what the run left or did, where it is not met: "0x0A00, written by SetRailVoltage"
  bool limit = false; // a min or max of a register: not met, it is also a warning
  // A limit not met, as data the trace can confirm: the register ("address", "page", "register" or
  // "ext"), the limits, and the value that broke them ("value", written by "by", or the one it
  // ends with).
  nlohmann::ordered_json claim;
};

class ExpectationJudge {
 public:
  // `checks`: the initial state's scenario "checks" (an array; anything else holds none); the
  // initial state says what kind each device is, for the width its registers are shown in, and
  // the data formats the scenario declares, for their values in engineering units.
  ExpectationJudge(const nlohmann::ordered_json& checks, const nlohmann::ordered_json& initial);
  bool Empty() const { return checks_.empty(); }
  // A value the run wrote to a device's register (`page` for one of each page), in `fn`.
  void Written(uint8_t address, const std::string& reg, std::optional<unsigned> page, uint64_t value, const std::string& fn);
  // Every expectation, judged on the final state (null when the trace has none), the calls of the
  // run, the number of its boots and the regulator module's settings.
  std::vector<ExpectationResult> Finish(const nlohmann::ordered_json* finalState, const std::vector<CallFact>& calls,
                                        size_t boots, const std::vector<SettingFact>& settings) const;

 private:
  struct Check {
    nlohmann::ordered_json spec;
    int digits = 0;  // hex digits of the value
    std::string firstViolation;  // of a limit, by a write
    uint64_t violatingValue = 0;
    std::string violatingFn;
  };
  std::vector<Check> checks_;
  EngineeringUnits units_;  // the data formats the scenario declares, for a register's values
};

}  // namespace peisim
