// The SMBus bridge on a board that offers the standard EFI_PEI_SMBUS2_PPI instead of SMBUS_HOST_PPI:
// the modules' boot through it makes the default board's bus traffic, and each transfer of the
// SMBUS_HOST_PPI it installs is what the board's own SMBUS_HOST_PPI does with the same request (one
// Execute, the operation mapped, the status passed back), or is refused before anything is located.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PiGuids.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

class Bridge : public testing::TestWithParam<std::string> {};

std::vector<std::string> Lines(const Board& board, EventKind kind) {
  std::vector<std::string> out;
  for (const TraceEvent& e : board.trace().Events())
    if (e.kind == kind) out.push_back(Trace::ToJson(e));
  return out;
}

std::string LastState(const Board& board) {
  const std::vector<std::string> states = Lines(board, EventKind::State);
  return states.empty() ? "" : states.back();
}

TEST_P(Bridge, ModulesOnTheStandardPpiMakeTheDefaultBoardsTraffic) {
  Board plain, bridged;
  for (auto [file, board] : {std::pair{"default.json", &plain}, std::pair{"smbus2-bridge.json", &bridged}}) {
    ScenarioRead r = ReadScenarioFile(std::string(PEI_SOURCE_DIR) + "/scenarios/" + file);
    ASSERT_TRUE(r.scenario) << r.error;
    auto machine = MakeMachine(GetParam());
    RunScenario(*r.scenario, *board, *machine);
  }
  const std::vector<std::string> transfers = Lines(bridged, EventKind::Smbus);
  ASSERT_GT(transfers.size(), 100u);
  EXPECT_EQ(transfers, Lines(plain, EventKind::Smbus));
  EXPECT_EQ(LastState(bridged), LastState(plain));
  EXPECT_EQ(Lines(bridged, EventKind::Outcome), Lines(plain, EventKind::Outcome));
  // Each transfer is one Execute of the standard PPI, located just before it.
  size_t locates = 0;
  const auto& events = bridged.trace().Events();
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind != EventKind::Smbus) continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(events[i - 1].kind, EventKind::Pei) << "event " << i;
    EXPECT_EQ(events[i - 1].name, "LocatePpi") << "event " << i;
    EXPECT_EQ(events[i - 1].guid, guid::kSmbus2Ppi) << "event " << i;
    locates++;
  }
  EXPECT_EQ(locates, transfers.size());
}

// One SMBUS_HOST_PPI transfer as a module makes it: the slot (Read or Write) and its arguments,
// the length word and the buffer bytes.
struct Transfer {
  const char* name;
  bool read;
  uint64_t slaveAddress, command, operation, length;
  std::vector<uint8_t> data;  // the buffer before the call (zeros up to 8 bytes if empty)
  bool nullLength = false, nullBuffer = false;
};

struct Result {
  std::optional<Status> status;
  std::vector<std::string> transfers;  // the SMBus events
  std::vector<std::string> locates;    // LocatePpi events
  std::vector<uint8_t> buffer;
  uint64_t length = 0;
};

// Boots a board with Vr0 and Vr1 whose SMBus host is the board's own (bridge false) or the bridge
// over the standard PPI, and makes one transfer through the installed SMBUS_HOST_PPI.
Result MakeTransfer(const std::string& backend, bool bridge, const Transfer& t, const std::vector<SmbusFault>& faults = {},
           const std::vector<ServiceFault>& serviceFaults = {}) {
  Rig rig(backend);
  AddStandardRegulators(rig.board);
  for (const SmbusFault& f : faults) rig.board.smbus.Faults().Add(f);
  rig.Boot();
  if (bridge) {
    EXPECT_EQ(rig.board.DispatchModule("SmbusBridgePei"), kSuccess);
    rig.board.InstallSmbus2();
  } else {
    rig.board.InstallSmbusHost();
  }
  rig.board.pei.faults = serviceFaults;
  GuestMemory& mem = rig.machine().Memory();
  const std::optional<Addr> ppi = rig.board.pei.FindPpi(guid::kSmbusHostPpi);
  EXPECT_TRUE(ppi);
  Result r;
  if (!ppi) return r;
  const Addr function = mem.ReadPointer(*ppi + (t.read ? 2 : 3) * mem.PointerSize());
  std::vector<uint8_t> data = t.data;
  data.resize(std::max<size_t>(data.size(), 8), 0);
  const Addr length = mem.Allocate(8), buffer = mem.AllocateCopy(data.data(), data.size());
  mem.WritePointer(length, t.length);
  const size_t mark = rig.Mark();
  r.status = rig.board.CallModule(function, CallKind::SmbusTransfer,
                                  {t.slaveAddress, t.command, t.operation, t.nullLength ? 0 : length,
                                   t.nullBuffer ? 0 : buffer},
                                  t.read ? "Read" : "Write");
  for (const TraceEvent& e : rig.Events(EventKind::Smbus, mark)) r.transfers.push_back(Trace::ToJson(e));
  for (const TraceEvent& e : rig.Events(EventKind::Pei, mark))
    if (e.name == "LocatePpi") r.locates.push_back(GuidName(e.guid) + " " + StatusName(e.status));
  r.buffer.resize(data.size());
  mem.Read(buffer, r.buffer.data(), r.buffer.size());
  r.length = mem.ReadPointer(length);
  return r;
}

