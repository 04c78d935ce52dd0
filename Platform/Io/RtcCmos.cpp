#include "RtcCmos.h"

namespace sim {

bool RtcCmos::In(uint16_t port, unsigned size, uint32_t* value) {
  if (size != 1) return false;
  switch (port) {
    case 0x71:
    case 0x75: *value = bytes_[lowerIndex_]; return true;
    case 0x73: *value = bytes_[0x80 | upperIndex_]; return true;
    case 0x70:
    case 0x72:
    case 0x74: return false;  // index ports are write-only
    default: return false;
  }
}

bool RtcCmos::Out(uint16_t port, unsigned size, uint32_t value) {
  if (size != 1) return false;
  const uint8_t v = uint8_t(value);
  switch (port) {
    case 0x70:
    case 0x74: lowerIndex_ = v & 0x7F; return true;
    case 0x72: upperIndex_ = v & 0x7F; return true;
    case 0x71:
    case 0x75: bytes_[lowerIndex_] = v; return true;
    case 0x73: bytes_[0x80 | upperIndex_] = v; return true;
    default: return false;
  }
}


}  // namespace sim
