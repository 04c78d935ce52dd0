/*
 * Maps port ranges to devices and remembers the last range that decoded.
 */
#include "PortSpace.h"

namespace sim {

void PortSpace::Map(uint16_t first, uint16_t last, std::shared_ptr<PortDevice> device) {
  for (const Range& r : ranges_)
    if (first <= r.last && r.first <= last) overlapping_ = true;
  ranges_.push_back({first, last, std::move(device)});
  // push_back may move the ranges, which would leave the cached pointer dangling.
  last_ = nullptr;
}

PortDevice* PortSpace::Search(uint16_t port) const {
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) {
      if (!overlapping_) last_ = &r;
      return r.device.get();
    }
  return nullptr;
}

}  // namespace sim
