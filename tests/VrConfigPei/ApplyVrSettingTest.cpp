// ApplyVrSetting called directly on the host build: which target a setting takes, and the
// read-compare-write around it.
#include "HostBackend/HostMachine.h"
#include "SetupProgramming.h"
#include "VrBoot.h"

namespace sim::test {
namespace {

// One register stands in for every row, whatever the setting id, so a difference in the target can
// only come from the arguments and not from the command written.
constexpr uint8_t kAux = vr::kMfrCurrentLimitAux;

TEST(ApplyVrSetting, ChoosesTheTargetAndWritesOnlyADifference) {
  struct Case {
    const char* name;
    UINT8 id;
    uint16_t value, autoValue, defaultValue;
    bool loadDefaults;
    uint16_t content;
    std::vector<std::string> traffic;
  };
  // The droop rows compare all 16 bits: 0x00F0 equals autoValue and becomes 120 (0x0078), while
  // 0x01F0 shares only the low byte and is written as is. For the aux setting a nonzero value is
  // replaced by a figure chosen from the default: 5200 gives 0x15E0 (5600) and 600 gives 0x026C
  // (620), so the 1 and the 9999 never reach the bus. The regulator address is kVr0 in all rows,
  // so that choice rests on the default alone.
  const Case cases[] = {
      {"UserValue", VrSettingDroop, 0x0000, 0xF0, 120, false, 0x0078, {"rd MFR_CURRENT_LIMIT_AUX 0x0078", "wr MFR_CURRENT_LIMIT_AUX 0x0000"}},
      {"AutomaticTakesTheDefault", VrSettingDroop, 0x00F0, 0xF0, 120, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x0078"}},
      {"AutomaticIsASixteenBitMatch", VrSettingDroop, 0x01F0, 0xF0, 120, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x01F0"}},
      {"DefaultsOverrideTheValue", VrSettingOtLimit, 0x0064, 0, 125, true, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x007D"}},
      {"TargetAlreadyHeld", VrSettingOtLimit, 0x0064, 0, 125, false, 0x0064, {"rd MFR_CURRENT_LIMIT_AUX 0x0064"}},
      {"AuxUserValueRaisesVr0Limit", VrSettingAuxCurrentLimit, 1, 0, 5200, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x15E0"}},
      {"AuxUserValueRaisesVr1Limit", VrSettingAuxCurrentLimit, 9999, 0, 600, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x026C"}},
      {"AuxWithAnotherDefaultTakesTheValue", VrSettingAuxCurrentLimit, 0x0321, 0, 700, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x0321"}},
      {"AuxAutomaticTakesTheDefault", VrSettingAuxCurrentLimit, 0, 0, 5200, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x1450"}},
      {"OnlyTheAuxSettingIsRaised", VrSettingCurrentLimit, 0x0258, 0, 5200, false, 0, {"rd MFR_CURRENT_LIMIT_AUX 0x0000", "wr MFR_CURRENT_LIMIT_AUX 0x0258"}},
  };
  for (const Case& c : cases) {
    VrBoot boot("host");
    boot.rig.Boot();
    boot.rig.board.InstallSmbusHost();
    boot.rig.Regulator(kVr0).Set(0, kAux, c.content);
    struct Context {
      const SMBUS_HOST_PPI* host;
      const Case* c;
    } context{reinterpret_cast<const SMBUS_HOST_PPI*>(*boot.rig.board.pei.FindPpi(BytesOf(gSmbusHostPpiGuid))), &c};
    // The lambda captures nothing so that it can convert to a plain function pointer; its inputs
    // travel through the void pointer instead.
    auto thunk = [](void* p) -> EFI_STATUS {
      auto* x = static_cast<Context*>(p);
      ApplyVrSetting(x->host, x->c->id, kVr0, kAux, x->c->value, x->c->autoValue, x->c->defaultValue,
                     x->c->loadDefaults ? TRUE : FALSE);
      return EFI_SUCCESS;
    };
    ASSERT_EQ(static_cast<HostMachine&>(boot.rig.machine()).RunHost(thunk, &context), kSuccess);
    // Comparing the whole list also proves absence: TargetAlreadyHeld passes only if the read is
    // followed by no write.
    EXPECT_EQ(boot.rig.Traffic(kVr0), c.traffic) << c.name;
  }
}

}  // namespace
}  // namespace sim::test
