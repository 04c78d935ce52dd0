// Builds a PI HOB list: the handoff HOB first, then the HOBs a scenario gives (GUID-extension
// HOBs with their data, or raw bytes for malformed ones), then the end-of-list HOB.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../Trace.h"

namespace sim {

class HobListBuilder {
 public:
  // A GUID-extension HOB; its length is 0x18 + data, rounded up to a multiple of 8 unless
  // `exactLength` gives the HobLength field to store (for short or odd HOBs).
  void AddGuidHob(const GuidBytes& name, std::vector<uint8_t> data, std::optional<uint16_t> exactLength = {});
  // Bytes placed as they are (a HOB of another type, or a malformed one).
  void AddRaw(std::vector<uint8_t> bytes);
  // Leave out the end-of-list HOB (a list that runs off its end).
  void OmitEnd(bool omit) { omitEnd_ = omit; }
  // The whole list as it lies at `base`, with the handoff HOB's fields filled in.
  std::vector<uint8_t> Build(uint64_t base, uint32_t bootMode) const;
  // The size of that list in bytes.
  size_t Size() const;
  size_t Count() const { return hobs_.size(); }

 private:
  std::vector<std::vector<uint8_t>> hobs_;
  bool omitEnd_ = false;
};

// Layout of a HOB found in a list, for snapshots.
struct HobInfo {
  uint32_t offset;
  uint16_t type;
  uint16_t length;
  bool hasName;
  GuidBytes name;
};
std::vector<HobInfo> WalkHobs(const std::vector<uint8_t>& list);

}  // namespace sim
