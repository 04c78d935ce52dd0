/*
 * Translates between GUIDs and their names through one constant table, which also supplies the
 * list for messages, so a new entry in Names() reaches all three functions.
 */
#include "KnownGuids.h"

#include "PiGuids.h"

namespace sim {

namespace {
struct Named {
  const char* name;
  GuidBytes guid;
};

const std::vector<Named>& Names() {
  static const std::vector<Named> names = {
      {"SMBUS_HOST_PPI", guid::kSmbusHostPpi},
      {"EFI_PEI_SMBUS2_PPI", guid::kSmbus2Ppi},
      {"EFI_PEI_READ_ONLY_VARIABLE2_PPI", guid::kReadOnlyVariable2Ppi},
      {"EFI_END_OF_PEI_SIGNAL_PPI", guid::kEndOfPeiSignalPpi},
      {"VR_VOLTAGE_PPI", guid::kVrVoltagePpi},
      {"CLOCK_GEN_PPI", guid::kClockGenPpi},
      {"SETUP_VARIABLE", guid::kSetupVariable},
      {"CLOCK_STATE_HOB", guid::kClockStateHob},
  };
  return names;
}
}  // namespace

std::string GuidName(const GuidBytes& guid) {
  for (const auto& n : Names())
    if (n.guid == guid) return n.name;
  return "";
}

std::optional<GuidBytes> GuidFromNameOrText(const std::string& text) {
  // Names are tried first and must match exactly, case included; other text has to parse as a
  // GUID, or the result is nullopt.
  for (const auto& n : Names())
    if (text == n.name) return n.guid;
  GuidBytes g{};
  if (GuidFromString(text, &g)) return g;
  return std::nullopt;
}

std::string KnownGuidNames() {
  std::string out;
  for (const auto& n : Names()) out += (out.empty() ? "" : ", ") + std::string(n.name);
  return out;
}

}  // namespace sim
