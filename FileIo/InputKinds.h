// The kinds of input file the tools read, with the most bytes each may hold: far above any real
// file of the kind, low enough that a tool given the wrong file answers at once and in little memory.
#pragma once

#include "FileIo/InputFile.h"

namespace fileio {

inline constexpr InputKind kScenarioInput{"scenario file", 1u << 20};      // a page of text, not a data dump
inline constexpr InputKind kTraceInput{"trace file", 4u << 20};            // a whole boot traces ~100 KiB
inline constexpr InputKind kPeImageInput{"PE32 image file", 1u << 20};     // a module linked for flash
inline constexpr InputKind kTeImageInput{"TE image file", 1u << 20};
inline constexpr InputKind kLinkMapInput{"link map file", 4u << 20};
inline constexpr InputKind kFirmwareFileInput{"firmware file", 2u << 20};
inline constexpr InputKind kVolumeInput{"firmware volume file", 16u << 20};
inline constexpr InputKind kVariableDataInput{"variable data file", 1u << 20};
inline constexpr InputKind kCoverageInput{"coverage file", 32u << 20};  // the whole test suite appends ~300 KiB
inline constexpr InputKind kTextInput{"text file", 4u << 20};            // the list of code no run reaches
inline constexpr InputKind kFlashImageInput{"flash image file", 64u << 20};  // a whole firmware part

}  // namespace fileio
