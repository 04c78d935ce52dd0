/*
 * Keeps a process-wide registry of files by device and inode, so that output code can recognise
 * one under any name. Each live run has its own list on a stack, while reserved outputs stay for
 * the whole process. Every public operation takes the registry's mutex.
 */
#include "RunFiles.h"

#include <mutex>
#include <vector>

namespace fileio {

namespace {

struct Noted {
  dev_t device;
  ino_t inode;
  std::string what, path;
};

// Runs may nest (a tool's command called from another's); every one's inputs count. The lists
// are never destroyed: an exit handler may still look at them.
struct Registry {
  std::mutex lock;
  std::vector<std::vector<Noted>> runs;
  std::vector<Noted> reserved;
};

Registry& Files() {
  static Registry* registry = new Registry;
  return *registry;
}

// The caller must hold the lock. An empty result means no match, so a noted description must never
// be empty.
std::string Find(const std::vector<Noted>& list, dev_t device, ino_t inode, const std::string& named = "") {
  for (const Noted& n : list)
    if (n.device == device && n.inode == inode) return n.path.empty() || n.path == named ? n.what : n.what + " (" + n.path + ")";
  return "";
}

}  // namespace

RunFiles::RunFiles() {
  std::lock_guard<std::mutex> hold(Files().lock);
  Files().runs.emplace_back();
}

RunFiles::~RunFiles() {
  std::lock_guard<std::mutex> hold(Files().lock);
  // Removes the last list, whichever run it belongs to: runs must end in the reverse order of
  // their start.
  Files().runs.pop_back();
}

void NoteInput(dev_t device, ino_t inode, const std::string& path, const char* noun) {
  std::lock_guard<std::mutex> hold(Files().lock);
  // A file read twice in a run keeps the path it was first read by.
  if (Files().runs.empty() || !Find(Files().runs.back(), device, inode).empty()) return;
  Files().runs.back().push_back({device, inode, std::string("the ") + noun + " this run reads", path});
}

std::string InputAt(dev_t device, ino_t inode, const std::string& named) {
  std::lock_guard<std::mutex> hold(Files().lock);
  // Searches enclosing runs too, so a nested command cannot replace a file its caller reads.
  for (const auto& run : Files().runs)
    if (std::string what = Find(run, device, inode, named); !what.empty()) return what;
  return "";
}

void ReserveOutput(dev_t device, ino_t inode, const std::string& what) {
  std::lock_guard<std::mutex> hold(Files().lock);
  Files().reserved.push_back({device, inode, what, ""});
}

std::string ReservedOutputAt(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(Files().lock);
  return Find(Files().reserved, device, inode);
}

}  // namespace fileio
