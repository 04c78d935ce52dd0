// Ffs insert on any flash image: it puts a small firmware file into the PEI volume (listed in the
// apriori file, at a given execution address) or refuses with a message; what it returns is the
// same size as its input and holds the file where it said (it reads its result back itself).
//   byte 0: bit 0 set: the volume executes where its images say (no --base); bit 1 set: a file of
//   the same name in the volume is replaced (--replace). The map of the result must list the file
//   where it was put.
#include <string>

#include "FuzzSupport.h"
#include "InsertFiles.h"

namespace {

// A freeform file with one raw section (no image to rebase), state as in a volume with erase
// polarity 1, both checksums set.
fv::Bytes SmallFile() {
  fv::Bytes f(24 + 8, 0);
  const fv::Guid name = *fv::Guid::Parse("7D9B4C21-3E5F-4A68-9B0C-1D2E3F405162");
  std::copy(name.bytes.begin(), name.bytes.end(), f.begin());
  f[0x12] = 0x02;
  f[0x14] = uint8_t(f.size());
  f[0x17] = 0xF8;
  f[24] = 8;
  f[27] = 0x19;
  fv::SealFile(f, 0);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  const fv::Bytes flash = in.Rest();
  static const fv::Bytes file = SmallFile();
  fv::InsertOptions options;
  options.apriori = {fv::Guid::FromBytes(file.data())};
  if (!(flags & 1)) options.base = 0x820000;
  options.replace = (flags & 2) != 0;
  std::string error;
  fv::InsertReport report;
  std::optional<fv::Bytes> out = fv::InsertFiles(flash, {file}, options, error, &report);
  if (!out) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (out->size() != flash.size() || report.files.size() != 1) __builtin_trap();
  bool mapped = false;
  for (const fv::MapEntry& f : report.volumeFiles) mapped |= f.name == report.files[0].name && f.offset == report.files[0].offset;
  if (!mapped) __builtin_trap();
  return 0;
}
