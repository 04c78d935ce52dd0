// The PE-to-TE converter on any input: a link map and a PE32 file. It converts or refuses with a
// message; a TE image it produces must read back.
//   bytes 0-1: length of the map text; the map text; then the PE32 file.
#include <string>

#include "FuzzSupport.h"
#include "PeToTe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  const size_t mapLength = in.U16();
  const std::vector<uint8_t> map = in.Bytes(mapLength);
  const image::Bytes pe = in.Rest();
  image::ConvertOptions options;
  options.runtimeLibrary = "PeiRuntime";
  std::string error;
  std::optional<image::Bytes> te = image::ConvertPeToTe(pe, std::string(map.begin(), map.end()), options, error);
  if (!te) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::string check;
  if (!image::ParseTe(*te, check)) __builtin_trap();  // the converter wrote an image its reader refuses
  return 0;
}
