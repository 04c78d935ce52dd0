// What the fuzz targets share: reading the input as a stream of fields, the standard scenario as
// the base of every board, and running a board with the rules every run keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Scenario/Scenario.h"

namespace sim::fuzz {

// The fuzzer's bytes read front to back; past the end every field reads as zero.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { uint16_t lo = U8(); return uint16_t(lo | U8() << 8); }
  uint32_t U32() { uint32_t lo = U16(); return lo | uint32_t(U16()) << 16; }
  uint64_t U64() { uint64_t lo = U32(); return lo | uint64_t(U32()) << 32; }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out;
    while (count-- && at_ < size_) out.push_back(data_[at_++]);
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(size_ - at_); }
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// scenarios/default.json: both modules, both regulators, the clock side and the platform record.
const Scenario& DefaultScenario();
// A copy of it for one input to change: one scenario object of the process, assigned the default
// anew at each call (so that its storage is used again); valid until the next call.
Scenario& FreshDefaultScenario();

// The backend the targets run on: the host build, or what PEI_FUZZ_BACKEND names ("image", to
// replay a corpus on the shipped images, e.g. for their coverage).
std::string FuzzBackend();

// Runs the scenario on the FuzzBackend() and aborts, naming the rule, if the run breaks one of the
// rules every run keeps.
void RunAndCheck(const Scenario& scenario, bool consumerMayMissPpi = false);

}  // namespace sim::fuzz
