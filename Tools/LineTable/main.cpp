// LineTableCheck: proves that a module's line-table twin holds exactly the shipped image's code
// and data (the build runs it after linking the twin).
//   LineTableCheck TWIN.efi IMAGE.te
#include <cstdio>
#include <string>

#include "ImageLines.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: LineTableCheck TWIN.efi IMAGE.te\n");
    return 2;
  }
  std::string error;
  std::optional<image::ImageLines> lines = image::LoadImageLines(argv[1], argv[2], nullptr, error);
  if (!lines) {
    std::fprintf(stderr, "LineTableCheck: %s\n", error.c_str());
    return 1;
  }
  size_t rows = 0;
  for (const auto& p : lines->pieces) rows += p.lines.size();
  std::printf("%s: %zu functions, %zu line rows, the same code and data as %s\n", argv[1], lines->pieces.size(), rows, argv[2]);
  return 0;
}
