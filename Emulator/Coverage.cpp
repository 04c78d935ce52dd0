/*
 * Collects which addresses of each image ran and which directions its branches took, and carries
 * that record between runs as text. CollectedCoverage picks the record to fill: that of the
 * innermost open CoverageScope, or else the process's own. A closing scope merges its record into
 * the one around it. If PEI_COVERAGE_FILE is set, an exit handler appends the process record to
 * that file; ReadCoverageFile parses such files and merges the images its caller lists.
 */
#include "Coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FileIo/InputKinds.h"
#include "FileIo/OutputFile.h"
#include "FileIo/RunFiles.h"

namespace sim::emu {

// An entry of reach is the exclusive end of what ran from that address; one not above its own
// address, such as 0, means nothing started there. Overlapping or touching stretches are joined:
// reach[0] = 2, reach[2] = 5 and reach[8] = 9 give {0, 5} and {8, 9}.
std::vector<std::pair<uint32_t, uint32_t>> ImageCoverage::Ranges() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t rva = 0; rva < size; rva++) {
    if (reach[rva] <= rva) continue;
    if (!out.empty() && rva <= out.back().second)
      out.back().second = std::max(out.back().second, reach[rva]);
    else
      out.push_back({rva, reach[rva]});
  }
  return out;
}

// Rebuilds the ranges at each call, a pass over the whole image; for many addresses, call Ranges
// once and keep the result.
bool ImageCoverage::Executed(uint32_t rva) const {
  for (const auto& [from, to] : Ranges())
    if (rva >= from && rva < to) return true;
  return false;
}

ImageCoverage& CoverageData::For(const std::string& module, uint64_t identity, uint32_t size) {
  ImageCoverage& c = images_[{module, identity}];
  if (c.module.empty()) {
    c.module = module;
    c.identity = identity;
  }
  // A record only grows here, and both arrays grow with its size, so an rva below size can index
  // either.
  if (size > c.size) {
    c.size = size;
    c.reach.resize(size, 0);
    c.directions.resize(size, 0);
  }
  return c;
}

const ImageCoverage* CoverageData::Find(const std::string& module, uint64_t identity) const {
  auto it = images_.find({module, identity});
  return it == images_.end() ? nullptr : &it->second;
}

void CoverageData::Merge(const CoverageData& other) {
  for (const auto& [key, c] : other.images_) {
    // For widens this record to at least c.size, which keeps the loop below in bounds.
    ImageCoverage& mine = For(c.module, c.identity, c.size);
    for (uint32_t rva = 0; rva < c.size; rva++) {
      mine.Ran(rva, c.reach[rva]);
      mine.directions[rva] |= c.directions[rva];
    }
  }
}

bool CoverageData::Empty() const { return images_.empty(); }

std::string CoverageData::Serialize() const {
  std::string out = "pei-coverage 1\n";
  char line[96];
  for (const auto& [key, c] : images_) {
    std::snprintf(line, sizeof line, "image %s %016" PRIX64 " %X\n", c.module.c_str(), c.identity, c.size);
    out += line;
    // The text keeps joined ranges, not single reaches, so the starts inside a range are lost.
    for (const auto& [from, to] : c.Ranges()) {
      std::snprintf(line, sizeof line, "ran %X %X\n", from, to);
      out += line;
    }
    for (uint32_t rva = 0; rva < c.size; rva++)
      if (c.directions[rva]) {
        std::snprintf(line, sizeof line, "branch %X %X\n", rva, c.directions[rva]);
        out += line;
      }
  }
  return out;
}

