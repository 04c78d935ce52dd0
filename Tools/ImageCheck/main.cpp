// ImageCheck: proves a TE image's port-I/O site table against its decoded code.
//   ImageCheck IMAGE.te [--map IMAGE.map]
// Prints the account; exits 0 when the image passes, 1 when it does not, 2 on bad usage or input.
#include <cstdio>
#include <string>

#include "ImageCheck.h"

int main(int argc, char** argv) {
  std::string te, map;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--map" && i + 1 < argc) {
      map = argv[++i];
    } else if (te.empty()) {
      te = a;
    } else {
      te.clear();
      break;
    }
  }
  if (te.empty()) {
    std::fprintf(stderr, "usage: ImageCheck IMAGE.te [--map IMAGE.map]\n");
    return 2;
  }
  std::string error;
  auto result = image::CheckImageFile(te, map, error);
  if (!result) {
    std::fprintf(stderr, "ImageCheck: %s\n", error.c_str());
    return 2;
  }
  std::fputs(image::FormatCheck(*result).c_str(), stdout);
  return result->Ok() ? 0 : 1;
}
