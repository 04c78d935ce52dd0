// The build-time override walk. The module ships a table with only the end row; the walk is
// exercised here with other tables, called directly on the host build.
#include "HostBackend/HostMachine.h"
#include "VrBoot.h"
#include "VrExpect.h"
#include "VrOverride.h"

namespace sim::test {
namespace {

constexpr uint8_t kEnable = vr::kMfrExtEnable;  // a byte register of the regulator
constexpr uint8_t kDroop = pmbus::kVoutDroop;   // a word register
// Columns are regulator address, register code, transfer length in bytes, bits to clear and bits
// to set. The marker in the address column ends the walk.
constexpr VR_OVERRIDE_ENTRY kEnd = {VR_OVERRIDE_END, 0xFF, 0xFF, 0xFFFF, 0xFFFF};

// `before` prepares registers and faults after the SMBus host is installed but ahead of the walk.
// The expected lines leave out the presence check, which the test adds for both regulators.
struct OverrideCase {
  const char* name;
  std::vector<VR_OVERRIDE_ENTRY> table;
  std::function<void(Rig&)> before;
  std::vector<std::string> vr0, vr1;  // traffic after each regulator's presence check
};

void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

const auto kNothing = [](Rig&) {};
const auto kEnable5A = [](Rig& rig) {
  rig.Regulator(kVr0).SetExtEnable(0x5A);
  rig.Regulator(kVr1).SetExtEnable(0x5A);
};

// Each applied row writes (read & ~clear) | set, whether or not the value changes. For the first
// case 0x5A & ~0x0F is 0x50, and setting 0x03 gives 0x53. In the second, 0x5A | 0x0100 is 0x015A,
// of which a byte row sends just 0x5A.
const OverrideCase kOverrideCases[] = {
    {"ByteRowClearsThenSets", {{kVr0, kEnable, 1, 0x000F, 0x0003}, kEnd}, kEnable5A,
     {"rd MFR_EXT_ENABLE 0x5A", "wr MFR_EXT_ENABLE 0x53"}, {}},
    {"ByteRowWritesOnlyTheLowByte", {{kVr0, kEnable, 1, 0x0000, 0x0100}, kEnd}, kEnable5A,
     {"rd MFR_EXT_ENABLE 0x5A", "wr MFR_EXT_ENABLE 0x5A"}, {}},
    {"WordRowIsWrittenEvenWhenUnchanged", {{kVr1, kDroop, 2, 0x0000, 0x0078}, kEnd},
     [](Rig& rig) { rig.Regulator(kVr1).Set(0, kDroop, 0x1278); }, {},
     {"rd VOUT_DROOP 0x1278", "wr VOUT_DROOP 0x1278"}},
    {"Vr0RowsComeFirstWhateverTheOrder",
     {{kVr1, kDroop, 2, 0xFFFF, 0x0001}, {kVr0, kDroop, 2, 0xFFFF, 0x0002}, {kVr0, kEnable, 1, 0x00FF, 0x0004}, kEnd},
     kNothing, {"rd VOUT_DROOP 0x0000", "wr VOUT_DROOP 0x0002", "rd MFR_EXT_ENABLE 0x00", "wr MFR_EXT_ENABLE 0x04"},
     {"rd VOUT_DROOP 0x0000", "wr VOUT_DROOP 0x0001"}},
    {"LengthZeroRowMakesNoTransfer", {{kVr0, kDroop, 0, 0xFFFF, 0x1234}, kEnd}, kNothing, {}, {}},
    {"RowsForOtherAddressesAreNeverApplied", {{0xD2, kDroop, 2, 0, 1}, {0xC2, kDroop, 2, 0, 1}, kEnd}, kNothing, {}, {}},
    {"RowsAfterTheEndRowAreNeverApplied", {kEnd, {kVr0, kDroop, 2, 0, 1}}, kNothing, {}, {}},
    {"TableWithoutEndRowStopsAtItsLastRow", {{kVr0, kDroop, 2, 0, 0x0005}}, kNothing,
     {"rd VOUT_DROOP 0x0000", "wr VOUT_DROOP 0x0005"}, {}},
    {"FailedReadStillLeadsToTheWrite", {{kVr0, kDroop, 2, 0x00FF, 0x0030}, kEnd},
     [](Rig& rig) {
       // The register's content and the value delivered by the failed read differ on purpose. The
       // walk works from the delivered 0x42: cleared with 0x00FF and set with 0x30 it gives
       // 0x0030, while the real 0x1111 would have given 0x1130.
       rig.Regulator(kVr0).Set(0, kDroop, 0x1111);
       rig.board.smbus.Faults().Add({kVr0, kDroop, smbus::kReadWord, 1, kTimeout, {0x42}});
     },
     {"rd VOUT_DROOP 0x0042 !EFI_TIMEOUT", "wr VOUT_DROOP 0x0030"}, {}},
};

// The module is never dispatched here, so the bus carries only the traffic of the walk itself. The
// constructor does not call GetParam, which lets the plain TEST_F cases below share the fixture.
class OverrideWalk : public ::testing::TestWithParam<OverrideCase> {
 protected:
  OverrideWalk() : boot("host") {
    boot.rig.Boot();
    boot.rig.board.InstallSmbusHost();
    // The host must be installed before this lookup, because the result is dereferenced at once.
    host = reinterpret_cast<const SMBUS_HOST_PPI*>(*boot.rig.board.pei.FindPpi(BytesOf(gSmbusHostPpiGuid)));
  }
  // Runs the walk inside the host machine, so a halt during it ends the run and comes back as
  // nullopt instead of a status. The row count is passed as UINT8, which limits a table to 255
  // rows.
  std::optional<Status> Walk(const std::vector<VR_OVERRIDE_ENTRY>& table) {
    struct Context {
      const SMBUS_HOST_PPI* host;
      const std::vector<VR_OVERRIDE_ENTRY>* table;
    } context{host, &table};
    // The lambda captures nothing so that it can be handed over with a separate context pointer.
    // The context lives on this stack frame and is needed only until RunHost returns.
    auto thunk = [](void* p) -> EFI_STATUS {
      auto* c = static_cast<Context*>(p);
      ApplyVrOverrideRows(c->host, c->table->data(), UINT8(c->table->size()));
      return EFI_SUCCESS;
    };
    return static_cast<HostMachine&>(boot.rig.machine()).RunHost(thunk, &context);
  }
  VrBoot boot;
  const SMBUS_HOST_PPI* host = nullptr;
};

TEST_P(OverrideWalk, AppliesTheRowsOfEachAnsweringRegulatorInTurn) {
  const OverrideCase& c = GetParam();
  c.before(boot.rig);
  ASSERT_EQ(Walk(c.table), kSuccess);
  // Both regulators are expected to answer one presence check even when the table has no row for
  // them.
  std::vector<std::string> vr0 = {"rd PMBUS_REVISION 0x22"}, vr1 = vr0;
  vr0.insert(vr0.end(), c.vr0.begin(), c.vr0.end());
  vr1.insert(vr1.end(), c.vr1.begin(), c.vr1.end());
  EXPECT_EQ(boot.rig.Traffic(kVr0), vr0);
  EXPECT_EQ(boot.rig.Traffic(kVr1), vr1);
  // Vr0's transfers all come before Vr1's.
  bool seenVr1 = false;
  for (const TraceEvent& e : boot.rig.Events(EventKind::Smbus)) {
    seenVr1 |= e.addr == kVr1;
    EXPECT_FALSE(seenVr1 && e.addr == kVr0);
    EXPECT_TRUE(e.addr == kVr0 || e.addr == kVr1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverrideWalk, ::testing::ValuesIn(kOverrideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The three unanswered attempts are all that Vr0 sees, and Vr1's row is still applied afterwards.
TEST_F(OverrideWalk, ASilentRegulatorsRowsAreSkipped) {
  boot.rig.board.smbus.Detach(kVr0);
  ASSERT_EQ(Walk({{kVr0, kDroop, 2, 0, 1}, {kVr1, kDroop, 2, 0, 2}, kEnd}), kSuccess);
  EXPECT_EQ(boot.rig.Traffic(kVr0), VrExpect().Silent().Lines());
  EXPECT_EQ(boot.rig.Traffic(kVr1),
            (std::vector<std::string>{"rd PMBUS_REVISION 0x22", "rd VOUT_DROOP 0x0000", "wr VOUT_DROOP 0x0002"}));
}

// A failed write to VOUT_COMMAND stops the machine with POST code 0xCD, unlike the failed
// VOUT_DROOP read above, after which the walk goes on. Walk therefore has no status to return, and
// Vr1 does not even get its presence check.
TEST_F(OverrideWalk, AVoltageControlRowFollowsTheHaltRule) {
  boot.rig.board.smbus.Faults().Add({kVr0, pmbus::kVoutCommand, smbus::kWriteWord, 1, kDeviceError});
  EXPECT_EQ(Walk({{kVr0, pmbus::kVoutCommand, 2, 0, 0x0100}, {kVr1, kDroop, 2, 0, 1}, kEnd}), std::nullopt);
  EXPECT_EQ(boot.rig.board.stopReason(), StopReason::Halt);
  EXPECT_EQ(boot.rig.PostCodes(), std::vector<uint8_t>{0xCD});
  EXPECT_TRUE(boot.rig.Traffic(kVr1).empty());
}

// What the module ships: the end row first, all seven bytes 0xFF (a whole boot shows that the
// override step then sends nothing but the presence checks).
TEST(OverrideTable, BuiltInTableStartsWithTheEndRow) {
  // Compared as raw bytes, so padding inside the row would show up as well as a wrong column.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mVrOverrideTable);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 7), std::vector<uint8_t>(7, 0xFF));
}

// The build rejects block rows before the end row and does not look past it.
constexpr VR_OVERRIDE_ENTRY kBlockRow[] = {{kVr0, kDroop, 2, 0, 1}, {kVr0, 0xC5, 4, 0, 0}, kEnd};
// The length 3 row would be rejected on its own; it passes because the check stops at kEnd.
constexpr VR_OVERRIDE_ENTRY kBlockRowAfterEnd[] = {{kVr0, kDroop, 1, 0, 1}, kEnd, {kVr0, 0xC5, 3, 0, 0}};
constexpr VR_OVERRIDE_ENTRY kLengthThree[] = {{kVr1, kDroop, 3, 0, 0}};
// The first row of kBlockRow fits, so this holds only if the check goes on to the second, whose
// length is 4.
static_assert(!VrOverrideRowsFit(kBlockRow));
static_assert(!VrOverrideRowsFit(kLengthThree));
static_assert(VrOverrideRowsFit(kBlockRowAfterEnd));

}  // namespace
}  // namespace sim::test
