// The packaging tool's readers and builders on any input. They build or refuse with a message;
// what they build must read back with the same checks.
//   byte 0: what the rest is: 0 a firmware volume, 1 a firmware file (then put into a volume),
//   2 a TE image (then wrapped into a PEIM file).
#include <string>

#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  const uint8_t kind = in.U8() % 3;
  const fv::Bytes rest = in.Rest();
  std::string error;
  if (kind == 0) {
    if (!fv::ParseVolume(rest, error) && error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (kind == 1) {
    if (!fv::ParseFirmwareFile(rest, error)) {
      if (error.empty()) __builtin_trap();
      return 0;
    }
    std::optional<fv::Bytes> volume = fv::BuildVolume({rest}, {0xFFFE0000, 0x20000, 0x1000, true}, error);
    if (!volume) {
      if (error.empty()) __builtin_trap();
      return 0;
    }
    if (!fv::ParseVolume(*volume, error)) __builtin_trap();  // the builder wrote a volume its reader refuses
    return 0;
  }
  fv::PeimFileContents contents{*fv::Guid::Parse("3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60"), "Fuzz", "1.0", 1,
                        fv::TrueDependencyExpression(), 0};
  std::optional<fv::Bytes> file = fv::BuildPeimFile(rest, contents, error);
  if (!file) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (!fv::ParseFirmwareFile(*file, error)) __builtin_trap();
  if (!fv::BuildVolume({*file}, {0xFFFE0000, 0x20000, 0x1000, true}, error) && error.find("no room") == std::string::npos)
    __builtin_trap();  // a file the PEIM builder made is placed unless it is too large
  return 0;
}
