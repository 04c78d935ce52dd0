// The Ffs command line (the executable's main, callable in-process):
//   Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs
//     wraps a TE image into a PEIM file (the GUID defaults to the module's own, ModuleFiles.h; the
//     image alignment is the one it was linked with, derived from its sections if not given);
//   Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...
//     builds a volume holding the files in order, each TE image rebased to where it runs in place
//     (with the top file: ending in a reset vector that halts; the volume must end at 4 GiB).
//   Ffs insert [--volume GUID] [--base ADDRESS] [--apriori GUID]... IN.fd OUT.fd FILE.ffs...
//     puts PEIM files into the PEI volume of a flash image (inside compressed sections too), each
//     TE image rebased to where that volume executes; --apriori appends a file to the PEI apriori
//     file, so that the core runs it first, in place (InsertFiles.h); prints where each file went.
// Nothing is written unless the whole output could be made. Exit codes: 0 written, 2 bad usage or
// bad input (nothing is written).
#pragma once

#include <iosfwd>

namespace fv {

int FfsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace fv
