// The image backend on its own fixture image: the faults a run on the shipped images must catch
// (a write into the image, an unmarked port access, a crossed stack budget, stray jumps and
// reads), the halt, the interrupt flag as the code sees it, and calls that nest.
#include "Emulator/ImageMachine.h"
#include "Emulator/MemoryMap.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

using emu::ImageMachine;

std::string Hex(uint64_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

class FixtureRig : public Rig {
 public:
  FixtureRig() : Rig("image") { Boot(); }
  ImageMachine& image() { return dynamic_cast<ImageMachine&>(machine()); }
  Addr Symbol(const std::string& name) {
    std::optional<LoadedModule> m = machine().Load("EmuFixture");
    EXPECT_TRUE(m) << "no EmuFixture image";
    return m && m->symbols.count(name) ? m->symbols.at(name) : 0;
  }
  std::optional<Status> Call(const std::string& function, std::vector<uint64_t> args = {}) {
    return board.CallModule(Symbol(function), CallKind::Entry, args, function);
  }
  std::string LastError() const {
    const auto& events = board.trace().Events();
    return !events.empty() && events.back().kind == EventKind::Error ? events.back().name : "";
  }
};

TEST(ImageMachine, ACallbackRunsInsideTheServiceAndTheCallerResumesWithItsRegisters) {
  FixtureRig rig;
  EXPECT_EQ(rig.board.CallModule(rig.Symbol("EmuFixtureEntryPoint"), CallKind::Entry, {0x1000, rig.board.pei.PeiServices()},
                                 "EmuFixtureEntryPoint"),
            0x1001u);
  std::vector<std::string> flow;
  for (const TraceEvent& e : rig.board.trace().Events()) {
    if (e.kind == EventKind::Call) flow.push_back("call " + e.name);
    if (e.kind == EventKind::Return) flow.push_back("return " + e.name);
    if (e.kind == EventKind::Io) flow.push_back("out " + std::to_string(e.value));
  }
  EXPECT_EQ(flow, (std::vector<std::string>{"call EmuFixtureEntryPoint", "call EmuFixtureOnPpi", "out 90",
                                            "return EmuFixtureOnPpi", "out 165", "return EmuFixtureEntryPoint"}));
  const auto& records = rig.image().CallRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "EmuFixtureEntryPoint");
  EXPECT_EQ(records[0].depth, 0u);
  EXPECT_EQ(records[1].name, "EmuFixtureOnPpi");
  EXPECT_EQ(records[1].depth, 1u);
  // The callback is the marked OUT and "xor eax, eax; ret": 7 instructions, and its return
  // address is all the stack it uses. The entry runs 25 of its own (the callback's included: 32);
  // its own stack is its return address, two saved registers, two arguments and a return address
  // for each service call (24 bytes), and the callback's three arguments and return address lie
  // below that (40 bytes in all).
  EXPECT_EQ(records[1].instructions, 7u);
  EXPECT_EQ(records[1].ownStackBytes, 4u);
  EXPECT_EQ(records[0].instructions, 32u);
  EXPECT_EQ(records[0].ownStackBytes, 24u);
  EXPECT_EQ(records[0].stackBytes, 40u);
  EXPECT_EQ(rig.machine().LastCallCost().instructions, records[0].instructions);
}

TEST(ImageMachine, AWriteIntoTheImageFailsTheRunNamingTheAddress) {
  FixtureRig rig;
  const Addr constant = rig.Symbol("mEmuFixtureConstant");
  EXPECT_EQ(rig.Call("EmuFixtureWriteImage", {7}), std::nullopt);
  EXPECT_EQ(rig.board.stopReason(), StopReason::Error);
  EXPECT_NE(rig.LastError().find("into the EmuFixture image at " + Hex(constant)), std::string::npos) << rig.LastError();
  EXPECT_EQ(rig.machine().Memory().Read32(constant), 0x1234u);
}

TEST(ImageMachine, APortAccessOutsideTheSiteTableIsRefusedBeforeItReachesTheBoard) {
  struct Case {
    const char* what;
    std::string function;
    std::vector<uint64_t> args;  // a symbol's address is filled in below
    std::string access, instruction;
  };
  // A plain unmarked OUT in a function, and a prefixed one among the constants that only a
  // stray call runs (its prefix is where the instruction starts).
  const Case cases[] = {
      {"function", "EmuFixtureUnmarkedOut", {0x12}, "port write of 0x12 at 0x0080", "EmuFixture!EmuFixtureUnmarkedOut+"},
      {"constants", "EmuFixtureCall", {}, "port write of 0x34 at 0x0080", "EmuFixture!mEmuFixtureStrayOut+0x6 ("},
  };
  for (const Case& c : cases) {
    FixtureRig rig;
    std::vector<uint64_t> args = c.args;
    if (args.empty()) args = {rig.Symbol("mEmuFixtureStrayOut")};
    EXPECT_EQ(rig.Call(c.function, args), std::nullopt) << c.what;
    EXPECT_NE(rig.LastError().find(c.access + " outside every marked region"), std::string::npos) << rig.LastError();
    EXPECT_NE(rig.LastError().find("by the instruction at " + c.instruction), std::string::npos) << rig.LastError();
    EXPECT_TRUE(rig.Events(EventKind::Io).empty()) << c.what;
    EXPECT_TRUE(rig.PostCodes().empty()) << c.what;
  }
}

