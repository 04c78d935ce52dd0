// Fuzzes the readers that take files from users: the TE reader with the image check behind it, and
// the PE32 reader with the TE builder behind it. Any input must give a result or a refusal, never a
// crash or an out-of-bounds access.
#include <cstddef>
#include <cstdint>

#include "ImageCheck.h"
#include "PeToTe.h"
#include "TeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image::Bytes bytes(data, data + size);
  std::string error;
  if (auto te = image::ParseTe(bytes, error)) {
    image::CheckImage(*te);
    image::Rebase(*te, 0xFFF00000);
  }
  if (auto pe = image::ParsePe(bytes, error)) {
    image::SiteTableContent table;
    table.codeStart = pe->entryPoint;
    table.codeLength = 1;
    if (auto te = image::BuildTe(*pe, table, error)) {
      image::ParseTe(*te, error);
    }
  }
  return 0;
}
