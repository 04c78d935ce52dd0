// Writing an output file: the one way every tool writes a file a user names. The bytes go to a
// temporary file in the target's folder, which replaces the target by a rename only when the target
// is a regular file or does not exist yet; a directory, device, fifo, socket or symbolic link is
// never replaced, nor a file the run reads (see RunFiles.h). On any failure the temporary file is removed and the message says why (the
// system's reason), so there is never a partial output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fileio {

// Whether `path` may be written: not empty, and naming a regular file or nothing yet. false and a
// message "PATH: ..." otherwise. WriteOutputFile checks the same; a tool calls this first to refuse
// a bad target before it does its work.
bool CheckOutputTarget(const std::string& path, std::string& error);

bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string& error);
inline bool WriteOutputFile(const std::string& path, const std::string& data, std::string& error) {
  return WriteOutputFile(path, data.data(), data.size(), error);
}
inline bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  return WriteOutputFile(path, data.data(), data.size(), error);
}

// A file written at the end of a process by appending (several processes may append to it): the
// same checks as above, then opened for appending without following a link or blocking on a
// fifo. false and a message "PATH: ..." if it cannot be; AppendToFile writes all of `data` or
// says why not.
bool OpenForAppend(const std::string& path, int& fd, std::string& error);
bool AppendToFile(int fd, const std::string& path, const std::string& data, std::string& error);

}  // namespace fileio
