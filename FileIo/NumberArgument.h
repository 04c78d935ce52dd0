// A number given on a command line: the one way every tool, sweep and bench reads one. Digits
// alone (decimal, or hex after 0x), nothing before or after them: no sign, space, suffix or
// exponent, and within the range the option takes; a refusal names the option, the text and the
// range: `--rounds: "-1" is not a number from 1 to 1000`.
#pragma once

#include <cstdint>
#include <string>

namespace fileio {

struct NumberArgument {
  const char* option;  // "--rounds"
  const char* what;    // "a number", "an address", "a size in bytes", ...
  uint64_t min, max;
  bool hex = false;    // the range in the message in hex
};

bool ParseNumberArgument(const NumberArgument& spec, const std::string& text, uint64_t& out, std::string& error);

// A duration in seconds: digits with an optional fraction ("2", "0.5"), within [min, max].
bool ParseSecondsArgument(const char* option, const std::string& text, double min, double max, double& out, std::string& error);

}  // namespace fileio
