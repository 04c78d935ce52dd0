// Module internals that no service reaches in every form, called in the host build on the board:
// the three control-register operations and the CMOS accesses.
#include "ClockGenPei/ClockGenerator.h"
#include "ClockGenPei/ClockState.h"
#include "ClockRig.h"
#include "HostBackend/HostMachine.h"

namespace sim::test {
namespace {

// Uses only the host backend, where the tests can call the module's functions directly by name.
// Booting in the constructor gives each test a board that is ready for port accesses.
class ClockInternals : public ::testing::Test {
 protected:
  ClockInternals() : rig("host") { rig.Boot(); }
  // Runs `body` as module code would run (port accesses reach the board).
  template <class F>
  void RunModuleCode(F body) {
    // A lambda without captures converts to the plain function pointer RunHost takes, so the body
    // travels through the context pointer instead. It lives in this frame, which outlasts the
    // call.
    auto trampoline = [](void* context) -> EFI_STATUS {
      (*static_cast<F*>(context))();
      return EFI_SUCCESS;
    };
    // The cast holds only because the rig was built with the host backend. A failed assertion here
    // leaves this helper, not the test that called it.
    ASSERT_EQ(static_cast<HostMachine&>(rig.machine()).RunHost(trampoline, &body), kSuccess);
  }
  ClockRig rig;
};

TEST_F(ClockInternals, ControlRegisterOperations) {
  struct Case {
    const char* form;
    VOID (*run)(VOID);
    uint32_t before;
    std::vector<std::string> traffic;
  };
  // Begin clears bits 1 to 9, sets bits 0, 13, 14, 15 and 22, and adds bit 31 in a second write;
  // the start value 0x7FFFFFFF shows the clearing, 0 the setting. End clears bits 14, 15 and 22.
  // The step before a reset clears 15 and 22 but leaves 14, hence 0x6001.
  const Case cases[] = {
      {"begin", ClockChangeBegin, 0x00000000, {"in 0x1854 0x00000000", "out 0x1854 0x0040E001", "out 0x1854 0x8040E001"}},
      {"begin", ClockChangeBegin, 0x7FFFFFFF, {"in 0x1854 0x7FFFFFFF", "out 0x1854 0x7FFFFC01", "out 0x1854 0xFFFFFC01"}},
      {"end", ClockChangeEnd, 0x8040E001, {"in 0x1854 0x8040E001", "out 0x1854 0x80002001"}},
      {"before reset", ClockChangeBeforeReset, 0x0040E001, {"in 0x1854 0x0040E001", "out 0x1854 0x00006001"}},
  };
  for (const Case& c : cases) {
    rig.ChangePort().SetValue(c.before);
    const size_t mark = rig.Mark();
    RunModuleCode([&] { c.run(); });
    EXPECT_EQ(rig.PortTraffic(mark), c.traffic) << c.form;
  }
}

TEST_F(ClockInternals, CmosReadPicksTheBankByTheIndexAndWaitsAroundTheData) {
  rig.Cmos().SetByte(0x7F, 0xA7);
  rig.Cmos().SetByte(0x80, 0xB8);
  rig.Cmos().SetByte(0xC0, 0x2D);
  struct Case {
    UINT8 index, value;
    std::vector<std::string> traffic;
  };
  // 0x7F and 0x80 lie on either side of the bank switch. The upper index goes out unmasked here,
  // unlike in CmosReadUpper.
  const Case cases[] = {
      {0x7F, 0xA7, {"out 0x70 0x7F", "in 0x71 0xA7"}},
      {0x80, 0xB8, {"out 0x72 0x80", "in 0x73 0xB8"}},
      {0xC0, 0x2D, {"out 0x72 0xC0", "in 0x73 0x2D"}},
  };
  for (const Case& c : cases) {
    const size_t mark = rig.Mark();
    const unsigned delays = rig.DelayWrites();
    UINT8 value = 0;
    RunModuleCode([&] { value = CmosRead(c.index); });
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(rig.PortTraffic(mark), c.traffic);
    EXPECT_EQ(rig.DelayWrites() - delays, 60u);  // IoDelay(15) after the index and after the data
    EXPECT_TRUE(rig.Events(EventKind::If, mark).empty());
  }
}

TEST_F(ClockInternals, CmosReadUpperMasksTheIndexAndInterrupts) {
  rig.Cmos().SetByte(0xC2, 0x5A);
  // Both forms reach the same byte, as 0xC2 without its top bit is 0x42.
  for (UINT8 index : {UINT8(0xC2), UINT8(0x42)}) {
    for (bool enabled : {true, false}) {
      rig.board.interruptsEnabled = enabled;
      const size_t mark = rig.Mark();
      UINT8 value = 0;
      RunModuleCode([&] { value = CmosReadUpper(index); });
      EXPECT_EQ(value, 0x5A);
      EXPECT_EQ(rig.PortTraffic(mark), (std::vector<std::string>{"out 0x72 0x42", "in 0x73 0x5A"}));
      EXPECT_EQ(rig.board.interruptsEnabled, enabled);
    }
  }
}

// The two passes write different values, so a second write that never landed would leave 0xFF and
// fail. The index sent is 0xCA without its top bit, 0x4A.
TEST_F(ClockInternals, CmosWriteChipFlagsWritesByte0xCAWithInterruptsMasked) {
  for (bool enabled : {true, false}) {
    rig.board.interruptsEnabled = enabled;
    const size_t mark = rig.Mark();
    RunModuleCode([&] { CmosWriteChipFlags(enabled ? 0xFF : 0xF7); });
    EXPECT_EQ(rig.Cmos().Byte(0xCA), enabled ? 0xFF : 0xF7);
    EXPECT_EQ(rig.PortTraffic(mark)[0], "out 0x72 0x4A");
    std::vector<uint64_t> flags;
    for (const TraceEvent& e : rig.Events(EventKind::If, mark)) flags.push_back(e.value);
    EXPECT_EQ(flags, (enabled ? std::vector<uint64_t>{0, 1} : std::vector<uint64_t>{0}));
    EXPECT_EQ(rig.board.interruptsEnabled, enabled);
  }
}

TEST_F(ClockInternals, ClockReadOfALengthOtherThanByteOrWordMakesNoTransfer) {
  rig.board.InstallSmbusHost();
  const size_t mark = rig.Mark();
  // Preset to nonzero, so that the 0 below shows the output is cleared even when the length is
  // refused.
  UINT16 value = 0xFFFF;
  // The chip has no block registers; no host is reached, so none is needed.
  EXPECT_EQ(ClockRead(nullptr, CLOCK_GEN_ID, 4, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(rig.Events(EventKind::Smbus, mark).empty());
}

}  // namespace
}  // namespace sim::test
