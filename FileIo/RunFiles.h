// The files one run of a tool reads, so that none of them is ever written over. A tool's command
// makes a RunFiles for its whole run; while it exists, every file the input routine reads is noted
// in it by device and inode, and the output routine refuses a target that is one of them, whatever
// path names it (the same path, another spelling, a hard link). A process may also keep a file
// open for its whole life to write at its end (the coverage file): the input routine refuses to
// read that one.
#pragma once

#include <string>
#include <sys/types.h>

namespace fileio {

class RunFiles {
 public:
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
};

// Notes a file the input routine read (nothing when no RunFiles exists).
void NoteInput(dev_t device, ino_t inode, const std::string& path, const char* noun);
// "the NOUN this run reads (PATH)" for a noted input (without the path when it is `named`), ""
// for any other file.
std::string InputAt(dev_t device, ino_t inode, const std::string& named);

// A file the process writes at its end, for its whole life; `what` names it in messages
// ("the coverage file of this process (PEI_COVERAGE_FILE)").
void ReserveOutput(dev_t device, ino_t inode, const std::string& what);
std::string ReservedOutputAt(dev_t device, ino_t inode);

}  // namespace fileio
