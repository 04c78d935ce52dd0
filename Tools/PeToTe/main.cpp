// PeToTe: converts a module's linked PE32 image and its link map into the TE image.
//   PeToTe --map Module.map [--code-end-symbol NAME] [--runtime-library NAME] Module.efi Module.te
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "PeToTe.h"

int main(int argc, char** argv) {
  image::ConvertOptions options;
  std::string mapPath, in, out;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--map" || a == "--code-end-symbol" || a == "--runtime-library") && i + 1 < argc) {
      std::string v = argv[++i];
      (a == "--map" ? mapPath : a == "--code-end-symbol" ? options.codeEndSymbol : options.runtimeLibrary) = v;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      in.clear();
      break;
    }
  }
  if (in.empty() || out.empty() || mapPath.empty()) {
    std::fprintf(stderr, "usage: PeToTe --map MAP [--code-end-symbol NAME] [--runtime-library NAME] IN.efi OUT.te\n");
    return 2;
  }
  std::string error;
  image::Bytes pe;
  image::Bytes mapBytes;
  if (!image::ReadFile(in, pe, error) || !image::ReadFile(mapPath, mapBytes, error)) {
    std::fprintf(stderr, "PeToTe: %s\n", error.c_str());
    return 1;
  }
  std::optional<image::Bytes> te =
      image::ConvertPeToTe(pe, std::string(mapBytes.begin(), mapBytes.end()), options, error);
  if (!te) {
    std::fprintf(stderr, "PeToTe: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  if (!image::WriteFileAtomically(out, *te, error)) {
    std::fprintf(stderr, "PeToTe: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
