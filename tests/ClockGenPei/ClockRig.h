// The standard board with its clock side, for ClockGenPei tests: "this chip, this HOB, this
// record, this bus traffic".
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PeiModulesBase/PiPei.h"
#include "Guid/SetupVariable.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Io/ClockChangePort.h"
#include "Platform/Io/PlatformControlRegister.h"
#include "Platform/Io/ResetControlPort.h"
#include "Platform/Pei/ClockStateHob.h"
#include "Platform/Pei/SetupRecord.h"
#include "Support/Rig.h"

namespace sim::test {

constexpr uint8_t kClockChip = kClockGeneratorAddress;
constexpr uint8_t kCmosClock2Policy = 0xC2, kCmosSpreadPolicy = 0xC0, kCmosChipFlags = 0xCA;

// Reference conversion between frequency codes and dividers (code x divider = 1,000,000; integer
// part in bits 0-8, 28-bit fraction in bits 32-63), to name expected dividers by their code.
uint64_t DividerForCode(uint16_t code);
uint16_t CodeOfDivider(uint64_t divider);

// A divider as the module wrote it: which clock (1 or 2) and its 64-bit value.
struct DividerWrite {
  unsigned clock;
  uint64_t divider;
  bool operator==(const DividerWrite& o) const { return clock == o.clock && divider == o.divider; }
};
void PrintTo(const DividerWrite& w, std::ostream* os);
// Expected writes named by code.
std::vector<DividerWrite> Writes(unsigned clock, std::initializer_list<uint16_t> codes);
inline std::vector<DividerWrite> operator+(std::vector<DividerWrite> a, const std::vector<DividerWrite>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ClockRig : public Rig {
 public:
  explicit ClockRig(const std::string& backend) : Rig(backend) { AddStandardClockPlatform(board); }

  ClockGeneratorChip& Chip() { return *board.smbus.Get<ClockGeneratorChip>(kClockChip); }
  ClockChangePort& ChangePort() { return *board.ports.Get<ClockChangePort>(); }
  ResetControlPort& ResetPort() { return *board.ports.Get<ResetControlPort>(); }
  PlatformControlRegister& Control() {
    return static_cast<PlatformControlRegister&>(*board.mmio.at(PlatformControlRegister::kAddress));
  }
  // Sets both clocks by code (0: a zero divider).
  void SetClocks(uint16_t clock1, uint16_t clock2) {
    Chip().SetDivider(1, clock1 ? DividerForCode(clock1) : 0);
    Chip().SetDivider(2, clock2 ? DividerForCode(clock2) : 0);
  }
  void AddClockHob(const ClockStateFields& fields) { AddClockStateHob(board.pei.hobs, fields); }

  // Boots the board with the SMBus host and CLOCK_GEN_PPI installed (as the module's SMBus-host
  // callback leaves them, without running it).
  void BootWithPpi(bool smbusHost = true) {
    Boot();
    if (smbusHost) board.InstallSmbusHost();
    board.InstallModulePpi("ClockGenPei", "mClockGenPpiDescriptor");
  }
  // A caller's record in guest memory, and how it stands after a call.
  Addr PlaceRecord(const SetupRecord& record) {
    return machine().Memory().AllocateCopy(record.Bytes().data(), record.Bytes().size());
  }
  SetupRecord RecordAt(Addr address) {
    std::vector<uint8_t> bytes(kSetupDataSize);
    machine().Memory().Read(address, bytes.data(), bytes.size());
    return SetupRecord(std::move(bytes));
  }
  std::optional<Status> ProgramFrequencies(Addr record) {
    return board.CallClockService(0, record, "ProgramClockFrequencies");
  }
  std::optional<Status> ProgramSpread(Addr record) { return board.CallClockService(1, record, "ProgramSpreadSpectrum"); }

  // The CLOCK_STATE_HOBs as they now stand in guest memory.
  std::vector<ClockStateHobAt> ClockHobs() {
    return ReadClockStateHobs(machine().Memory(), board.pei.HobListAddress(), board.pei.HobListSize());
  }
  ClockStateFields ClockHob() {
    auto hobs = ClockHobs();
    EXPECT_FALSE(hobs.empty());
    return hobs.empty() ? ClockStateFields{} : hobs.front().fields;
  }

  // The dividers written since a mark (each as its eight byte writes, reassembled).
  std::vector<DividerWrite> DividerWrites(size_t fromEvent = 0) const;
  // Port accesses since a mark, one line each: "out 0x1854 0x0040E001", "in 0x73 0x20".
  std::vector<std::string> PortTraffic(size_t fromEvent = 0) const;
  bool ResetRequested() const { return !Events(EventKind::Reset).empty(); }

  // Stores a "Setup" variable holding `fields` (every other byte zero).
  void StoreSetup(const std::map<std::string, uint32_t>& fields) {
    SetupRecord record;
    for (const auto& [name, value] : fields) EXPECT_TRUE(record.Set(name, value)) << name;
    GuidBytes guid;
    std::memcpy(guid.data(), &gSetupVariableGuid, 16);
    board.pei.variables.Set(u"Setup", guid, record.Bytes());
  }
  // Status returned by the last run of the named module function (nullopt if it never returned).
  std::optional<Status> Returned(const std::string& name, size_t fromEvent = 0) const {
    std::optional<Status> last;
    const auto& events = board.trace().Events();
    for (size_t i = fromEvent; i < events.size(); i++)
      if (events[i].kind == EventKind::Return && events[i].name == name) last = events[i].status;
    return last;
  }
  std::vector<std::string> Calls(size_t fromEvent = 0) const {
    std::vector<std::string> out;
    const auto& events = board.trace().Events();
    for (size_t i = fromEvent; i < events.size(); i++)
      if (events[i].kind == EventKind::Call) out.push_back(events[i].name);
    return out;
  }
};

}  // namespace sim::test
