// Records into the process's coverage what an engine runs of its images: told of every block as it
// starts, it credits the block before (whole, or up to where emulation stopped in it) and, when
// that block ended in a conditional branch, the direction the new block shows was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::emu {

struct ImageCoverage;
struct MappedImage;

class CoverageRecorder {
 public:
  CoverageRecorder();
  ~CoverageRecorder();
  CoverageRecorder(const CoverageRecorder&) = delete;
  CoverageRecorder& operator=(const CoverageRecorder&) = delete;

  void OnBlock(const MappedImage& image, uint64_t address, uint32_t size);
  // Emulation stopped. `end` (exclusive) is where the block running then stopped being executed
  // (0: it ran whole); the direction after it is unknown.
  void Stopped(uint64_t end = 0);

 private:
  struct Block {
    uint64_t address = ~uint64_t(0);
    uint32_t size = 0;
    bool conditional = false;
    uint64_t branch = 0, target = 0, fallThrough = 0;
  };
  const Block& Decode(const MappedImage& image, uint64_t address, uint32_t size);

  std::vector<Block> cache_;
  size_t disassembler_ = 0;
  ImageCoverage* coverage_ = nullptr;  // of the block pending
  uint32_t base_ = 0;
  uint64_t start_ = 0, end_ = 0;
  bool conditional_ = false;
  uint64_t branch_ = 0, target_ = 0, fallThrough_ = 0;
};

}  // namespace sim::emu
