// The version every tool prints for --version (peisim, PeToTe, ImageCheck, Ffs).
#pragma once

namespace tools {

inline constexpr const char* kVersion = "1.0";

// The exit codes every tool keeps.
inline constexpr int kExitOk = 0;        // success
inline constexpr int kExitFailed = 1;    // the thing checked or run is wrong (an image that fails, a run that did not complete)
inline constexpr int kExitBadInput = 2;  // bad usage or bad input (unreadable, malformed, unwritable output)

}  // namespace tools
