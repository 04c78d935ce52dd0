// TwinFrames: the call-frame information of a module image, as a COFF object for its debug twin's
// link (the build runs it between the twin's first link and its last).
//   TwinFrames TWIN.efi IMAGE.te ENTRY_SYMBOL OUT.obj
#include <cstdio>
#include <string>

#include "CallFrames.h"
#include "FileIo/OutputFile.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: TwinFrames TWIN.efi IMAGE.te ENTRY_SYMBOL OUT.obj\n");
    return 2;
  }
  std::string error;
  image::TeImage te;
  std::optional<image::ImageLines> lines = image::LoadImageLines(argv[1], argv[2], &te, error);
  if (!lines) {
    std::fprintf(stderr, "TwinFrames: %s\n", error.c_str());
    return 1;
  }
  const image::CallFrames frames = image::AnalyzeCallFrames(te, *lines);
  for (const std::string& s : frames.skipped) std::fprintf(stderr, "TwinFrames: %s: no call-frame information for %s\n", argv[2], s.c_str());
  const image::Bytes obj = image::CallFrameObject(frames, argv[3], te.entryPoint);
  if (!fileio::WriteOutputFile(argv[4], obj, error)) {
    std::fprintf(stderr, "TwinFrames: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: call frames of %zu of %zu functions\n", argv[4], frames.functions.size(), lines->pieces.size());
  return 0;
}
