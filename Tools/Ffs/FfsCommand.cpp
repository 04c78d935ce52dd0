#include "FfsCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "DebugPe.h"
#include "FfsLayout.h"
#include "FirmwareFile.h"
#include "FirmwareVolume.h"
#include "ImageLines.h"
#include "InsertFiles.h"
#include "ModuleFiles.h"
#include "VariableStore.h"
#include "FileIo/InputKinds.h"
#include "FileIo/NumberArgument.h"
#include "FileIo/RunFiles.h"
#include "Tools/ToolVersion.h"

namespace fv {

namespace {

constexpr const char* kUsage =
    "usage: Ffs file --module NAME [--guid GUID] --version TEXT --build-number N [--image-alignment N] IN.te OUT.ffs\n"
    "       Ffs volume --base ADDRESS --size BYTES [--block-size BYTES] [--halting-top-file] OUT.fv IN.ffs...\n"
    "       Ffs insert [--volume GUID] [--base ADDRESS] [--apriori GUID|MODULE]... [--replace] IN.fd OUT.fd FILE.ffs...\n"
    "       Ffs variable --name NAME --guid GUID [--attributes N] [--max-size BYTES] --data FILE IN.fd OUT.fd\n"
    "       Ffs --help | --version\n";

// Holds references only, so both streams must outlive it. Usage is for a malformed command line
// and repeats the syntax; Fail is for a bad value or a failed step and prints the reason alone.
// Both return the same exit code, so a handler can return their result directly.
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

// A lone "-" counts as a path. A path that starts with a dash needs a prefix such as "./".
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
  std::string why;
  if (!fileio::ParseNumberArgument({"--build-number", "a number", 0, 0xFFFF}, build, buildNumber, why)) return io.Fail(why);
  if (haveAlignment) {
    if (!fileio::ParseNumberArgument({"--image-alignment", "an alignment in bytes", 1, 0x10000}, alignment, imageAlignment, why))
      return io.Fail(why);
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
      // A volume is at most what the volume backend reads (16 MiB), and lies below 4 GiB.
      const fileio::NumberArgument spec = a == "--base" ? fileio::NumberArgument{"--base", "an address", 0, 0xFFFFFFFFu, true}
                                          : a == "--size" ? fileio::NumberArgument{"--size", "a volume size", 0x48, fileio::kVolumeInput.maxBytes, true}
                                                          : fileio::NumberArgument{"--block-size", "a block size", 1, fileio::kVolumeInput.maxBytes, true};
      std::string why;
      if (!fileio::ParseNumberArgument(spec, args[++i], v, why)) return io.Fail(why);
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

// The longest result is "0x", 16 digits and the terminator, 19 bytes, which fits the buffer.
std::string HexText(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case 0x01: return "raw";
    case 0x02: return "freeform";
    case 0x03: return "SEC core";
    case 0x04: return "PEI core";
    case 0x05: return "DXE core";
    case 0x06: return "PEIM";
    case 0x07: return "driver";
    case 0x08: return "PEIM+driver";
    case 0x09: return "application";
    case 0x0A: return "MM";
    case 0x0B: return "volume image";
  }
  return "type " + HexText(type);
}

// The map of the target volume in the result: every file with its image's base and entry point.
std::string VolumeMap(const std::string& output, const InsertReport& report) {
  std::string text = "# The volume " + report.volume.ToString() + " of " + output + " (" + report.where + "), executing at " +
                     HexText(report.base) + ", as Ffs insert left it.\n";
  char line[256];
  std::snprintf(line, sizeof line, "# %-36s  %-12s  %-10s  %-8s  %-5s  %-10s  %-10s  %s\n", "file", "type", "offset", "size",
                "image", "base", "entry", "name");
  text += line;
  for (const MapEntry& f : report.volumeFiles) {
    bool inserted = false;
    for (const InsertedFile& i : report.files) inserted |= i.name == f.name;
    const bool image = !f.imageKind.empty();
    std::snprintf(line, sizeof line, "%-38s  %-12s  %-10s  %-8s  %-5s  %-10s  %-10s  %s%s\n", f.name.ToString().c_str(),
                  FileTypeName(f.type).c_str(), HexText(f.offset).c_str(), HexText(f.size).c_str(),
                  image ? f.imageKind.c_str() : "-", image ? HexText(f.imageBase).c_str() : "-",
                  image ? HexText(f.entryPoint).c_str() : "-", f.userInterfaceName.empty() ? "-" : f.userInterfaceName.c_str(),
                  inserted ? " (inserted)" : "");
    text += line;
  }
  return text;
}

// The debug twin beside a firmware file: <folder of FILE.ffs>/<module name>.dwarf.efi.
std::string TwinPath(const std::string& ffsPath, const std::string& module) {
  const size_t slash = ffsPath.rfind('/');
  return (slash == std::string::npos ? std::string() : ffsPath.substr(0, slash + 1)) + module + ".dwarf.efi";
}

// The gdb script: each inserted module's debug twin at the address its image runs at. A twin is
// used only once it is proven to hold the inserted image's code (the image as given, before the
// rebase); the script says why a module has none.
std::string GdbScript(const std::string& output, const InsertReport& report, const std::vector<FirmwareFile>& inputs,
                      const std::vector<std::string>& inputPaths, const Io& io) {
  std::string text = "# gdb: the debug twins of the modules Ffs insert put into " + output +
                     ", at the addresses they run at there.\n"
                     "# Load it once connected to the machine: gdb -ex 'target remote HOST:PORT' -x " + output + ".gdb\n";
  for (size_t i = 0; i < report.files.size() && i < inputs.size(); i++) {
    const InsertedFile& placed = report.files[i];
    const std::string& module = placed.userInterfaceName;
    const std::string twinPath = TwinPath(inputPaths[i], module);
    const FileSection* section = inputs[i].Find(kSectionTe);
    std::string why;
    const bool plainName = module.find_first_of("/\\") == std::string::npos && module != "." && module != "..";
    if (module.empty()) why = "the file has no module name";
    else if (!plainName) why = "its module name is no file name";
    else if (!section) why = "the file holds no TE image";
    Bytes twinFile;
    std::error_code ec;
    if (why.empty() && !std::filesystem::is_regular_file(twinPath, ec)) why = "no debug twin " + twinPath;
    std::optional<image::DebugPe> twin;
    std::optional<image::ImageLines> lines;
    if (why.empty()) {
      if (image::ReadFile(twinPath, twinFile, why, fileio::kPeImageInput)) twin = image::ParseDebugPe(twinFile, why);
      if (twin) {
        const Bytes teFile(inputs[i].bytes.begin() + section->DataOffset(), inputs[i].bytes.begin() + section->offset + section->size);
        std::optional<image::TeImage> te = image::ParseTe(teFile, why);
        if (te) lines = image::MatchTwin(*twin, *te, why);
        if (!lines) {
          why = twinPath + " does not describe the image in " + inputPaths[i] + ": " + why;
          io.err << "Ffs: note: " << why << "; it is left out of the gdb script\n";
        }
      } else {
        why = twinPath + ": " + why;
      }
    }
    if (!lines) {
      text += "# " + module + " (" + placed.name.ToString() + "): not loaded: " + why + "\n";
      continue;
    }
    std::error_code absolute;
    const std::string full = std::filesystem::absolute(twinPath, absolute).lexically_normal().string();
    if (full.find_first_of("\"\n\r") != std::string::npos) {
      text += "# " + module + " (" + placed.name.ToString() + "): not loaded: the twin's path cannot be quoted for gdb\n";
      continue;
    }
    text += "# " + module + " (" + placed.name.ToString() + "): image base " + HexText(placed.imageBase) + ", entry point " +
            HexText(placed.entryPoint) + "\n";
    text += "add-symbol-file \"" + full + "\" -o " + HexText(placed.imageBase - twin->imageBase - lines->distance) + "\n";
  }
  return text;
}

int Insert(const std::vector<std::string>& args, const Io& io) {
  InsertOptions options;
  std::vector<std::string> paths, apriori;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--volume" || a == "--apriori" || a == "--base") {
      if (i + 1 >= args.size()) return io.Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--base") {
        uint64_t base = 0;
        std::string why;
        if (!fileio::ParseNumberArgument({"--base", "an address", 0, 0xFFFFFFFFu, true}, v, base, why)) return io.Fail(why);
        options.base = base;
      } else if (a == "--apriori") {
        apriori.push_back(v);
      } else {
        std::optional<Guid> g = Guid::Parse(v);
        if (!g) return io.Fail(a + ": \"" + v + "\" is not a GUID (expected the form 8C8CE578-8A3D-4F1C-9935-896185C32DD3)");
        options.volume = *g;
      }
    } else if (a == "--replace") {
      options.replace = true;
    } else if (IsOption(a)) {
      return io.Usage("unknown option " + a + " for insert");
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() < 3) return io.Usage("insert takes the flash image, the output file and at least one firmware file");
  const std::string& output = paths[1];
  const std::string mapPath = output + ".map", scriptPath = output + ".gdb";
  std::string error;
  Bytes flash;
  if (!image::ReadFile(paths[0], flash, error, fileio::kFlashImageInput)) return io.Fail(error);
  const std::vector<std::string> inputPaths(paths.begin() + 2, paths.end());
  std::vector<Bytes> files(inputPaths.size());
  std::vector<FirmwareFile> inputs;
  for (size_t i = 0; i < inputPaths.size(); i++) {
    if (!image::ReadFile(inputPaths[i], files[i], error, fileio::kFirmwareFileInput)) return io.Fail(error);
    std::optional<FirmwareFile> f = ParseFirmwareFile(files[i], error);
    if (!f) return io.Fail(inputPaths[i] + ": not a firmware file: " + error);
    inputs.push_back(std::move(*f));
  }
  for (const std::string& target : {output, mapPath, scriptPath})
    if (!fileio::CheckOutputTarget(target, error)) return io.Fail(error);
  // --apriori names a file by GUID or by its module (user-interface) name, in the order given.
  for (const std::string& v : apriori) {
    std::optional<Guid> g = Guid::Parse(v);
    if (!g) {
      std::vector<const FirmwareFile*> named;
      std::string names;
      for (const FirmwareFile& f : inputs) {
        if (f.UserInterfaceName() == v) named.push_back(&f);
        names += (names.empty() ? "" : ", ") + (f.UserInterfaceName().empty() ? f.name.ToString() : f.UserInterfaceName());
      }
      if (named.empty())
        return io.Fail("--apriori \"" + v + "\" is neither a GUID nor the module name of a file being inserted (" + names + ")");
      if (named.size() > 1)
        return io.Fail("--apriori \"" + v + "\" names " + std::to_string(named.size()) + " of the files being inserted; give its GUID");
      g = named[0]->name;
    }
    if (std::find(options.apriori.begin(), options.apriori.end(), *g) == options.apriori.end()) options.apriori.push_back(*g);
  }
  InsertReport report;
  std::optional<Bytes> result = InsertFiles(flash, files, options, error, &report);
  if (!result) {
    const bool input = report.inputAtFault >= 0 && size_t(report.inputAtFault) < inputPaths.size();
    return io.Fail((input ? inputPaths[size_t(report.inputAtFault)] : paths[0]) + ": " + error);
  }
  const std::string map = VolumeMap(output, report), script = GdbScript(output, report, inputs, inputPaths, io);
  if (!image::WriteFileAtomically(output, *result, error)) return io.Fail(error);
  if (!fileio::WriteOutputFile(mapPath, map, error) || !fileio::WriteOutputFile(scriptPath, script, error)) {
    std::remove(output.c_str());
    std::remove(mapPath.c_str());
    return io.Fail(error);
  }
  io.out << "volume " << report.volume.ToString() << ": " << report.where << "\n"
         << "executes at " << HexText(report.base)
         << (report.baseDerived ? " (from the " + std::to_string(report.imagesAgreeing) + " images in it)" : " (given)") << "\n";
  for (const InsertedFile& f : report.files)
    io.out << f.name.ToString() << " " << f.userInterfaceName << " file at " << HexText(f.offset)
           << (f.te ? ", TE header at " + HexText(f.teAddress) + ", image base " + HexText(f.imageBase) + ", entry point " +
                          HexText(f.entryPoint)
                    : std::string(", no TE image (nothing rebased)"))
           << (f.apriori ? ", apriori" : "") << (f.replaced ? ", replaces the file at " + HexText(*f.replaced) : "") << "\n";
  using Apriori = InsertReport::Apriori;
  if (!options.apriori.empty())
    io.out << "apriori file "
           << (report.apriori == Apriori::Moved   ? "grown and moved to the free space (a pad file holds its old place)"
               : report.apriori == Apriori::Made  ? "made in the free space (the volume had none)"
               : report.apriori == Apriori::Grown ? "grown in place"
                                                  : "unchanged (it lists every file named already)")
           << "\n";
  io.out << "free space: " << HexText(report.freeBefore) << " bytes before, " << HexText(report.freeAfter) << " after\n"
         << "map of the volume: " << mapPath << "\ngdb script: " << scriptPath << "\n";
  return tools::kExitOk;
}

