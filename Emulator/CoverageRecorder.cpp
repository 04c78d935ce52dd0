/*
 * Turns a stream of block starts into byte ranges and branch directions, one block late: OnBlock
 * first settles the block kept from the previous call, then keeps the new one with what Decode
 * found of its closing branch. Stopped settles the last block and has to end a run, or the first
 * block of the next run would be taken for its successor.
 */
#include "CoverageRecorder.h"

#include <capstone/capstone.h>

#include <algorithm>

#include "Emulator/ConditionalBranch.h"
#include "Emulator/Coverage.h"
#include "Emulator/Engine.h"

namespace sim::emu {

namespace {
constexpr size_t kCacheSlots = 1024;
}

CoverageRecorder::CoverageRecorder() : cache_(kCacheSlots) {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK) disassembler_ = handle;
}

CoverageRecorder::~CoverageRecorder() {
  csh handle = disassembler_;
  if (handle) cs_close(&handle);
}

const CoverageRecorder::Block& CoverageRecorder::Decode(const MappedImage& image, uint64_t address, uint32_t size) {
  // Direct-mapped: 0xFFF01234 goes to slot 0x234 ^ 4 = 0x230, and a block that falls on an
  // occupied slot replaces the entry there.
  Block& b = cache_[(address ^ (address >> 10)) & (kCacheSlots - 1)];
  if (b.address == address && b.size == size) return b;
  b = Block{};
  b.address = address;
  b.size = size;
  const uint32_t rva = uint32_t(address - image.base);
  // The entry stays cached as unconditional, so its range is still recorded, without directions.
  if (!disassembler_ || rva + uint64_t(size) > image.size) return b;
  cs_insn* insn = nullptr;
  const size_t count = cs_disasm(csh(disassembler_), image.bytes + rva, size, address, 0, &insn);
  if (count) {
    const cs_insn& last = insn[count - 1];
    if (std::optional<uint64_t> target = ConditionalBranchTarget(last.bytes, last.size, last.address)) {
      b.conditional = true;
      b.branch = last.address;
      b.target = *target;
      b.fallThrough = last.address + last.size;
    }
  }
  if (insn) cs_free(insn, count);
  return b;
}

void CoverageRecorder::OnBlock(const MappedImage& image, uint64_t address, uint32_t size) {
  if (coverage_) {
    coverage_->Ran(uint32_t(start_ - base_), uint32_t(end_ - base_));
    if (conditional_) {
      uint8_t& d = coverage_->directions[uint32_t(branch_ - base_)];
      // A branch whose target is also its fall-through sets both bits; an address that is neither
      // sets none.
      if (address == target_) d |= kBranchTaken;
      if (address == fallThrough_) d |= kBranchNotTaken;
    }
  }
  coverage_ = image.coverage;
  if (!coverage_) return;
  const Block& b = Decode(image, address, size);
  base_ = image.base;
  start_ = address;
  end_ = address + size;
  conditional_ = b.conditional;
  branch_ = b.branch;
  target_ = b.target;
  fallThrough_ = b.fallThrough;
}

void CoverageRecorder::Stopped(uint64_t end) {
  if (coverage_) {
    const uint64_t stop = end == 0 ? end_ : std::min(std::max(end, start_), end_);
    coverage_->Ran(uint32_t(start_ - base_), uint32_t(stop - base_));
  }
  coverage_ = nullptr;
  conditional_ = false;
}

}  // namespace sim::emu
