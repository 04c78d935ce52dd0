// A VrConfigPei boot on the standard board, as a test describes it: boot mode, RTC byte 0x0E,
// the "Setup" variable (or none), the variable PPI present or not; then dispatch, SMBus host,
// End-of-PEI.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"
#include "Platform/PiGuids.h"
#include "Platform/Pei/SetupRecord.h"
#include "Ppi/SmbusHost.h"
#include "Support/Rig.h"

namespace sim::test {

constexpr uint8_t kVr0 = 0xC0;
constexpr uint8_t kVr1 = 0xC6;

struct VrBoot {
  explicit VrBoot(const std::string& backend) : rig(backend) { AddStandardRegulators(rig.board); }

  // Stores a "Setup" record holding `fields` (every other byte zero).
  void StoreSetup(const std::map<std::string, uint32_t>& fields) {
    SetupRecord record;
    for (const auto& [name, value] : fields) EXPECT_TRUE(record.Set(name, value)) << name;
    StoreSetupBytes(record.Bytes());
  }
  void StoreSetupBytes(std::vector<uint8_t> bytes) {
    rig.board.pei.variables.Set(u"Setup", BytesOf(gSetupVariableGuid), std::move(bytes));
  }

  // Up to the SMBus host: boot, variable PPI, dispatch, SMBUS_HOST_PPI.
  std::optional<Status> Dispatch() {
    rig.Boot();
    if (variablePpi) rig.board.InstallVariablePpi();
    return rig.board.DispatchModule("VrConfigPei");
  }
  // The whole boot: dispatch, SMBus host, End-of-PEI.
  std::optional<Status> Run() {
    std::optional<Status> entry = Dispatch();
    rig.board.InstallSmbusHost();
    rig.board.SignalEndOfPei();
    return entry;
  }

  // Status returned by the last run of the named callback (nullopt if it never returned).
  std::optional<Status> Returned(const std::string& name) const {
    std::optional<Status> last;
    for (const TraceEvent& e : rig.board.trace().Events())
      if (e.kind == EventKind::Return && e.name == name) last = e.status;
    return last;
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const TraceEvent& e : rig.board.trace().Events())
      if (e.kind == EventKind::Call) out.push_back(e.name);
    return out;
  }

  bool variablePpi = true;
  Rig rig;
};

}  // namespace sim::test
