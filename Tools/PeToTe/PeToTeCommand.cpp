#include "PeToTeCommand.h"

#include <ostream>
#include <string>

#include "FileIo/RunFiles.h"
#include "ImageCheck.h"
#include "PeToTe.h"
#include "Tools/ToolVersion.h"

namespace image {

namespace {

constexpr const char* kUsage =
    "usage: PeToTe --map MAP [--code-end-symbol NAME] [--runtime-library NAME] IN.efi OUT.te\n"
    "       PeToTe --help | --version\n";

}  // namespace

int PeToTeCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  ConvertOptions options;
  std::string mapPath, in, out_;
  bool haveMap = false, haveIn = false, haveOut = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      out << "PeToTe: converts a module's linked PE32 image and its link map into the TE image that runs in place,\n"
             "with the port-I/O site table from the map's markers.\n"
          << kUsage << "Exit codes: 0 written, 2 bad usage or bad input (nothing is written).\n";
      return tools::kExitOk;
    }
    if (a == "--version") {
      out << "PeToTe " << tools::kVersion << "\n";
      return tools::kExitOk;
    }
    if (a == "--map" || a == "--code-end-symbol" || a == "--runtime-library") {
      if (i + 1 >= argc) {
        err << "PeToTe: " << a << " needs a value\n" << kUsage;
        return tools::kExitBadInput;
      }
      const std::string v = argv[++i];
      if (a == "--map") mapPath = v, haveMap = true;
      else if (a == "--code-end-symbol") options.codeEndSymbol = v;
      else options.runtimeLibrary = v;
    } else if (a.size() > 1 && a[0] == '-') {
      err << "PeToTe: unknown option " << a << "\n" << kUsage;
      return tools::kExitBadInput;
    } else if (!haveIn) {
      in = a, haveIn = true;
    } else if (!haveOut) {
      out_ = a, haveOut = true;
    } else {
      err << "PeToTe: one input and one output, not also " << a << "\n" << kUsage;
      return tools::kExitBadInput;
    }
  }
  if (!haveIn || !haveOut || !haveMap) {
    err << "PeToTe: " << (!haveMap ? "--map MAP" : !haveIn ? "IN.efi" : "OUT.te") << " is required\n" << kUsage;
    return tools::kExitBadInput;
  }
  // The inputs first, so that the output's check knows them.
  const fileio::RunFiles run;
  std::string error;
  Bytes pe, mapBytes;
  if (!ReadFile(in, pe, error, fileio::kPeImageInput) || !ReadFile(mapPath, mapBytes, error, fileio::kLinkMapInput) ||
      !fileio::CheckOutputTarget(out_, error)) {
    err << "PeToTe: " << error << "\n";
    return tools::kExitBadInput;
  }
  const std::string mapText(mapBytes.begin(), mapBytes.end());
  // Each file's own faults name that file; a disagreement between them names both.
  if (!ParsePe(pe, error)) {
    err << "PeToTe: " << in << ": " << error << "\n";
    return tools::kExitBadInput;
  }
  std::optional<LinkMap> map = ParseLinkMap(mapText, error);
  if (!map) {
    err << "PeToTe: " << mapPath << ": " << error << "\n";
    return tools::kExitBadInput;
  }
  std::optional<Bytes> te = ConvertPeToTe(pe, mapText, options, error);
  if (!te) {
    err << "PeToTe: " << in << " with " << mapPath << ": " << error << "\n";
    return tools::kExitBadInput;
  }
  // A map without markers gives an empty site table; for a module that accesses ports, the map is
  // not the one the marked build wrote.
  std::optional<TeImage> parsed = ParseTe(*te, error);
  if (parsed && parsed->siteTable.regions.empty()) {
    const ImageCheckResult check = CheckImage(*parsed, &*map, options.runtimeLibrary.empty() ? "PeiRuntime" : options.runtimeLibrary);
    if (check.portIoCount > 0) {
      err << "PeToTe: " << mapPath << ": the link map has no port-access markers (IoSiteB<n>/IoSiteE<n>), but the code of " << in
          << " has " << check.portIoCount << " port accesses; give the map the linker wrote for this image\n";
      return tools::kExitBadInput;
    }
  }
  if (!WriteFileAtomically(out_, *te, error)) {
    err << "PeToTe: " << error << "\n";
    return tools::kExitBadInput;
  }
  return tools::kExitOk;
}

}  // namespace image
