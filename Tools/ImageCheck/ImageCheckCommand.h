// The ImageCheck command line (the executable's main, callable in-process):
//   ImageCheck IMAGE.te [--map IMAGE.map]
// Prints the account; exit codes: 0 the image passes, 1 it fails the check, 2 bad usage or input.
#pragma once

#include <iosfwd>

namespace image {

int ImageCheckCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace image
