// Call-frame information for a module image, worked out from its code. clang writes none for the
// images' target (32-bit PE/COFF), so a debugger could not unwind a frame without a frame pointer.
// Each function (a sequence of the twin's line table) is followed along every path from its first
// instruction: the distance from the stack pointer (or the frame pointer, once set up) to the
// canonical frame address, and where each saved register lies. The rows are written as DWARF
// .debug_frame in a COFF object whose addresses are relocated against the module's entry-point
// symbol, so the twin's link puts them at the twin's addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "ImageLines.h"

namespace image {

// The frame at one instruction: CFA = (frame pointer ? EBP : ESP) + cfaOffset; saved[r] is the
// register's slot as CFA - saved[r] (0: not saved), for the DWARF numbers 0..7 (EAX .. EDI).
struct FrameRow {
  uint32_t address = 0;  // RVA of the shipped image
  bool framePointer = false;
  int32_t cfaOffset = 4;
  int32_t saved[8] = {};
  bool SameFrame(const FrameRow& o) const;
};

struct FunctionFrames {
  uint32_t start = 0, end = 0;  // RVAs
  std::vector<FrameRow> rows;   // ascending; the first at `start`
};

struct CallFrames {
  std::vector<FunctionFrames> functions;
  std::vector<std::string> skipped;  // functions whose code could not be followed, and why
};

// Follows every function of `lines` in the image's code. A function is skipped (and named) where a
// path leaves its instructions, two paths meet with different frames, the stack pointer or the
// frame pointer changes in a way not followed, or a return finds the stack other than at entry.
CallFrames AnalyzeCallFrames(const TeImage& te, const ImageLines& lines);
// The same over `code`, the bytes from RVA `codeStart`, for the functions given by their ranges.
CallFrames AnalyzeCallFrames(const Bytes& code, uint32_t codeStart, const std::vector<CodePiece>& functions);

// The .debug_frame section of the rows, in a COFF object: each FDE's address is relocated against
// `anchor` (an external symbol at RVA `anchorRva` of the shipped image).
Bytes CallFrameObject(const CallFrames& frames, const std::string& anchor, uint32_t anchorRva);

}  // namespace image
