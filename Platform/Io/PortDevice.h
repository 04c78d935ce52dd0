// A device decoded in the port-I/O space.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::string Name() const = 0;
  // Access of `size` bytes (1, 2 or 4). Returning false means the device does not decode this
  // access (wrong size or direction): an error of the run.
  virtual bool In(uint16_t port, unsigned size, uint32_t* value) = 0;
  virtual bool Out(uint16_t port, unsigned size, uint32_t value) = 0;
  // What a platform reset that the run goes on past does to the device: nothing, unless the
  // device says otherwise (the CMOS keeps its bytes on its battery).
  virtual void PlatformReset() {}
};

}  // namespace sim
