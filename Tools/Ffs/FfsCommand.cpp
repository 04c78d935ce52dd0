#include "FfsCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "InsertFiles.h"
#include "ModuleFiles.h"
#include "FileIo/RunFiles.h"
#include "Tools/ToolVersion.h"

namespace fv {

namespace {

constexpr const char* kUsage =
    "usage: Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs\n"
    "       Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...\n"
    "       Ffs insert [--volume GUID] [--base ADDRESS] [--apriori GUID]... IN.fd OUT.fd FILE.ffs...\n"
    "       Ffs --help | --version\n";

struct Io {
  std::ostream& out;
  std::ostream& err;
  int Usage(const std::string& why) const {
    err << "Ffs: " << why << "\n" << kUsage;
    return tools::kExitBadInput;
  }
  int Fail(const std::string& what) const {
    err << "Ffs: " << what << "\n";
    return tools::kExitBadInput;
  }
};

bool Number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && out <= max;
}

bool IsOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

int MakeFile(const std::vector<std::string>& args, const Io& io) {
  std::string module, guid, version, build, alignment;
  std::vector<std::string> paths;
  bool haveVersion = false, haveBuild = false, haveAlignment = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--module" || a == "--guid" || a == "--version" || a == "--build-number" || a == "--image-alignment") {
      if (i + 1 >= args.size()) return io.Usage(a + " needs a value");
      const std::string& v = args[++i];
      (a == "--module" ? module : a == "--guid" ? guid : a == "--version" ? version : a == "--build-number" ? build : alignment) = v;
      haveVersion |= a == "--version";
      haveBuild |= a == "--build-number";
      haveAlignment |= a == "--image-alignment";
    } else if (IsOption(a)) {
      return io.Usage("unknown option " + a + " for file");
    } else {
      paths.push_back(a);
    }
  }
  if (module.empty()) return io.Usage("file needs --module NAME");
  if (!haveVersion) return io.Usage("file needs --version TEXT");
  if (!haveBuild) return io.Usage("file needs --build-number N");
  if (paths.size() != 2) return io.Usage("file takes one TE image and one output file, found " + std::to_string(paths.size()) + " paths");
  uint64_t buildNumber = 0, imageAlignment = 0;
  if (!Number(build, 0xFFFF, buildNumber)) return io.Fail("--build-number: \"" + build + "\" is not a number from 0 to 65535");
  if (haveAlignment) {
    if (!Number(alignment, 0x10000, imageAlignment) || imageAlignment == 0)
      return io.Fail("--image-alignment: \"" + alignment + "\" is not an alignment from 1 to 65536 bytes");
  }
  if (guid.empty()) {
    const char* known = ModuleFileGuid(module);
    if (!known) return io.Fail("no file GUID is assigned to module " + module + "; give one with --guid");
    guid = known;
  }
  std::optional<Guid> name = Guid::Parse(guid);
  if (!name) return io.Fail("\"" + guid + "\" is not a GUID (expected the form 8C8CE578-8A3D-4F1C-9935-896185C32DD3)");

  std::string error;
  PeimFileContents contents{*name, module, version, uint16_t(buildNumber), TrueDependencyExpression(), uint32_t(imageAlignment)};
  Bytes te;
  if (!image::ReadFile(paths[0], te, error, fileio::kTeImageInput)) return io.Fail(error);
  if (!fileio::CheckOutputTarget(paths[1], error)) return io.Fail(error);
  std::optional<Bytes> file = BuildPeimFile(te, contents, error);
  if (!file) return io.Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[1], *file, error)) return io.Fail(error);
  return tools::kExitOk;
}

int MakeVolume(const std::vector<std::string>& args, const Io& io) {
  VolumeLayout layout;
  bool haveBase = false, haveSize = false;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    uint64_t v = 0;
    if (a == "--base" || a == "--size" || a == "--block-size") {
      if (i + 1 >= args.size()) return io.Usage(a + " needs a value");
      if (!Number(args[++i], 0xFFFFFFFFu, v)) return io.Fail(a + ": \"" + args[i] + "\" is not a 32-bit number");
      if (a == "--base") layout.base = v, haveBase = true;
      if (a == "--size") layout.size = uint32_t(v), haveSize = true;
      if (a == "--block-size") layout.blockSize = uint32_t(v);
    } else if (a == "--halting-top-file") {
      layout.haltingTopFile = true;
    } else if (IsOption(a)) {
      return io.Usage("unknown option " + a + " for volume");
    } else {
      paths.push_back(a);
    }
  }
  if (!haveBase) return io.Usage("volume needs --base ADDRESS");
  if (!haveSize) return io.Usage("volume needs --size BYTES");
  if (paths.size() < 2) return io.Usage("volume takes the output file and at least one firmware file");
  std::string error;
  std::vector<Bytes> files(paths.size() - 1);
  for (size_t i = 1; i < paths.size(); i++)
    if (!image::ReadFile(paths[i], files[i - 1], error, fileio::kFirmwareFileInput)) return io.Fail(error);
  if (!fileio::CheckOutputTarget(paths[0], error)) return io.Fail(error);
  const std::vector<std::string> names(paths.begin() + 1, paths.end());
  std::optional<Bytes> volume = BuildVolume(files, layout, error, nullptr, &names);
  if (!volume) return io.Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[0], *volume, error)) return io.Fail(error);
  return tools::kExitOk;
}

