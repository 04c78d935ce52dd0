// Ffs: packages the modules' TE images for a firmware volume.
//   Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs
//     wraps a TE image into a PEIM file (the GUID defaults to the module's own, ModuleFiles.h; the
//     image alignment is the one it was linked with, derived from its sections if not given);
//   Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...
//     builds a volume holding the files in order, each TE image rebased to where it runs in place
//     (with the top file: ending in a reset vector that halts; the volume must end at 4 GiB).
// Nothing is written unless the whole output could be made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "ModuleFiles.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs\n"
               "       Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...\n");
  return 2;
}

bool Number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && out <= max;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "Ffs: %s\n", what.c_str());
  return 1;
}

int MakeFile(const std::vector<std::string>& args) {
  std::string module, guid, version, build, alignment = "0";
  std::vector<std::string> paths;
  bool haveVersion = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if ((a == "--module" || a == "--guid" || a == "--version" || a == "--build-number" || a == "--image-alignment") &&
        i + 1 < args.size()) {
      const std::string& v = args[++i];
      (a == "--module" ? module : a == "--guid" ? guid : a == "--version" ? version : a == "--build-number" ? build : alignment) = v;
      haveVersion |= a == "--version";
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      paths.push_back(a);
    }
  }
  uint64_t buildNumber = 0, imageAlignment = 0;
  if (module.empty() || !haveVersion || paths.size() != 2 || !Number(build, 0xFFFF, buildNumber) ||
      !Number(alignment, 0x10000, imageAlignment))
    return Usage();
  if (guid.empty()) {
    const char* known = fv::ModuleFileGuid(module);
    if (!known) return Fail("no file GUID is assigned to module " + module + "; give one with --guid");
    guid = known;
  }
  std::optional<fv::Guid> name = fv::Guid::Parse(guid);
  if (!name) return Fail("\"" + guid + "\" is not a GUID (expected the form 8C8CE578-8A3D-4F1C-9935-896185C32DD3)");

  fv::PeimFileContents contents{*name, module, version, uint16_t(buildNumber), fv::TrueDependencyExpression(),
                        uint32_t(imageAlignment)};
  std::string error;
  fv::Bytes te;
  if (!image::ReadFile(paths[0], te, error)) return Fail(error);
  std::optional<fv::Bytes> file = fv::BuildPeimFile(te, contents, error);
  if (!file) return Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[1], *file, error)) return Fail(error);
  return 0;
}

int MakeVolume(const std::vector<std::string>& args) {
  fv::VolumeLayout layout;
  bool haveBase = false, haveSize = false;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    uint64_t v = 0;
    if ((a == "--base" || a == "--size" || a == "--block-size") && i + 1 < args.size()) {
      if (!Number(args[++i], 0xFFFFFFFFu, v)) return Fail("\"" + args[i] + "\" is not a 32-bit number (for " + a + ")");
      if (a == "--base") layout.base = v, haveBase = true;
      if (a == "--size") layout.size = uint32_t(v), haveSize = true;
      if (a == "--block-size") layout.blockSize = uint32_t(v);
    } else if (a == "--halting-top-file") {
      layout.haltingTopFile = true;
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      paths.push_back(a);
    }
  }
  if (!haveBase || !haveSize || paths.size() < 2) return Usage();
  std::string error;
  std::vector<fv::Bytes> files(paths.size() - 1);
  for (size_t i = 1; i < paths.size(); i++)
    if (!image::ReadFile(paths[i], files[i - 1], error)) return Fail(error);
  std::optional<fv::Bytes> volume = fv::BuildVolume(files, layout, error);
  if (!volume) return Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[0], *volume, error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "file") return MakeFile(args);
  if (command == "volume") return MakeVolume(args);
  return Usage();
}