int SetVariableCommand(const std::vector<std::string>& args, const Io& io) {
  Variable variable;
  std::string dataPath;
  bool haveName = false, haveGuid = false;
  uint64_t attributes = 0x7, maxSize = kMaxVariableSize;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--name" || a == "--guid" || a == "--attributes" || a == "--max-size" || a == "--data") {
      if (i + 1 >= args.size()) return io.Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--name") {
        variable.name = v, haveName = true;
      } else if (a == "--guid") {
        std::optional<Guid> g = Guid::Parse(v);
        if (!g) return io.Fail("--guid: \"" + v + "\" is not a GUID (expected the form 8C8CE578-8A3D-4F1C-9935-896185C32DD3)");
        variable.vendor = *g, haveGuid = true;
      } else if (a == "--attributes" || a == "--max-size") {
        const fileio::NumberArgument spec = a == "--attributes" ? fileio::NumberArgument{"--attributes", "a number", 0, 0xFFFFFFFFu, true}
                                                                : fileio::NumberArgument{"--max-size", "a size in bytes", 1, 0xFFFFFFFFu, true};
        std::string why;
        if (!fileio::ParseNumberArgument(spec, v, a == "--attributes" ? attributes : maxSize, why)) return io.Fail(why);
      } else {
        dataPath = v;
      }
    } else if (IsOption(a)) {
      return io.Usage("unknown option " + a + " for variable");
    } else {
      paths.push_back(a);
    }
  }
  if (!haveName || !haveGuid || dataPath.empty()) return io.Usage("variable needs --name, --guid and --data");
  if (paths.size() != 2) return io.Usage("variable takes the variable-store image and the output file");
  variable.attributes = uint32_t(attributes);
  std::string error;
  if (!fileio::CheckOutputTarget(paths[1], error)) return io.Fail(error);
  Bytes store;
  if (!image::ReadFile(paths[0], store, error, fileio::kFlashImageInput)) return io.Fail(error);
  if (!image::ReadFile(dataPath, variable.data, error, fileio::kVariableDataInput)) return io.Fail(error);
  std::optional<Bytes> result = SetVariable(store, variable, uint32_t(maxSize), error);
  if (!result) return io.Fail(paths[0] + ": " + error);
  if (!image::WriteFileAtomically(paths[1], *result, error)) return io.Fail(error);
  io.out << "variable \"" << variable.name << "\" " << variable.vendor.ToString() << " attributes " << HexText(variable.attributes)
         << ", " << variable.data.size() << " bytes of data\n";
  return tools::kExitOk;
}

}  // namespace

int FfsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Io io{out, err};
  const fileio::RunFiles run;  // the files read, never written over
  if (argc < 2) return io.Usage("a command is required (file, volume, insert or variable)");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    out << "Ffs: packages the modules' TE images as PEIM firmware files, builds a firmware volume of them, and puts\n"
           "them into the PEI volume of an existing flash image, and writes variables into a variable-store image.\n"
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
  if (command == "variable") return SetVariableCommand(args, io);
  return io.Usage("unknown command \"" + command + "\" (the commands are file, volume, insert and variable)");
}

}  // namespace fv
