/*
 * Replaces a file whole through a temporary one, or appends to a file that stays open. A
 * replacement checks the target, holds back the stopping signals, writes and flushes the temporary
 * file, checks the target again and renames. The check consults the registry of files the run
 * reads and of reserved outputs, so inputs must be noted there before any output is written.
 * Appending makes the same check once, then examines the opened descriptor itself.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InputFile.h"
#include "RunFiles.h"

namespace fileio {

namespace {

std::string Reason() { return std::strerror(errno); }

// The folder of `path` ("." for a bare name) and the name in it.
void Split(const std::string& path, std::string& folder, std::string& name) {
  // "out/a.bin" gives "out" and "a.bin"; "/a.bin" gives "/", as cutting at slash 0 would leave an
  // empty folder.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "an empty path names no output file";
    return false;
  }
  if (path.back() == '/') {
    error = path + ": names a folder, not an output file";
    return false;
  }
  struct stat st {};
  // lstat judges a symbolic link as the link itself, so it is refused here even when it points to
  // a regular file.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = path + ": is " + NodeKind(st.st_mode) + ", not a regular file; it is not replaced";
      return false;
    }
    std::string what = InputAt(st.st_dev, st.st_ino, path);
    if (what.empty()) what = ReservedOutputAt(st.st_dev, st.st_ino);
    if (!what.empty()) {
      error = path + ": is " + what + "; it is not replaced";
      return false;
    }
    return true;
  }
  // ENOENT covers a missing file and a missing folder alike; the folder check below tells them
  // apart. Any other error is final.
  if (errno != ENOENT) {
    error = path + ": cannot write the file: " + Reason();
    return false;
  }
  std::string folder, name;
  Split(path, folder, name);
  struct stat dir {};
  // stat, unlike the lstat above, follows links: a folder reached through a symbolic link is
  // accepted.
  if (::stat(folder.c_str(), &dir) != 0) {
    error = path + ": cannot write the file: " + folder + ": " + Reason();
    return false;
  }
  if (!S_ISDIR(dir.st_mode)) {
    error = path + ": cannot write the file: " + folder + " is " + NodeKind(dir.st_mode) + ", not a directory";
    return false;
  }
  return true;
}

namespace {

// While the temporary file exists, the signals that stop a program wait (and one that a file too
// large raises is taken back): a tool stopped while it writes leaves no temporary file behind.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    // With SIGXFSZ blocked, a write beyond the file size limit fails with EFBIG and is reported
    // like any other error, instead of ending the process.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() {
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    const timespec now{0, 0};
    // Takes back a pending SIGXFSZ before the old mask returns, or it would be delivered on
    // unblocking. The zero timeout makes the loop end as soon as none is pending. A caller that
    // had the signal blocked already keeps its pending one.
    if (!sigismember(&before_, SIGXFSZ)) while (sigtimedwait(&xfsz, nullptr, &now) == SIGXFSZ) {}
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t before_;
};

bool WriteWhileHeld(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace

bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string& error) {
  if (!CheckOutputTarget(path, error)) return false;
  // Destroyed after WriteWhileHeld has renamed or unlinked the temporary file, so a held SIGINT
  // takes effect once that file is gone.
  const SignalsHeld held;
  const int saved = errno;
  const bool written = WriteWhileHeld(path, data, size, error);
  errno = saved;
  return written;
}

namespace {

bool WriteWhileHeld(const std::string& path, const void* data, size_t size, std::string& error) {
  std::string folder, name;
  Split(path, folder, name);
  // In the target's own folder, because rename cannot cross file systems: "out/a.bin" is written
  // as "out/.a.bin." and six characters that mkstemp fills in place.
  std::string temp = (folder == "/" ? "/" : folder + "/") + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    error = path + ": cannot write the file: cannot create a temporary file in " + folder + ": " + Reason();
    return false;
  }
  auto fail = [&](const std::string& what) {
    // close and unlink may change errno, which Reason() reads afterwards.
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    error = path + ": cannot write the file: " + what + Reason();
    return false;
  };
  // The permissions a new file gets (mkstemp makes it private); an existing file keeps its own.
  struct stat st {};
  mode_t mode;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read by setting it, so it is set to 0 and put straight back. A mask of 022
    // gives a new file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail("");
  const char* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("");
    at += n;
    left -= size_t(n);
  }
  // Space the file system only claims at the flush fails here, not after the rename.
  if (::fsync(fd) != 0) return fail("");
  // Does not go through fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    error = path + ": cannot write the file: " + Reason();
    return false;
  }
  // The target may have changed since it was checked: check again just before replacing it.
  if (!CheckOutputTarget(path, error)) {
    ::unlink(temp.c_str());
    return false;
  }
  // rename swaps the name in one step: a reader opening the path gets the old file or the complete
  // new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    error = path + ": cannot write the file: " + Reason();
    return false;
  }
  return true;
}

}  // namespace

// On success the caller owns fd and must close it; on failure fd is -1.
bool OpenForAppend(const std::string& path, int& fd, std::string& error) {
  fd = -1;
  if (!CheckOutputTarget(path, error)) return false;
  // O_NOFOLLOW and O_NONBLOCK: a link made since the check is refused, a fifo never blocks.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot write the file: " + Reason();
    return false;
  }
  // Looks at what was really opened, as the name may have come to mean another file since the
  // check.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": " + (S_ISREG(st.st_mode) ? "cannot write the file: " + Reason() : "is " + NodeKind(st.st_mode) + ", not a regular file; it is not written");
    ::close(fd);
    fd = -1;
    return false;
  }
  return true;
}

bool AppendToFile(int fd, const std::string& path, const std::string& data, std::string& error) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = path + ": cannot write the file: " + (n == 0 ? std::string("nothing written") : Reason());
      return false;
    }
    // A write may take fewer bytes than asked, so the next one resumes after those done.
    done += size_t(n);
  }
  // EINVAL means the descriptor does not support syncing; the data has been written, so that is no
  // failure.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    error = path + ": cannot write the file: " + Reason();
    return false;
  }
  return true;
}

}  // namespace fileio