TEST(ImageMachine, AStackBudgetCrossedFailsTheRun) {
  struct Case {
    uint32_t budget;       // for every call
    uint32_t namedBudget;  // for EmuFixtureDeepStack by name (0: none)
    bool passes;
  };
  // The function holds a 2 KiB buffer.
  for (const Case& c : {Case{0, 0, true}, Case{1024, 0, false}, Case{1024, 4096, true}, Case{0, 2048, false}}) {
    FixtureRig rig;
    rig.image().SetStackBudget(c.budget);
    if (c.namedBudget) rig.image().SetStackBudget("EmuFixtureDeepStack", c.namedBudget);
    std::optional<Status> r = rig.Call("EmuFixtureDeepStack", {3});
    EXPECT_EQ(r.has_value(), c.passes) << c.budget << "/" << c.namedBudget;
    if (c.passes) {
      const uint32_t used = rig.image().CallRecords().back().stackBytes;
      EXPECT_GE(used, 2048u);
      EXPECT_LE(used, 2048u + 32);
    } else {
      EXPECT_NE(rig.LastError().find("stack budget exceeded: EmuFixtureDeepStack used"), std::string::npos) << rig.LastError();
    }
  }
}

TEST(ImageMachine, TheHaltLoopEndsTheRunWithThePostCode) {
  FixtureRig rig;
  EXPECT_EQ(rig.Call("EmuFixtureHalt"), std::nullopt);
  EXPECT_EQ(rig.board.stopReason(), StopReason::Halt);
  EXPECT_EQ(rig.PostCodes(), std::vector<uint8_t>{0xCD});
  ASSERT_EQ(rig.board.trace().Events().back().kind, EventKind::Halt);
  EXPECT_EQ(rig.board.trace().Events().back().value, 0xCDu);
}

TEST(ImageMachine, TheCodeSeesTheBoardsInterruptFlagAndEveryChangeIsTraced) {
  for (bool enabled : {true, false}) {
    FixtureRig rig;
    rig.board.interruptsEnabled = enabled;
    // bit 0: flag on entry, bit 1: after CLI, bit 2: after STI
    EXPECT_EQ(rig.Call("EmuFixtureInterruptFlag"), enabled ? 5u : 4u);
    std::vector<uint64_t> changes;
    for (const TraceEvent& e : rig.Events(EventKind::If)) changes.push_back(e.value);
    EXPECT_EQ(changes, (std::vector<uint64_t>{0, 1}));
    EXPECT_TRUE(rig.board.interruptsEnabled);
  }
}

TEST(ImageMachine, StrayJumpsAndAccessesFailTheRunWithAClearMessage) {
  struct Case {
    const char* function;
    std::vector<uint64_t> args;
    std::string message;
  };
  const Case cases[] = {
      {"EmuFixtureCall", {emu::kRamBase + 0x40}, "jump to 0x00100040, outside the images and the board's entry points"},
      {"EmuFixtureCall", {0}, "jump to 0x00000000, outside the images"},
      {"EmuFixtureCall", {emu::kThunkBase + 4}, "jump to 0xFFFE0004, into the board's entry-point page but to no entry point"},
      {"EmuFixtureRead", {0x20000000}, "read of 4 byte(s) at unmapped address 0x20000000"},
      {"EmuFixtureRead", {0xFE001040}, "memory read at 0xFE001040 that nothing on the board decodes"},
      {"EmuFixtureWrite", {emu::kStackBase - 8, 1}, "stack overflow: write of 4 byte(s) at 0x0006FFF8"},
      {"EmuFixtureWrite", {emu::kThunkBase, 1}, "write of 4 byte(s) into read-only memory at 0xFFFE0000"},
  };
  for (const Case& c : cases) {
    FixtureRig rig;
    EXPECT_EQ(rig.Call(c.function, c.args), std::nullopt) << c.message;
    EXPECT_EQ(rig.board.stopReason(), StopReason::Error);
    EXPECT_NE(rig.LastError().find(c.message), std::string::npos) << rig.LastError();
  }
}

TEST(ImageMachine, ACallThatNeverReturnsIsStoppedAtTheTimeLimitAndTheEngineRunsOn) {
  {
    FixtureRig rig;
    rig.image().SetTimeLimit(0.2);
    EXPECT_EQ(rig.Call("EmuFixtureSpin", {1}), std::nullopt);
    EXPECT_EQ(rig.board.stopReason(), StopReason::Error);
    EXPECT_NE(rig.LastError().find("EmuFixtureSpin did not return within 0.2 seconds (now at EmuFixture!EmuFixtureSpin"),
              std::string::npos)
        << rig.LastError();
  }
  // The engine goes back to the pool and serves the next machine; the limit was that machine's.
  FixtureRig rig;
  EXPECT_EQ(rig.Call("EmuFixtureDeepStack", {3}), std::optional<Status>(Status(3 + 3)));
}

TEST(ImageMachine, ARunOnAReusedEngineIsTheSameAsTheFirst) {
  auto run = [] {
    FixtureRig rig;
    rig.Call("EmuFixtureDeepStack", {9});
    rig.board.CallModule(rig.Symbol("EmuFixtureEntryPoint"), CallKind::Entry, {0, rig.board.pei.PeiServices()});
    const auto& r = rig.image().CallRecords();
    return std::make_tuple(rig.board.trace().ToJsonLines(), r.size(), r[0].instructions, r[0].stackBytes,
                           r.back().instructions, r.back().stackBytes);
  };
  { FixtureRig failing; failing.Call("EmuFixtureWriteImage", {1}); }
  const auto first = run();
  EXPECT_EQ(run(), first);
}

}  // namespace
}  // namespace sim::test
