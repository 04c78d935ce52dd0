/*
 * Turns the command line into one call of CheckImageFile and maps its outcome to an exit code.
 * Arguments are handled strictly left to right, so --help or --version ends the run when it is
 * reached, and a bad argument before it wins. Reports, help and version go to out, while
 * complaints go to err. No file is touched until the whole line has been accepted.
 */
#include "ImageCheckCommand.h"

#include <ostream>
#include <string>

#include "ImageCheck.h"
#include "Tools/ToolVersion.h"

namespace image {

namespace {
constexpr const char* kUsage = "usage: ImageCheck IMAGE.te [--map IMAGE.map]\n       ImageCheck --help | --version\n";
}  // namespace

int ImageCheckCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::string te, map;
  bool haveTe = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      out << "ImageCheck: decodes a TE image's module code and proves its port-I/O site table (the link map, given or\n"
             "found next to the image as IMAGE.map, adds the runtime-routine check).\n"
          << kUsage << "Exit codes: 0 the image passes, 1 it fails the check, 2 bad usage or bad input.\n";
      return tools::kExitOk;
    }
    if (a == "--version") {
      out << "ImageCheck " << tools::kVersion << "\n";
      return tools::kExitOk;
    }
    if (a == "--map") {
      if (i + 1 >= argc) {
        err << "ImageCheck: --map needs a value\n" << kUsage;
        return tools::kExitBadInput;
      }
      // Takes the next argument as it stands, even one that starts with a dash; if --map is
      // repeated, the last value wins.
      map = argv[++i];
      // An empty map is also the value left when --map is absent, so an explicit empty path has to
      // be refused here to keep the two cases apart.
      if (map.empty()) {
        err << "ImageCheck: an empty path names no link map file\n";
        return tools::kExitBadInput;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      err << "ImageCheck: unknown option " << a << "\n" << kUsage;
      return tools::kExitBadInput;
    } else if (!haveTe) {
      // A separate flag records the image, so an empty argument still counts as the one image
      // given. A lone "-" also lands here as a path, because options need at least two characters.
      te = a, haveTe = true;
    } else {
      err << "ImageCheck: one image, not also " << a << "\n" << kUsage;
      return tools::kExitBadInput;
    }
  }
  if (!haveTe) {
    err << "ImageCheck: IMAGE.te is required\n" << kUsage;
    return tools::kExitBadInput;
  }
  std::string error;
  std::optional<ImageCheckResult> result = CheckImageFile(te, map, error);
  // No result means the check could not be carried out, which counts as bad input; an image that
  // was checked and did not pass gets the other failure code below.
  if (!result) {
    err << "ImageCheck: " << error << "\n";
    return tools::kExitBadInput;
  }
  out << FormatCheck(*result);
  return result->Ok() ? tools::kExitOk : tools::kExitFailed;
}

}  // namespace image
