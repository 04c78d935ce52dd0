// Putting firmware files into an existing flash image: find the PEI volume (by name, or the one
// that holds the PEI core), also inside compressed sections of volume-image files; place the
// files in its free space with their data alignment and the state bits of its erase polarity;
// rebase each TE image to where the volume executes; list chosen files in the PEI apriori file;
// then re-seal every enclosing file and recompress every enclosing LZMA section.
//
// Nothing is changed in place: the result is a new image of the same size, read back (every
// volume header, file checksum and LZMA stream on the way to the files) before it is returned.
// Anything unexpected is refused with one message naming what and where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareFile.h"

namespace fv {

// The PEI apriori file: a freeform file whose raw section lists the GUIDs of the PEIMs the PEI
// core dispatches first, in order, before any other.
extern const char* const kPeiAprioriFileGuid;

struct InsertOptions {
  std::optional<Guid> volume;  // the target volume's name (extended header); default: the one with the PEI core
  std::optional<uint64_t> base;  // where the volume executes; default: derived from the images in it
  std::vector<Guid> apriori;     // inserted files to append to the PEI apriori file (one already listed stays where it is)
  bool replace = false;          // a file of an inserted file's name already in the volume is replaced (a pad file takes its place)
};

struct InsertedFile {
  Guid name;
  std::string userInterfaceName;
  uint32_t offset = 0;     // of the file header in the volume
  bool te = false;         // the file holds a TE image (rebased); the three addresses are its
  uint64_t teAddress = 0;  // where the TE header executes
  uint64_t imageBase = 0;  // the TE image's new base
  uint64_t entryPoint = 0; // the entry point's address
  bool apriori = false;
  std::optional<uint32_t> replaced;  // the offset of the file of the same name it replaced
};

// A file of the target volume as the result holds it, with the image it runs (TE or PE32), if any.
struct MapEntry {
  Guid name;
  uint8_t type = 0;
  uint32_t offset = 0;  // of the file header in the volume
  uint32_t size = 0;
  std::string userInterfaceName;  // "" without one; control characters and invalid text escaped
  std::string imageKind;          // "TE", "PE32" or "" without an image
  uint64_t imageBase = 0;
  uint64_t entryPoint = 0;
};

struct InsertReport {
  Guid volume;
  std::string where;           // the path to the volume, outermost first
  uint64_t base = 0;
  bool baseDerived = false;
  unsigned imagesAgreeing = 0;  // images already in the volume that gave the base
  uint32_t freeBefore = 0, freeAfter = 0;
  bool aprioriMoved = false;   // the grown apriori file went to the free space (a pad file took its place)
  enum class Apriori { Unchanged, Grown, Moved, Made };  // what became of the apriori file
  Apriori apriori = Apriori::Unchanged;                  // Unchanged: no --apriori, or every file listed already
  std::vector<InsertedFile> files;
  std::vector<MapEntry> volumeFiles;  // every file of the target volume in the result, pad files left out
  // The input file a refusal is about (its index), or -1 where the flash image is at fault.
  int inputAtFault = -1;
};

std::optional<Bytes> InsertFiles(const Bytes& flash, const std::vector<Bytes>& files, const InsertOptions& options,
                                 std::string& error, InsertReport* report = nullptr);

// The files of the volume InsertFiles would insert into (found the same way), each with the image
// it runs; nullopt and a message when the image holds no such volume or does not read.
std::optional<std::vector<MapEntry>> MapVolume(const Bytes& flash, const InsertOptions& options, std::string& error);

}  // namespace fv
