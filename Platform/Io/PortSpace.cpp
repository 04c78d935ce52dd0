#include "PortSpace.h"

namespace sim {

void PortSpace::Map(uint16_t first, uint16_t last, std::shared_ptr<PortDevice> device) {
  ranges_.push_back({first, last, std::move(device)});
}

PortDevice* PortSpace::Decode(uint16_t port) const {
  for (const auto& r : ranges_)
    if (port >= r.first && port <= r.last) return r.device.get();
  return nullptr;
}

}  // namespace sim
