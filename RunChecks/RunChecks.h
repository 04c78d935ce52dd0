// Checks that hold for every run of the modules, whatever the board and whatever failed on it:
// how a run may end (the halt only on a device error of a voltage-control command in the
// regulator module, the reset only after a divider write of the clock service), the status each
// routine returns for the traffic it made, which HOB bytes may change, and which fields of a
// caller's record a clock service may rewrite. The fault sweep and the fuzz targets share them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Platform/Board.h"

namespace sim::reliability {

// What a run left that the trace does not show: the HOB list before and after.
struct RunFacts {
  std::vector<uint8_t> hobBefore;
  std::vector<uint8_t> hobAfter;
  // A registration or installation was made to fail, so a consumer may find no module PPI.
  bool consumerMayMissPpi = false;
};

// The HOB list as the board laid it at boot, and as it stands now in guest memory.
std::vector<uint8_t> HobListAtBoot(Board& board);
std::vector<uint8_t> HobListNow(Board& board);

// Every problem found (empty: the run is sound). Each message names the rule and the place.
std::vector<std::string> CheckRun(const Board& board, const RunFacts& facts);

// The parts, for callers that want one of them.
std::vector<std::string> CheckEnding(const Trace& trace, StopReason stop, bool consumerMayMissPpi);
std::vector<std::string> CheckStatuses(const Trace& trace);
std::vector<std::string> CheckHobOwnership(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
std::vector<std::string> CheckCallerRecords(const Trace& trace);

// The registers a run wrote, one name each: "smbus 0xC0 0x21", "io 0x1854", "mmio 0xFE001048".
std::set<std::string> WrittenRegisters(const Trace& trace);
std::string SmbusRegisterName(uint8_t address, uint8_t command);

}  // namespace sim::reliability
