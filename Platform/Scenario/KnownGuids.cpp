#include "KnownGuids.h"

#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Pi/PiPeiCis.h"
#include "Ppi/ClockGen.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/ReadOnlyVariable2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

namespace sim {

namespace {
GuidBytes Bytes(const EFI_GUID& g) {
  GuidBytes b{};
  for (int i = 0; i < 4; i++) b[i] = uint8_t(g.Data1 >> (8 * i));
  b[4] = uint8_t(g.Data2);
  b[5] = uint8_t(g.Data2 >> 8);
  b[6] = uint8_t(g.Data3);
  b[7] = uint8_t(g.Data3 >> 8);
  for (int i = 0; i < 8; i++) b[8 + i] = g.Data4[i];
  return b;
}

struct Named {
  const char* name;
  GuidBytes guid;
};

const std::vector<Named>& Names() {
  static const std::vector<Named> names = {
      {"SMBUS_HOST_PPI", Bytes(gSmbusHostPpiGuid)},
      {"EFI_PEI_READ_ONLY_VARIABLE2_PPI", Bytes(gEfiPeiReadOnlyVariable2PpiGuid)},
      {"EFI_END_OF_PEI_SIGNAL_PPI", Bytes(gEfiEndOfPeiSignalPpiGuid)},
      {"VR_VOLTAGE_PPI", Bytes(gVrVoltagePpiGuid)},
      {"CLOCK_GEN_PPI", Bytes(gClockGenPpiGuid)},
      {"SETUP_VARIABLE", Bytes(gSetupVariableGuid)},
      {"CLOCK_STATE_HOB", Bytes(gClockStateHobGuid)},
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
