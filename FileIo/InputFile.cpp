#include "InputFile.h"

#include "RunFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

// S_IFMT masks off the permission bits. The symbolic link case needs a mode from lstat, since stat
// and fstat report the link's target.
std::string NodeKind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a fifo";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
  }
}

namespace {

template <typename Buffer>
bool ReadWhole(const std::string& path, const InputKind& kind, Buffer& out, std::string& error) {
  out.clear();
  if (path.empty()) {
    error = std::string("an empty path names no ") + kind.noun;
    return false;
  }
  // O_NONBLOCK: opening a fifo without a writer returns at once; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open the file: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = path + ": cannot open the file: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": is " + NodeKind(st.st_mode) + ", not a " + kind.noun;
    ::close(fd);
    return false;
  }
  if (const std::string reserved = ReservedOutputAt(st.st_dev, st.st_ino); !reserved.empty()) {
    error = path + ": is " + reserved + ", not a " + kind.noun;
    ::close(fd);
    return false;
  }
  const std::string tooLarge = std::string(", more than the ") + std::to_string(kind.maxBytes) + " bytes a " + kind.noun + " may hold";
  if (uint64_t(st.st_size) > kind.maxBytes) {
    error = path + ": holds " + std::to_string(uint64_t(st.st_size)) + " bytes" + tooLarge;
    ::close(fd);
    return false;
  }
  out.resize(size_t(st.st_size));
  size_t have = 0;
  for (;;) {
    // One byte of room past the limit tells a file that grew while being read.
    if (have == out.size()) {
      if (out.size() > kind.maxBytes) {
        error = path + ": holds more bytes" + tooLarge;
        ::close(fd);
        return false;
      }
      out.resize(out.size() + 4096 < kind.maxBytes + 1 ? out.size() + 4096 : kind.maxBytes + 1);
    }
    const ssize_t n = ::read(fd, &out[have], out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": cannot read the file: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  ::close(fd);
  out.resize(have);
  NoteInput(st.st_dev, st.st_ino, path, kind.noun);
  return true;
}

}  // namespace

bool ReadInputFile(const std::string& path, const InputKind& kind, std::string& out, std::string& error) {
  return ReadWhole(path, kind, out, error);
}

bool ReadInputFile(const std::string& path, const InputKind& kind, std::vector<uint8_t>& out, std::string& error) {
  return ReadWhole(path, kind, out, error);
}

}  // namespace fileio
