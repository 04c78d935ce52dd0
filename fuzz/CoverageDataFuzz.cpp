// The coverage file reader (`peisim coverage --data`, the files PEI_COVERAGE_FILE appends to) on any
// text: it merges the records of the build's images, passes over those of any other, or refuses
// with one message naming the line; what it merges is written out and read back the same.
#include <string>

#include "Emulator/Coverage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two images of this "build"; the records of any other are read past.
  static const std::vector<sim::emu::KnownImage> kImages{{"VrConfigPei", 0x1234, 0x2000}, {"ClockGenPei", 0x5678, 0x1800}};
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::emu::CoverageData read;
  std::string error;
  if (!read.Parse(text, "fuzz.cov", kImages, error)) {
    if (error.rfind("fuzz.cov:", 0) != 0) __builtin_trap();       // every refusal names the file and line
    if (error.find('\n') != std::string::npos) __builtin_trap();  // ... in one line
    return 0;
  }
  if (read.Images().size() > kImages.size()) __builtin_trap();  // no record of another image kept
  for (const auto& [key, image] : read.Images()) {
    const sim::emu::KnownImage* known = nullptr;
    for (const auto& k : kImages)
      if (k.module == image.module && k.identity == image.identity) known = &k;
    if (!known || image.size > known->size) __builtin_trap();
  }
  const std::string written = read.Serialize();
  sim::emu::CoverageData again;
  if (!again.Parse(written, "again.cov", kImages, error) || again.Serialize() != written) __builtin_trap();
  return 0;
}