constexpr uint8_t kVr0 = 0xC0;
constexpr uint8_t kPmbusRevision = 0x98, kVoutMax = 0x24, kVoutCommand = 0x21, kPage = 0x00, kExtData = 0xC5;

const Transfer kMapped[] = {
    {"ReadByte", true, kVr0, kPmbusRevision, 0x82, 1, {}},
    {"ReadWord", true, kVr0, kVoutMax, 0x83, 2, {}},
    {"ReadBlock", true, kVr0, kExtData, 0x84, 4, {}},
    {"WriteByte", false, kVr0, kPage, 0x02, 1, {0x01}},
    {"WriteWord", false, kVr0, kVoutCommand, 0x03, 2, {0x00, 0x01}},
    {"WriteBlock", false, kVr0, kExtData, 0x04, 4, {0x08, 0x00, 0x00, 0x00}},
    // Only the low 8 bits of the address, command, operation and (for a block) length count.
    {"HighBitsIgnored", true, 0x100 | kVr0, 0x300 | kExtData, 0x1000 | 0x84, 0x5500 | 4, {}},
    {"NoDevice", true, 0xD0, kPmbusRevision, 0x82, 1, {}},
};

TEST_P(Bridge, EachTransferIsWhatTheBoardsOwnHostDoesWithIt) {
  for (const Transfer& t : kMapped) {
    SCOPED_TRACE(t.name);
    const Result own = MakeTransfer(GetParam(), false, t), bridged = MakeTransfer(GetParam(), true, t);
    ASSERT_TRUE(bridged.status);
    EXPECT_EQ(bridged.status, own.status);
    ASSERT_EQ(bridged.transfers.size(), 1u);
    EXPECT_EQ(bridged.transfers, own.transfers);
    EXPECT_EQ(bridged.buffer, own.buffer);
    EXPECT_EQ(bridged.locates, std::vector<std::string>{"EFI_PEI_SMBUS2_PPI EFI_SUCCESS"});
    EXPECT_EQ(bridged.length, t.length) << "the caller's length is left as it was";
  }
}

// A byte or a word is what the operation moves, whatever the length word holds: the bridge asks
// the standard PPI for exactly one byte (the board's own host records the word as it was given).
TEST_P(Bridge, AByteTransferMovesOneByteWhateverTheLengthWordHolds) {
  const Transfer t{"ByteWhateverTheLength", true, kVr0, kPmbusRevision, 0x82, 7, {}};
  const Result own = MakeTransfer(GetParam(), false, t), bridged = MakeTransfer(GetParam(), true, t);
  EXPECT_EQ(bridged.status, own.status);
  EXPECT_EQ(bridged.buffer, own.buffer);
  EXPECT_EQ(bridged.transfers, std::vector<std::string>{
                                   R"({"ev":"smbus","addr":192,"cmd":152,"op":130,"len":1,"data":[34],"status":"EFI_SUCCESS"})"});
}

TEST_P(Bridge, AFailedTransfersStatusAndBytesArePassedBack) {
  const Transfer t{"ReadWord", true, kVr0, kVoutMax, 0x83, 2, {}};
  const std::vector<SmbusFault> faults = {{kVr0, kVoutMax, 0x83, 1, kTimeout, {0x34, 0x12}}};
  const Result own = MakeTransfer(GetParam(), false, t, faults), bridged = MakeTransfer(GetParam(), true, t, faults);
  EXPECT_EQ(bridged.status, std::optional<Status>(kTimeout));
  EXPECT_EQ(bridged.transfers, own.transfers);
  EXPECT_EQ(bridged.buffer, own.buffer);
}

TEST_P(Bridge, WithoutTheStandardPpiTheLocateStatusIsReturnedAndNothingIsSent) {
  const Transfer t{"ReadByte", true, kVr0, kPmbusRevision, 0x82, 1, {}};
  const Result r = MakeTransfer(GetParam(), true, t, {}, {{"LocatePpi", guid::kSmbus2Ppi, 0, kNotFound}});
  EXPECT_EQ(r.status, std::optional<Status>(kNotFound));
  EXPECT_TRUE(r.transfers.empty());
  EXPECT_EQ(r.locates, std::vector<std::string>{"EFI_PEI_SMBUS2_PPI EFI_NOT_FOUND"});
}

// Refused with EFI_INVALID_PARAMETER before the standard PPI is located: nothing on the bus.
const Transfer kRefused[] = {
    {"WriteCodeInRead", true, kVr0, kPage, 0x02, 1, {}},
    {"ReadCodeInWrite", false, kVr0, kPage, 0x82, 1, {}},
    {"UnknownCode", true, kVr0, kPage, 0x85, 1, {}},
    {"QuickCommandCode", false, kVr0, kPage, 0x01, 1, {}},
    {"NullLength", true, kVr0, kPmbusRevision, 0x82, 1, {}, true, false},
    {"NullBuffer", false, kVr0, kPage, 0x02, 1, {}, false, true},
};

TEST_P(Bridge, ATransferTheSlotCannotMakeIsRefusedBeforeAnythingIsLocated) {
  for (const Transfer& t : kRefused) {
    SCOPED_TRACE(t.name);
    const Result r = MakeTransfer(GetParam(), true, t);
    EXPECT_EQ(r.status, std::optional<Status>(kInvalidParameter));
    EXPECT_TRUE(r.transfers.empty());
    EXPECT_TRUE(r.locates.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Bridge, testing::ValuesIn(Backends()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace sim::test
