// Reading an input file whole: the one way every tool reads what a user names on its command line.
// Only a regular file is read (a directory, fifo, device or socket is refused by what it is, and a
// fifo never blocks the reader), at most the limit of its kind, and every refusal names the path
// and, where the system refused, the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fileio {

// A kind of input: what messages call it, and the most bytes a file of the kind may hold.
struct InputKind {
  const char* noun;  // "scenario file", "trace file", "TE image file", ...
  size_t maxBytes;
};

// The whole file; false and a message "PATH: ..." when it cannot be read or is no regular file of
// at most kind.maxBytes bytes.
bool ReadInputFile(const std::string& path, const InputKind& kind, std::string& out, std::string& error);
bool ReadInputFile(const std::string& path, const InputKind& kind, std::vector<uint8_t>& out, std::string& error);

// What a file-system node is, for messages: "a directory", "a fifo", "a character device", ...
std::string NodeKind(unsigned mode);

}  // namespace fileio
