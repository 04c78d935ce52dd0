// Coverage of the images: for each image, the code that ran (as byte ranges from the start of a
// block to the end of the last instruction that ran in it) and, for each conditional branch that
// ran, the directions it took. Collected over any number of runs in a process, merged across
// processes through a coverage file, and off unless asked for: StartCoverage() in the process, or
// the environment variable PEI_COVERAGE_FILE, which also appends what the process collected to
// that file when it exits.
//
// An image is identified by its module name and a hash of its TE file as the build wrote it (an
// image placed in the firmware volume counts as the build's image it was rebased from), so runs of
// another build's image never mix with the shipped one's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim::emu {

constexpr uint8_t kBranchTaken = 1;
constexpr uint8_t kBranchNotTaken = 2;

struct ImageCoverage {
  std::string module;
  uint64_t identity = 0;
  uint32_t size = 0;                // RVAs below this
  std::vector<uint32_t> reach;      // [rva]: end (exclusive) of what ran from a block starting there, 0 none
  std::vector<uint8_t> directions;  // [rva of a conditional branch]: kBranchTaken | kBranchNotTaken

  void Ran(uint32_t start, uint32_t end) {
    if (start < size && end > start && end > reach[start]) reach[start] = end;
  }
  // The bytes that ran, as ascending disjoint ranges [first, second).
  std::vector<std::pair<uint32_t, uint32_t>> Ranges() const;
  bool Executed(uint32_t rva) const;  // slow: for single questions; reports use Ranges()
};

// An image the build has, for reading coverage files: what its records may hold (size: the most RVAs).
struct KnownImage {
  std::string module;
  uint64_t identity = 0;
  uint32_t size = 0;
};

class CoverageData {
 public:
  // The record of an image, made empty the first time.
  ImageCoverage& For(const std::string& module, uint64_t identity, uint32_t size);
  const ImageCoverage* Find(const std::string& module, uint64_t identity) const;
  const std::map<std::pair<std::string, uint64_t>, ImageCoverage>& Images() const { return images_; }
  void Merge(const CoverageData& other);
  bool Empty() const;

  // The text form, one record per image ("pei-coverage 1" first, then "image NAME ID SIZE",
  // "ran START END" and "branch RVA BITS" lines, all numbers hex).
  std::string Serialize() const;
  // Reads a file of records (several appended ones too) and merges the records of `images` into
  // this (those of any other image are passed over, so memory is bounded by the build's images);
  // false and a message naming the line if it is not one.
  bool Parse(const std::string& text, const std::string& name, const std::vector<KnownImage>& images, std::string& error);

 private:
  std::map<std::pair<std::string, uint64_t>, ImageCoverage> images_;
};

// The identity of an image file (FNV-1a, 64 bits).
uint64_t ImageIdentity(const std::vector<uint8_t>& file);

// Collection in this process: off until started. Runs record into CollectedCoverage(): the
// process's record, or the one of the innermost CoverageScope.
void StartCoverage();
bool CoverageOn();
CoverageData& CollectedCoverage();

// Collects the runs made while it exists into `into` (and, when it ends, into the record it
// replaced too, so nothing is lost to the process's record).
class CoverageScope {
 public:
  explicit CoverageScope(CoverageData& into);
  ~CoverageScope();
  CoverageScope(const CoverageScope&) = delete;
  CoverageScope& operator=(const CoverageScope&) = delete;

 private:
  CoverageData& into_;
  CoverageData* outer_;
};

// Appends data to a coverage file opened for appending, under an exclusive lock (several
// processes may write it at once); false and a message if it cannot.
bool AppendCoverageFile(int fd, const std::string& path, const CoverageData& data, std::string& error);
// A coverage file, read by the tools' input routine, merged as Parse does.
bool ReadCoverageFile(const std::string& path, const std::vector<KnownImage>& images, CoverageData& into, std::string& error);

}  // namespace sim::emu