std::string HexText(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

int Insert(const std::vector<std::string>& args, const Io& io) {
  InsertOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--volume" || a == "--apriori" || a == "--base") {
      if (i + 1 >= args.size()) return io.Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--base") {
        uint64_t base = 0;
        if (!Number(v, 0xFFFFFFFFu, base)) return io.Fail("--base: \"" + v + "\" is not a 32-bit address");
        options.base = base;
        continue;
      }
      std::optional<Guid> g = Guid::Parse(v);
      if (!g) return io.Fail(a + ": \"" + v + "\" is not a GUID (expected the form 8C8CE578-8A3D-4F1C-9935-896185C32DD3)");
      if (a == "--volume") options.volume = *g;
      else if (std::find(options.apriori.begin(), options.apriori.end(), *g) == options.apriori.end())
        options.apriori.push_back(*g);
    } else if (IsOption(a)) {
      return io.Usage("unknown option " + a + " for insert");
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() < 3) return io.Usage("insert takes the flash image, the output file and at least one firmware file");
  std::string error;
  Bytes flash;
  if (!image::ReadFile(paths[0], flash, error, fileio::kFlashImageInput)) return io.Fail(error);
  std::vector<Bytes> files(paths.size() - 2);
  for (size_t i = 2; i < paths.size(); i++)
    if (!image::ReadFile(paths[i], files[i - 2], error, fileio::kFirmwareFileInput)) return io.Fail(error);
  if (!fileio::CheckOutputTarget(paths[1], error)) return io.Fail(error);
  InsertReport report;
  std::optional<Bytes> result = InsertFiles(flash, files, options, error, &report);
  if (!result) return io.Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[1], *result, error)) return io.Fail(error);
  io.out << "volume " << report.volume.ToString() << ": " << report.where << "\n"
         << "executes at " << HexText(report.base)
         << (report.baseDerived ? " (from the " + std::to_string(report.imagesAgreeing) + " images in it)" : " (given)") << "\n";
  for (const InsertedFile& f : report.files)
    io.out << f.name.ToString() << " " << f.userInterfaceName << " file at " << HexText(f.offset) << ", TE header at "
           << HexText(f.teAddress) << ", image base " << HexText(f.imageBase) << ", entry point " << HexText(f.entryPoint)
           << (f.apriori ? ", apriori" : "") << "\n";
  if (!options.apriori.empty())
    io.out << "apriori file " << (report.aprioriMoved ? "moved to the free space (a pad file holds its old place)" : "grown in place")
           << "\n";
  io.out << "free space: " << HexText(report.freeBefore) << " bytes before, " << HexText(report.freeAfter) << " after\n";
  return tools::kExitOk;
}

}  // namespace

int FfsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Io io{out, err};
  const fileio::RunFiles run;  // the files read, never written over
  if (argc < 2) return io.Usage("a command is required (file, volume or insert)");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    out << "Ffs: packages the modules' TE images as PEIM firmware files, builds a firmware volume of them, and puts\n"
           "them into the PEI volume of an existing flash image.\n"
        << kUsage << "Exit codes: 0 written, 2 bad usage or bad input (nothing is written).\n";
    return tools::kExitOk;
  }
  if (command == "--version") {
    out << "Ffs " << tools::kVersion << "\n";
    return tools::kExitOk;
  }
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return tools::kExitOk;
    }
  if (command == "file") return MakeFile(args, io);
  if (command == "volume") return MakeVolume(args, io);
  if (command == "insert") return Insert(args, io);
  return io.Usage("unknown command \"" + command + "\" (the commands are file, volume and insert)");
}

}  // namespace fv
