/*
 * Serves byte-wide CMOS accesses: a write to an index port latches its low 7 bits, and a later
 * data access picks its byte from that latch. The latch does not advance after a data access.
 */
#include "RtcCmos.h"

namespace sim {

bool RtcCmos::In(uint16_t port, unsigned size, uint32_t* value) {
  if (size != 1) return false;
  switch (port) {
    case kLowerData:
    case kAliasData: *value = bytes_[ByteAt(port, lowerIndex_)]; return true;
    case kUpperData: *value = bytes_[ByteAt(port, upperIndex_)]; return true;
    case kLowerIndex:
    case kUpperIndex:
    case kAliasIndex: return false;  // index ports are write-only
    default: return false;
  }
}

bool RtcCmos::Out(uint16_t port, unsigned size, uint32_t value) {
  if (size != 1) return false;
  const uint8_t v = uint8_t(value);
  switch (port) {
    case kLowerIndex:
    // 0x70 and 0x74 share one latch, so writing either moves both 0x71 and 0x75.
    case kAliasIndex: lowerIndex_ = v & 0x7F; return true;
    case kUpperIndex: upperIndex_ = v & 0x7F; return true;
    case kLowerData:
    case kAliasData: bytes_[ByteAt(port, lowerIndex_)] = v; return true;
    case kUpperData: bytes_[ByteAt(port, upperIndex_)] = v; return true;
    default: return false;
  }
}


}  // namespace sim
