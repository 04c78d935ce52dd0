// The PeToTe command line (the executable's main, callable in-process):
//   PeToTe --map MAP [--code-end-symbol NAME] [--runtime-library NAME] IN.efi OUT.te
// Exit codes: 0 written; 2 bad usage or bad input (unreadable or malformed PE32 or map, a map that
// does not belong to the PE32, a map without port-access markers for code that has port accesses,
// an output that cannot be written).
#pragma once

#include <iosfwd>

namespace image {

int PeToTeCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace image