bool CoverageData::Parse(const std::string& text, const std::string& name, const std::vector<KnownImage>& images,
                         std::string& error) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  ImageCoverage* current = nullptr;
  bool skipping = false;  // in the record of an image the build does not have
  // Filled first and merged only after the last line, so a bad line leaves this record unchanged.
  CoverageData read;
  auto fail = [&](const std::string& what) {
    error = name + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    number++;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "pei-coverage") {
      int version = 0;
      if (!(fields >> version) || version != 1) return fail("a coverage record of another version");
      // A file that several runs appended to holds several headers; each closes the open image, so
      // an "image" line must follow before any data.
      current = nullptr;
      skipping = false;
      continue;
    }
    if (kind == "image") {
      std::string module;
      uint64_t identity = 0;
      uint32_t size = 0;
      if (!(fields >> module >> std::hex >> identity >> size)) return fail("expected \"image NAME ID SIZE\"");
      const KnownImage* known = nullptr;
      for (const KnownImage& k : images)
        if (k.module == module && k.identity == identity) known = &k;
      // Another build's image: its lines are read, and passed over.
      skipping = !known;
      current = nullptr;
      if (skipping) continue;
      if (size > known->size)
        return fail("image " + module + " has " + std::to_string(known->size) + " bytes, not " + std::to_string(size));
      current = &read.For(module, identity, size);
      continue;
    }
    if (!current && !skipping) return fail("expected \"pei-coverage 1\" and an \"image\" line first");
    uint32_t a = 0, b = 0;
    if (!(fields >> std::hex >> a >> b)) return fail("expected two hex numbers");
    if (kind != "ran" && kind != "branch") return fail("unknown line \"" + kind.substr(0, 32) + "\"");
    if (skipping) continue;
    if (kind == "ran") {
      if (a >= b || b > current->size) return fail("a range outside the image");
      current->Ran(a, b);
    } else {
      // b is tested before the cast to a byte, which would turn hex 100 into 0.
      if (a >= current->size || b == 0 || b > (kBranchTaken | kBranchNotTaken)) return fail("a branch outside the image or no direction");
      current->directions[a] |= uint8_t(b);
    }
  }
  Merge(read);
  return true;
}

// 64-bit FNV-1a over the whole file. Coverage files store the result, so under another hash their
// records would match no image and be skipped.
uint64_t ImageIdentity(const std::vector<uint8_t>& file) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : file) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

namespace {
bool gOn = false;
CoverageData* gCurrent = nullptr;

// Never destroyed: the exit handler that writes it may run after static destructors.
CoverageData& ProcessCoverage() {
  static CoverageData* data = new CoverageData;
  return *data;
}

// PEI_COVERAGE_FILE: collect from the start and append the collection at exit. The file is opened
// at the start, so that one that cannot be written stops the program before it does any work, and
// no file of the run is ever read from it or written over it.
// Never destroyed, like the record: the exit handler uses them.
int gFileFd = -1;
const std::string* gFilePath = nullptr;

struct FromEnvironment {
  FromEnvironment() {
    const char* p = std::getenv("PEI_COVERAGE_FILE");
    if (!p || !*p) return;
    gFilePath = new std::string(p);
    std::string error;
    struct stat st {};
    if (!fileio::OpenForAppend(*gFilePath, gFileFd, error) || ::fstat(gFileFd, &st) != 0) {
      std::fprintf(stderr, "PEI_COVERAGE_FILE: %s\n", error.c_str());
      std::_Exit(2);
    }
    fileio::ReserveOutput(st.st_dev, st.st_ino, "the coverage file of this process (PEI_COVERAGE_FILE)");
    StartCoverage();
    // atexit takes a plain function pointer, so the lambda captures nothing and finds the
    // descriptor and path in globals.
    std::atexit([] {
      std::string error;
      if (!ProcessCoverage().Empty() && !AppendCoverageFile(gFileFd, *gFilePath, ProcessCoverage(), error)) {
        // The run's coverage is lost: that is no success, whatever the program was about to return.
        std::fflush(nullptr);
        std::fprintf(stderr, "PEI_COVERAGE_FILE: %s\n", error.c_str());
        // Calling exit again from an exit handler is undefined, hence _Exit; it may leave stdio
        // buffers unwritten, hence the flush above.
        std::_Exit(2);
      }
    });
  }
};
const FromEnvironment kFromEnvironment;
}  // namespace

void StartCoverage() { gOn = true; }
bool CoverageOn() { return gOn; }
CoverageData& CollectedCoverage() { return gCurrent ? *gCurrent : ProcessCoverage(); }

CoverageScope::CoverageScope(CoverageData& into) : into_(into), outer_(gCurrent) { gCurrent = &into_; }

CoverageScope::~CoverageScope() {
  // Restored first, so that CollectedCoverage names the outer record; otherwise into_ would be
  // merged into itself.
  gCurrent = outer_;
  CollectedCoverage().Merge(into_);
}

// The exclusive lock keeps processes that share the file from mixing their lines: Parse assigns
// data lines to the latest "image" line, so a record must stay in one piece.
bool AppendCoverageFile(int fd, const std::string& path, const CoverageData& data, std::string& error) {
  ::flock(fd, LOCK_EX);
  const bool written = fileio::AppendToFile(fd, path, data.Serialize(), error);
  ::flock(fd, LOCK_UN);
  return written;
}

bool ReadCoverageFile(const std::string& path, const std::vector<KnownImage>& images, CoverageData& into, std::string& error) {
  std::string text;
  return fileio::ReadInputFile(path, fileio::kCoverageInput, text, error) && into.Parse(text, path, images, error);
}

}  // namespace sim::emu
