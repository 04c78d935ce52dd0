// Running a built command from a test: its exit code and what it printed to each stream, kept in
// files of the test's own (ctest runs the cases as parallel processes, each with its own files).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testcmd {

struct Result {
  int exitCode;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path of this test process's own under the test's temporary folder.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "command_" + std::to_string(getpid()) + "_" + name;
}

// Runs COMMAND in the shell, its output to files; the exit code is -1 when it did not exit.
inline Result Shell(const std::string& command) {
  const std::string out = TempPath("stdout"), err = TempPath("stderr");
  const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// A command that must refuse its input: exit 2, one line of error output that holds `says`, and
// no file at `output`.
inline void ExpectRefused(const std::string& command, const std::string& output, const std::string& says) {
  const Result r = Shell(command);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_FALSE(std::filesystem::exists(output)) << output;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << r.err;
}

#if defined(PEISIM_BINARY) && defined(PEI_SOURCE_DIR)
// The built peisim with these arguments, run from the source tree (so scenarios/... resolves).
inline Result Peisim(const std::string& args) { return Shell("cd '" PEI_SOURCE_DIR "' && '" PEISIM_BINARY "' " + args); }
#endif

}  // namespace testcmd
