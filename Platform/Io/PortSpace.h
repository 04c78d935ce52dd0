// The IA32 port-I/O space of the board: each device decodes a range of ports. An access that
// nothing decodes is an error of the run, never a silent zero.
#pragma once

#include <memory>
#include <vector>

#include "PortDevice.h"

namespace sim {

class PortSpace {
 public:
  void Map(uint16_t first, uint16_t last, std::shared_ptr<PortDevice> device);
  PortDevice* Decode(uint16_t port) const {
    if (last_ && port >= last_->first && port <= last_->last) return last_->device.get();
    return Search(port);
  }
  template <class T>
  T* Get() const {
    for (const auto& r : ranges_)
      if (auto* d = dynamic_cast<T*>(r.device.get())) return d;
    return nullptr;
  }
  struct Range {
    uint16_t first, last;
    std::shared_ptr<PortDevice> device;
  };
  const std::vector<Range>& Ranges() const { return ranges_; }

 private:
  PortDevice* Search(uint16_t port) const;
  std::vector<Range> ranges_;
  // The range that decoded the last access (code repeats its ports); ranges that overlap (the
  // first one decodes) are searched in order every time.
  mutable const Range* last_ = nullptr;
  bool overlapping_ = false;
};

}  // namespace sim
