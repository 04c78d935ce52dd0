// What a set of runs covered of the shipped images: per module and per function the instructions
// and branch directions covered, every instruction not covered (so that each instruction of the
// images' code is accounted for: covered, or listed), grouped by the source line it comes from and
// shown with the line's text; and the same as an lcov tracefile for genhtml.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Emulator/Coverage.h"
#include "ImageCode.h"

namespace coverage {

struct Counts {
  size_t instructions = 0, instructionsCovered = 0;
  size_t directions = 0, directionsCovered = 0;
  void Add(const Counts& o) {
    instructions += o.instructions;
    instructionsCovered += o.instructionsCovered;
    directions += o.directions;
    directionsCovered += o.directionsCovered;
  }
};

// A branch direction no run took.
struct MissedDirection {
  const Function* function = nullptr;
  const Instruction* branch = nullptr;
  bool taken = false;  // the jump (true) or the fall-through (false)
};

struct ModuleCoverage {
  const ImageCode* code = nullptr;
  std::vector<Counts> functions;  // as code->functions
  Counts total;
  std::vector<std::vector<bool>> executed;  // [function][instruction]
  std::vector<std::vector<uint8_t>> taken;  // [function][instruction]: emu::kBranchTaken | kBranchNotTaken
  std::vector<MissedDirection> missed;
};

// Measures one image against what the runs recorded of it (none: nothing covered).
ModuleCoverage Measure(const ImageCode& code, const sim::emu::CoverageData& data);

// The readable report. `sourceRoot` is taken off the front of source paths.
std::string RenderReport(const std::vector<ModuleCoverage>& modules, const std::string& runs, const std::string& sourceRoot);

// An lcov tracefile (lines: executed if any instruction of the line ran, an instruction without a
// line counting on the line before it; branches: one per direction of each conditional branch;
// functions: entered or not).
std::string RenderLcov(const std::vector<ModuleCoverage>& modules, const std::string& testName);

// How a missed direction is named in reports and in the README's list of directions no run can
// take: "Module Function+0xOFF jne taken" (offset in the function, stable while it is unchanged).
std::string DirectionKey(const ImageCode& code, const MissedDirection& d);
std::string InstructionKey(const ImageCode& code, const Function& f, const Instruction& in);

}  // namespace coverage
