// Ffs: packages the modules' TE images for a firmware volume.
//   Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs
//     wraps a TE image into a PEIM file (the GUID defaults to the module's own, ModuleFiles.h; the
//     image alignment is the one it was linked with, derived from its sections if not given);
//   Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...
//     builds a volume holding the files in order, each TE image rebased to where it runs in place
//     (with the top file: ending in a reset vector that halts; the volume must end at 4 GiB).
//   Ffs insert [--volume GUID] [--base ADDRESS] [--apriori GUID]... IN.fd OUT.fd FILE.ffs...
//     puts PEIM files into the PEI volume of a flash image (inside compressed sections too), each
//     TE image rebased to where that volume executes; --apriori lists a file in the PEI apriori
//     file so the core runs it in place before memory. Any refusal: one message, exit status 2.
// Nothing is written unless the whole output could be made.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "InsertFiles.h"
#include "ModuleFiles.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs\n"
               "       Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...\n"
               "       Ffs insert [--volume GUID] [--base ADDRESS] [--apriori GUID]... IN.fd OUT.fd FILE.ffs...\n");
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

int Refuse(const std::string& what) {
  std::fprintf(stderr, "Ffs insert: %s\n", what.c_str());
  return 2;
}

int Insert(const std::vector<std::string>& args) {
  fv::InsertOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if ((a == "--volume" || a == "--apriori") && i + 1 < args.size()) {
      std::optional<fv::Guid> g = fv::Guid::Parse(args[++i]);
      if (!g) return Refuse("\"" + args[i] + "\" is not a GUID (for " + a + ")");
      if (a == "--volume") options.volume = *g;
      else if (std::find(options.apriori.begin(), options.apriori.end(), *g) == options.apriori.end())
        options.apriori.push_back(*g);
    } else if (a == "--base" && i + 1 < args.size()) {
      uint64_t v = 0;
      if (!Number(args[++i], 0xFFFFFFFFu, v)) return Refuse("\"" + args[i] + "\" is not a 32-bit address (for --base)");
      options.base = v;
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() < 3) return Usage();
  std::string error;
  fv::Bytes flash;
  if (!image::ReadFile(paths[0], flash, error)) return Refuse(error);
  std::vector<fv::Bytes> files(paths.size() - 2);
  for (size_t i = 2; i < paths.size(); i++)
    if (!image::ReadFile(paths[i], files[i - 2], error)) return Refuse(error);
  fv::InsertReport report;
  std::optional<fv::Bytes> out = fv::InsertFiles(flash, files, options, error, &report);
  if (!out) return Refuse(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[1], *out, error)) return Refuse(error);
  std::printf("volume %s: %s\n", report.volume.ToString().c_str(), report.where.c_str());
  std::printf("executes at 0x%llX (%s)\n", (unsigned long long)report.base,
              report.baseDerived ? ("from the " + std::to_string(report.imagesAgreeing) + " images in it").c_str()
                                 : "given");
  for (const fv::InsertedFile& f : report.files)
    std::printf("%s %-12s file at 0x%05X, TE header at 0x%llX, image base 0x%llX, entry point 0x%llX%s\n",
                f.name.ToString().c_str(), f.userInterfaceName.c_str(), f.offset, (unsigned long long)f.teAddress,
                (unsigned long long)f.imageBase, (unsigned long long)f.entryPoint, f.apriori ? ", apriori" : "");
  if (!options.apriori.empty())
    std::printf("apriori file %s\n", report.aprioriMoved ? "moved to the free space (a pad file holds its place)" : "grown in place");
  std::printf("free space: 0x%X bytes before, 0x%X after\n", report.freeBefore, report.freeAfter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "file") return MakeFile(args);
  if (command == "volume") return MakeVolume(args);
  if (command == "insert") return Insert(args);
  return Usage();
}
