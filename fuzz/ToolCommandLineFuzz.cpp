// Every tool's command line (peisim, PeToTe, ImageCheck, Ffs) with any arguments: options, numbers
// and paths, among them a folder, a fifo, symbolic links and files of the wrong kind. Each run ends
// with exit code 0, 1 or 2 (3 for peisim's run --check; a refusal always says why); no fifo, link
// or folder is ever replaced and no temporary file is left behind. The tools run in a scratch
// folder of their own, the paths they are given cannot leave it (free text holds no '/'; ".." is
// not in the vocabulary), and its files are put back after each run.
//   byte 0: the tool; then per argument: a byte < 0xC0 picks a word of the vocabulary, any other
//   byte is followed by a length and that many bytes of free text (without '/').
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FfsCommand.h"
#include "ImageCheckCommand.h"
#include "PeToTeCommand.h"
#include "Tools/peisim/Commands.h"

namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {
    // peisim ("report" is left out: it measures for seconds)
    "run", "show", "check", "show-scenario", "--backend", "host", "image", "volume", "--trace", "--quiet", "-q",
    // PeToTe, ImageCheck
    "--map", "--code-end-symbol", "--runtime-library", "PeiRuntime", "_PeiModuleCodeEnd",
    // Ffs
    "file", "--module", "VrConfigPei", "ClockGenPei", "--guid", "--version", "--build-number", "--image-alignment",
    "--base", "--size", "--block-size", "--halting-top-file", "3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60",
    // all
    "--help", "-h", "--", "-",
    // numbers
    "0", "1", "3", "8", "0x1000", "0x10000", "0xFFFF0000", "-1", "99999999999999999999", "1.5",
    // paths: the scratch folder's files and nodes, outputs, and names that lead nowhere
    "s.json", "t.jsonl", "m.map", "i.efi", "i.te", "f.ffs", "folder", "fifo", "link", "dangling", "", "out", "out.te",
    "folder/out", "none/out", "./s.json", "folder/",
    // added later (the seeds name words by their place in this list)
    "--check", "--json",
};

struct Sandbox {
  std::string dir;
  std::string home;  // the working folder outside the runs
  std::map<std::string, std::string> files;  // name -> contents, put back after each run

  Sandbox() {
    char name[] = "/tmp/tool-cli-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
    const std::string src = PEI_SOURCE_DIR;
    files["s.json"] = Slurp(src + "/scenarios/default.json");
    files["i.te"] = Slurp(src + "/fuzz/corpus/image_readers/VrConfigPei.te");
    files["f.ffs"] = Slurp(src + "/fuzz/corpus/firmware_volume/peim-file");
    // The converter's seed: two bytes of map length, the map, the PE32.
    const std::string pair = Slurp(src + "/fuzz/corpus/pe_to_te/VrConfigPei");
    const size_t mapLength = pair.size() >= 2 ? size_t(uint8_t(pair[0])) | size_t(uint8_t(pair[1])) << 8 : 0;
    files["m.map"] = pair.substr(2, mapLength);
    files["i.efi"] = pair.size() > 2 + mapLength ? pair.substr(2 + mapLength) : "";
    files["t.jsonl"] = Slurp(src + "/fuzz/corpus/trace_reader/default-boot.jsonl");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::abort();
    home = cwd;
    Restore();
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The folder as the runs find it: the files, an empty folder, a fifo, a link to s.json and a
  // link to nothing; anything a run wrote is removed.
  void Restore() {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (!files.count(n) && n != "folder" && n != "fifo" && n != "link" && n != "dangling") fs::remove_all(e.path());
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir + "/folder", ec)) fs::remove_all(e.path());
    for (const auto& [name, text] : files) std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << text;
    struct stat st {};
    const std::string folder = dir + "/folder", fifo = dir + "/fifo", link = dir + "/link", dangling = dir + "/dangling";
    if (lstat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0755);
    if (lstat(fifo.c_str(), &st) != 0) mkfifo(fifo.c_str(), 0644);
    if (lstat(link.c_str(), &st) != 0 && symlink("s.json", link.c_str()) != 0) std::abort();
    if (lstat(dangling.c_str(), &st) != 0 && symlink("nowhere", dangling.c_str()) != 0) std::abort();
  }
  // No node replaced, no temporary file left (a file whose name starts with '.' that no argument
  // names: the output routine's temporary files are ".NAME.XXXXXX").
  void Check(const std::vector<std::string>& args) const {
    struct stat st {};
    auto is = [&](const char* name, unsigned type) { return lstat((dir + "/" + name).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type; };
    if (!is("folder", S_IFDIR) || !is("fifo", S_IFIFO) || !is("link", S_IFLNK) || !is("dangling", S_IFLNK)) __builtin_trap();
    if (lstat((dir + "/nowhere").c_str(), &st) == 0) __builtin_trap();  // written through the dangling link
    for (const std::string& folder : {dir, dir + "/folder"})
      for (const auto& e : fs::directory_iterator(folder))
        if (const std::string n = e.path().filename().string(); n[0] == '.') {
          bool named = false;
          for (const std::string& a : args) named = named || a == n || a == "folder/" + n;
          if (!named) __builtin_trap();  // a temporary file left behind
        }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sandbox sandbox;
  if (size == 0) return 0;
  std::vector<std::string> args;
  const unsigned tool = data[0] % 4;
  args.push_back(tool == 0 ? "peisim" : tool == 1 ? "PeToTe" : tool == 2 ? "ImageCheck" : "Ffs");
  for (size_t i = 1; i < size && args.size() < 24;) {
    const uint8_t b = data[i++];
    if (b < 0xC0) {
      args.push_back(kWords[b % std::size(kWords)]);
      continue;
    }
    const size_t length = i < size ? data[i++] % 64 : 0;
    std::string text;
    for (size_t k = 0; k < length && i < size; k++, i++)
      if (data[i] != '/' && data[i] != 0) text += char(data[i]);
    args.push_back(text);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = int(args.size());
  std::ostringstream out, err;
  int code = -1;
  // The tools see the scratch folder as their working folder, so no path they are given leads out.
  if (chdir(sandbox.dir.c_str()) != 0) std::abort();
  switch (tool) {
    case 0: code = peisim::Main(argc, argv.data(), out, err); break;
    case 1: code = image::PeToTeCommand(argc, argv.data(), out, err); break;
    case 2: code = image::ImageCheckCommand(argc, argv.data(), out, err); break;
    default: code = fv::FfsCommand(argc, argv.data(), out, err); break;
  }
  if (chdir(sandbox.home.c_str()) != 0) std::abort();
  // The documented exit codes only (peisim's `run --check` adds 3: not the end the scenario expects).
  bool check = false;
  for (const std::string& a : args) check = check || a == "--check";
  if (code < 0 || code > (tool == 0 && check ? 3 : 2)) __builtin_trap();
  if (code == 2 && err.str().empty()) __builtin_trap();  // a refusal says why
  sandbox.Check(args);
  sandbox.Restore();
  return 0;
}
