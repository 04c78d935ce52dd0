// Every tool (peisim, PeToTe, ImageCheck, Ffs) against bad input: each row names a command line
// and the exit code and message it must give; a row can also name what must hold afterwards (an
// output not written, a node not replaced). The commands run from a scratch folder that holds a
// fifo, a symbolic link, a folder, copies of the built images and whatever the row writes first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileIo/NumberArgument.h"

#if __has_include("ImagePaths.h")
#include "ImagePaths.h"
#endif

namespace {

// Reads in binary so that control bytes and line ends in a tool's output reach the comparison
// unchanged. A path that cannot be opened gives an empty string and no failure here, so a caller
// sees a missing file as empty text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One command line and what must come of it. The string fields point at literals, so rows can be
// copied freely. `setup`, `command` and `after` are shell text and go through Expand; `message` is
// compared as it stands, so a placeholder in it would not be replaced.
struct Row {
  const char* name;
  // Must exit 0, otherwise the test ends before the tool is run. Whatever it writes lands next to
  // the fixture's own entries (fifo, link, folder, s.json), and the row's later commands see it.
  const char* setup;   // shell commands run first in the scratch folder ("" for none)
  // The test appends its redirections to the end of this text, so a row with several commands
  // wraps them in parentheses; otherwise the last one alone would be redirected. The parentheses
  // also confine `ulimit` to that subshell, and `exec` hands the limit on to the tool. Where a
  // file size limit is set, `trap '' XFSZ` ignores the signal, so that the write fails with "File
  // too large" instead of killing the process.
  const char* command; // {P} peisim, {PT} PeToTe, {IC} ImageCheck, {FFS} Ffs, {I} images, {S} sources
  int exitCode;
  const char* message;  // part of the error output
  // Runs in the scratch folder after the command, so it can look at what is left there, the
  // captured `.stderr` included. For example, `cmp in.fd /dev/zero` reports EOF when in.fd still
  // holds just zero bytes, and a difference when a byte was changed.
  const char* after;    // a shell test that must hold afterwards ("" for none)
  // True skips the row on a build without images. It is also set on rows that name no {I} path,
  // such as those of `peisim coverage`, so it cannot be worked out from the placeholders alone.
  bool needsImages;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing test would show the struct as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test is nested because a preprocessor without `__has_feature` could not parse the
// call, even behind a `defined` check in the same condition.
#define PEI_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// The same switch for compilers that announce AddressSanitizer by a macro of their own. Should
// both tests hold, the second definition is identical to the first, which the language allows.
#define PEI_ASAN 1
#endif

// Turns a row's text into shell text. With images at /b/img, `{I}/x.te` becomes `'/b/img'/x.te`,
// which the shell joins into one word, so a row writes the rest of a path straight after the
// placeholder and adds no quotes around it. `text` is taken by value and edited in place.
std::string Expand(std::string text, const std::string& images) {
  // Each key includes its closing brace, so {P} does not match the start of {PT} and the order of
  // the pairs does not matter. `images` is empty on a build without them, and {I} then becomes an
  // empty quoted word.
  const std::pair<std::string, std::string> names[] = {
      {"{P}", PEISIM_BINARY}, {"{PT}", PETOTE_PATH}, {"{IC}", IMAGECHECK_PATH}, {"{FFS}", FFS_TOOL_PATH},
      {"{I}", images},        {"{S}", PEI_SOURCE_DIR}};
  // The search starts again from the beginning after each replacement and stops when the key is
  // gone. The paths must therefore not contain a placeholder themselves, and no single quote
  // either, since that would end the quoting early.
  for (const auto& [key, value] : names)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "'" + value + "'");
  // {VLIMIT} N: at most N KiB of address space, where the build allows a limit (AddressSanitizer
  // reserves terabytes of it).
#if defined(PEI_ASAN)
  const std::string limit = ":";
#else
  // The shell's limit counts in KiB: `{VLIMIT} 262144` allows 256 MiB and `{VLIMIT} 1048576`
  // allows 1 GiB. Under AddressSanitizer the placeholder becomes `:`, which does nothing and
  // ignores the number after it, so the same row runs without a limit.
  const std::string limit = "ulimit -v";
#endif
  // 8 is the length of "{VLIMIT}". Unlike the paths, this value goes in without quotes, because
  // the shell has to split `ulimit -v` into a command and its option.
  for (size_t at; (at = text.find("{VLIMIT}")) != std::string::npos;) text.replace(at, 8, limit);
  return text;
}

// Gives each row a scratch folder of its own. GoogleTest makes a new fixture object for each test,
// so `dir_` and the files in the folder are not shared between rows.
class ToolInput : public ::testing::TestWithParam<Row> {
 protected:
  // An assertion that fails here keeps the test body from running, so no row is tried in a
  // half-built folder. TearDown still runs and removes what was made.
  void SetUp() override {
    // The name of a parameterised test has the form `GivesItsMessageAndExitCode/FolderToCheck`.
    // Its slash becomes an underscore so that it makes one folder name, not a path through a
    // folder that does not exist.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps test processes that run in parallel apart, and the test name keeps
    // apart the rows run by one process.
    dir_ = ::testing::TempDir() + "tool_input_" + std::to_string(getpid()) + "_" + name;
    // The folder is removed first because `mkfifo` and `ln -s` fail on names that already exist,
    // as they would after an interrupted run with the same process id. `link` points at `target`,
    // which is not created, so a row can prove that nothing was written through the link by
    // checking that `target` is still missing.
    ASSERT_EQ(Shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/folder' && cd '" + dir_ +
                    "' && mkfifo fifo && ln -s target link && cp '" PEI_SOURCE_DIR "/scenarios/default.json' s.json"),
              0);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  // Each call starts a new shell, so a `cd` does not last into the next one; that is why the
  // commands of the test each begin with their own.
  int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell ended by a signal gives -1. When the shell outlives a tool killed by a signal, it
    // exits with 128 plus the signal number, 139 for signal 11. Neither value is an exit code that
    // the table expects (0, 1 or 2), so a crash fails the row.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Set by SetUp and placed in single quotes wherever a command uses it.
  std::string dir_;
};

// Runs one row in the order setup, command, `after`. A failed setup ends the test at once, while a
// wrong exit code or message is recorded and the test goes on, so one run reports everything that
// is wrong with the row.
TEST_P(ToolInput, GivesItsMessageAndExitCode) {
  const Row& row = GetParam();
  std::string images;
#if defined(PEI_HAVE_IMAGES)
  images = PEI_IMAGE_DIR;
#endif
  // Comes before the first use of Expand, so a row that needs images is not run with an empty
  // image path.
  if (row.needsImages && images.empty()) GTEST_SKIP() << "this build has no IA32 images";
  // The first character tells whether there is a setup. An empty one has to be passed over,
  // because `cd ... &&` with nothing after it is a shell syntax error.
  if (*row.setup) ASSERT_EQ(Shell("cd '" + dir_ + "' && " + Expand(row.setup, images)), 0) << row.setup;
  // Lies inside the scratch folder so that `after` can read it, as the rows that count the lines
  // of a message do. TearDown removes it with the rest.
  const std::string err = dir_ + "/.stderr";
  // Standard output is dropped, so a message printed there does not count as the error message. A
  // row that needs the report runs the tool again in `after`.
  const int code = Shell("cd '" + dir_ + "' && " + Expand(row.command, images) + " >/dev/null 2>'" + err + "'");
  const std::string message = Slurp(err);
  EXPECT_EQ(code, row.exitCode) << message;
  // An empty expected message is found at position 0 of any text, so rows that expect success pass
  // this check whatever the tool wrote.
  EXPECT_NE(message.find(row.message), std::string::npos) << "expected \"" << row.message << "\" in:\n" << message;
  // The exit code is the whole verdict, so a negative check is written with `!` or `test !`.
  if (*row.after) EXPECT_EQ(Shell("cd '" + dir_ + "' && " + Expand(row.after, images)), 0) << row.after;
}

// These macros rely on the joining of adjacent string literals and end in a space, so a row
// continues with the next argument: `FFS_FILE "folder out.ffs"` is the input, then the output.
#define FFS_FILE "{FFS} file --module VrConfigPei --version 1.0 --build-number 1 "
// Base and size add up to 0x100000000, so the volume ends exactly at 4 GiB. The output path comes
// first here and the input files follow, the reverse of FFS_FILE.
#define FFS_VOLUME "{FFS} volume --base 0xFFFF0000 --size 0x10000 "
// Stops before the output path, so a row adds just the place to write to.
#define CONVERT "{PT} --map {I}/VrConfigPei.map {I}/VrConfigPei.efi "
// A trace of the default board (t.jsonl), and its first line alone (initial.jsonl).
#define TRACE "{P} run --backend host --quiet --trace t.jsonl >/dev/null; head -1 t.jsonl > initial.jsonl; "
// The shortest initial state the contract allows, for events that break it.
#define STATE "{\"ev\":\"initial\",\"devices\":{},\"cmos\":[],\"interrupts\":1,"

// The order of the rows carries no meaning, as each runs in a fresh folder. To add one, give it a
// name not yet used, made of letters and digits, and have `after` check the file at stake wherever
// a refusal must leave it alone. Shell, awk, JSON and C++ each take their own layer of
// backslashes, so a quote inside generated JSON may need several.
const Row kRows[] = {
    // A folder, a device and a fifo as input are refused by what they are, at once.
    {"FolderToCheck", "", "{P} check folder", 2, "folder: is a directory, not a TE image file", "", false},
    {"FolderToImageCheck", "", "{IC} folder", 2, "folder: is a directory, not a TE image file", "", false},
    {"FolderToPeToTe", "", "{PT} --map {I}/VrConfigPei.map folder out.te", 2, "folder: is a directory, not a PE32 image file",
     "test ! -e out.te", true},
    {"FolderAsMap", "", "{PT} --map folder {I}/VrConfigPei.efi out.te", 2, "folder: is a directory, not a link map file",
     "test ! -e out.te", true},
    {"FolderToFfsFile", "", FFS_FILE "folder out.ffs", 2, "folder: is a directory, not a TE image file", "test ! -e out.ffs", false},
    {"FolderToFfsVolume", "", FFS_VOLUME "out.fv folder", 2, "folder: is a directory, not a firmware file", "test ! -e out.fv", false},
    {"FolderToShow", "", "{P} show folder", 2, "folder: is a directory, not a trace file", "", false},
    {"DevZeroToShow", "", "{P} show /dev/zero", 2, "/dev/zero: is a character device, not a trace file", "", false},
    {"DevZeroToCheck", "", "{P} check /dev/zero", 2, "/dev/zero: is a character device, not a TE image file", "", false},
    {"DevZeroToImageCheck", "", "{IC} /dev/zero", 2, "/dev/zero: is a character device", "", false},
    {"DevZeroToPeToTe", "", "{PT} --map /dev/zero {I}/VrConfigPei.efi out.te", 2, "/dev/zero: is a character device", "", true},
    {"DevZeroToFfs", "", FFS_FILE "/dev/zero out.ffs", 2, "/dev/zero: is a character device", "", false},
    {"FifoToRun", "", "{P} run fifo", 2, "fifo: is a fifo, not a scenario file", "", false},
    {"FifoToShow", "", "{P} show fifo", 2, "fifo: is a fifo, not a trace file", "", false},
    {"FifoToCheck", "", "{P} check fifo", 2, "fifo: is a fifo, not a TE image file", "", false},
    {"FifoToFfsFile", "", FFS_FILE "fifo out.ffs", 2, "fifo: is a fifo, not a TE image file", "", false},
    {"MissingFileGivesTheReason", "", "{IC} no-such.te", 2, "no-such.te: cannot open the file: No such file or directory", "", false},
    {"OversizedScenario", "head -c 1048577 /dev/zero | tr '\\0' ' ' > big.json", "{P} run big.json", 2,
     "big.json: holds 1048577 bytes, more than the 1048576 bytes a scenario file may hold", "", false},
    // An output that is not a regular file is never replaced; a refusal writes nothing.
    {"PeToTeOntoFifo", "", CONVERT "fifo", 2, "fifo: is a fifo, not a regular file; it is not replaced", "test -p fifo", true},
    {"PeToTeOntoSymlink", "", CONVERT "link", 2, "link: is a symbolic link, not a regular file; it is not replaced",
     "test -L link && test ! -e target", true},
    {"PeToTeOntoDevice", "mknod device c 1 7 2>/dev/null || mkfifo device", CONVERT "device", 2, "device: is a",
     "test ! -f device", true},
    {"FfsFileOntoFifo", "", FFS_FILE "{I}/VrConfigPei.te fifo", 2, "fifo: is a fifo, not a regular file", "test -p fifo", true},
    {"FfsVolumeOntoSymlink", "", FFS_VOLUME "link {I}/VrConfigPei.ffs", 2, "link: is a symbolic link", "test ! -e target", true},
    {"TraceOntoFifo", "", "{P} run --backend host --trace fifo", 2, "fifo: is a fifo, not a regular file", "test -p fifo", false},
    {"TraceOntoAFullFileSystem", "", "(trap '' XFSZ; ulimit -f 4; exec {P} run --backend host --trace t.jsonl)", 2,
     "t.jsonl: cannot write the file: File too large", "test ! -e t.jsonl && ! ls -a | grep -q t.jsonl", false},
    {"TraceIntoAMissingFolder", "", "{P} run --backend host --trace none/t.jsonl", 2,
     "none/t.jsonl: cannot write the file: none: No such file or directory", "", false},
    {"EmptyScenarioPath", "", "{P} run ''", 2, "an empty path names no scenario file", "", false},
    {"EmptyTracePath", "", "{P} run --backend host --trace ''", 2, "--trace: an empty path names no output file", "", false},
    // No output replaces a file the run reads, by whatever path it is named.
    {"TraceOntoTheScenario", "cp s.json s.orig", "{P} run --backend host --trace s.json s.json", 2,
     "--trace: s.json: is the scenario file this run reads; it is not replaced", "cmp s.json s.orig", false},
    {"TraceOntoTheBase", "cp s.json s.orig && echo '{\"base\":\"s.json\"}' > c.json", "{P} run --backend host --trace s.json c.json", 2,
     "--trace: s.json: is the scenario file this run reads; it is not replaced", "cmp s.json s.orig", false},
    {"PageOntoTheScenario", "cp s.json s.orig", "{P} html s.json -o s.json", 2,
     "--output: s.json: is the scenario file this run reads; it is not replaced", "cmp s.json s.orig", false},
    {"InsertOntoTheImage", "head -c 65536 /dev/zero > in.fd && cp {I}/VrConfigPei.ffs x.ffs", "{FFS} insert in.fd in.fd x.ffs", 2,
     "in.fd: is the flash image file this run reads; it is not replaced", "cmp in.fd /dev/zero 2>&1 | grep -q EOF", true},
    {"InsertOntoAHardLinkOfTheFile", "head -c 65536 /dev/zero > in.fd && cp {I}/VrConfigPei.ffs x.ffs && ln x.ffs out.fd",
     "{FFS} insert in.fd out.fd x.ffs", 2, "out.fd: is the firmware file this run reads (x.ffs); it is not replaced",
     "cmp x.ffs {I}/VrConfigPei.ffs", true},
    {"FfsFileOntoItsImage", "cp {I}/VrConfigPei.te x.te", FFS_FILE "x.te x.te", 2, "x.te: is the TE image file this run reads",
     "cmp x.te {I}/VrConfigPei.te", true},
    {"FfsVolumeOntoAFile", "cp {I}/VrConfigPei.ffs x.ffs", FFS_VOLUME "x.ffs x.ffs", 2, "x.ffs: is the firmware file this run reads",
     "cmp x.ffs {I}/VrConfigPei.ffs", true},
    {"PeToTeOntoTheMap", "cp {I}/VrConfigPei.map m.map", "{PT} --map m.map {I}/VrConfigPei.efi m.map", 2,
     "m.map: is the link map file this run reads", "cmp m.map {I}/VrConfigPei.map", true},
    {"CoverageSavedOntoTheScenario", "cp s.json s.orig", "{P} coverage --save s.json s.json", 2,
     "--save: s.json: is the scenario file this run reads; it is not replaced", "cmp s.json s.orig", true},
    // peisim coverage reads and writes through the same routines.
    {"LcovOntoSymlink", "", "{P} coverage --lcov link", 2, "--lcov: link: is a symbolic link", "test ! -e target", true},
    {"LcovOntoAFullDevice", "", "{P} coverage --lcov /dev/full", 2, "--lcov: /dev/full: is a character device", "", true},
    {"CoverageDataFolder", "", "{P} coverage --data folder", 2, "--data: folder: is a directory, not a coverage file", "", true},
    {"CoverageDataFifo", "", "{P} coverage --data fifo", 2, "--data: fifo: is a fifo, not a coverage file", "", true},
    {"CoverageDataDevZero", "", "{P} coverage --data /dev/zero", 2, "--data: /dev/zero: is a character device", "", true},
    {"CheckListFolder", "", "{P} coverage --check folder", 2, "--check: folder: is a directory, not a text file", "", true},
    // Records of images this build does not have are passed over, however large they claim to be.
    {"CoverageDataOfOtherImages",
     "(echo 'pei-coverage 1'; for i in $(seq 20); do echo \"image M$i 1 F4240\"; echo 'ran 0 F4240'; done) > d.cov",
     "({VLIMIT} 1048576; exec {P} coverage --data d.cov)", 0, "", "", true},
    // PEI_COVERAGE_FILE: opened at the start, refused before any work, never read as an input.
    {"CoverageFileInAMissingFolder", "", "PEI_COVERAGE_FILE=none/c.cov {P} run --backend host", 2,
     "PEI_COVERAGE_FILE: none/c.cov: cannot write the file: none: No such file or directory", "", false},
    {"CoverageFileFifo", "", "PEI_COVERAGE_FILE=fifo {P} run --backend host", 2, "PEI_COVERAGE_FILE: fifo: is a fifo", "test -p fifo",
     false},
    {"CoverageFileIsTheScenario", "cp s.json s.orig", "PEI_COVERAGE_FILE=s.json {P} run --backend host s.json", 2,
     "s.json: is the coverage file of this process (PEI_COVERAGE_FILE), not a scenario file", "cmp s.json s.orig", false},
    {"CoverageFileCannotGrow", "(echo 'pei-coverage 1'; head -c 1100 /dev/zero | tr '\\0' '\\n') > c.cov",
     "(trap '' XFSZ; ulimit -f 1; PEI_COVERAGE_FILE=c.cov exec {P} run --quiet)", 2,
     "PEI_COVERAGE_FILE: c.cov: cannot write the file: File too large", "", true},
    // A base that is no regular file is refused for what it is, not as missing.
    {"BaseThatIsAFolder", "echo '{\"base\":\"folder\"}' > b.json", "{P} run --backend host b.json", 2,
     "b.json: at /base: folder: is a directory, not a scenario file", "", false},
    {"BaseThatIsAFifo", "echo '{\"base\":\"fifo\"}' > b.json", "{P} run --backend host b.json", 2,
     "b.json: at /base: fifo: is a fifo, not a scenario file", "", false},
    // Messages name the file at fault.
    {"JunkMapIsNamed", "echo junk > junk.txt", "{PT} --map junk.txt {I}/VrConfigPei.efi out.te", 2,
     "junk.txt: not a linker map", "test ! -e out.te", true},
    {"VolumeInputIsNamedByPath", "echo junk > junk.ffs", FFS_VOLUME "out.fv junk.ffs", 2, "junk.ffs: ", "test ! -e out.fv",
     false},
    {"VolumeLargerThanAVolumeMayBe", "", "{FFS} volume --base 0 --size 0xFFFFF000 out.fv {I}/VrConfigPei.ffs", 2,
     "--size: \"0xFFFFF000\" is not a volume size from 0x48 to 0x1000000", "test ! -e out.fv && ! ls -a | grep -q out.fv", true},
    {"ZeroImageAlignment", "", FFS_FILE "--image-alignment 0 {I}/VrConfigPei.te out.ffs", 2,
     "--image-alignment: \"0\" is not an alignment in bytes from 1 to 65536", "test ! -e out.ffs", true},
    // The link map must be the PE's own, with its port-access markers.
    {"MapOfAnotherModule", "", "{PT} --map {I}/VrConfigPei.map {I}/ClockGenPei.efi out.te", 2,
     "the link map does not belong to this image", "test ! -e out.te", true},
    {"MapWithoutMarkers", "grep -v IoSite {I}/VrConfigPei.map > nomarks.map", "{PT} --map nomarks.map {I}/VrConfigPei.efi out.te",
     2, "nomarks.map: the link map has no port-access markers", "test ! -e out.te", true},
    // A service fault describes a failing service: its status is an error.
    {"ServiceFaultWithSuccess", "echo '{\"serviceFaults\":[{\"service\":\"LocatePpi\",\"status\":\"EFI_SUCCESS\"}]}' > f.json",
     "{P} run --backend host f.json", 2, "f.json: at /serviceFaults/0/status: expected an error status", "", false},
    // The scenario reader: linear in its input, limits before work, nothing after the document.
    {"ManyDistinctKeys", "awk 'BEGIN { printf \"{\"; for (i = 0; i < 95000; i++) printf \"\\\"k%d\\\":1,\", i; printf \"\\\"z\\\":1}\" }' > k.json",
     "{P} run --backend host k.json", 2, "k.json: at /k0: unknown key \"k0\"", "", false},
    {"TenThousandHobs", "awk 'BEGIN { printf \"{\\\"hobs\\\":[\"; for (i = 0; i < 9999; i++) printf \"{\\\"raw\\\":\\\"00\\\"},\"; printf \"{\\\"raw\\\":\\\"00\\\"}]}\" }' > h.json",
     "{P} run --backend host h.json", 2, "h.json: at /hobs: expected at most 64 entries, found 10000", "", false},
    {"NulAndGarbageAfterTheDocument", "printf '{\"bootMode\":0}\\000garbage' > n.json", "{P} run --backend host n.json", 2,
     "n.json:1:15: not valid JSON: a NUL byte", "", false},
    {"ContentAfterTheDocument", "printf '{\"bootMode\":0} {}' > n.json", "{P} run --backend host n.json", 2,
     "n.json:1:16: not valid JSON: syntax error while parsing value", "", false},
    // 65,536 extended registers: the run, its trace and show, all at once.
    {"AllExtendedRegisters",
     "awk 'BEGIN { printf \"{\\\"devices\\\":{\\\"0xC0\\\":{\\\"ext\\\":{\"; for (i = 0; i < 65535; i++) printf \"\\\"0x%04X\\\":1,\", i; printf \"\\\"0xFFFF\\\":1}}}}\" }' > x.json",
     "{P} run --backend host --quiet --trace x.jsonl x.json", 0, "", "{P} show --quiet x.jsonl | grep -q 'Outcome: completed'", false},
    // A run stops where a trace must end (show and html read no more): 10,000 SetRailVoltage calls.
    {"RunUpToTheTraceLimit",
     "awk 'BEGIN { c = \"{\\\"action\\\":\\\"SetRailVoltage\\\",\\\"slaveAddress\\\":192,\\\"page\\\":0,\\\"voutCommand\\\":256,\\\"offsetMode\\\":0,\\\"offset\\\":0}\"; "
     "printf \"{\\\"actions\\\":[\\\"InstallVariablePpi\\\",\\\"InstallSmbusHost\\\"\"; "
     "for (i = 0; i < 100; i++) { printf \",{\\\"action\\\":\\\"OnInstall\\\",\\\"ppi\\\":\\\"VR_VOLTAGE_PPI\\\",\\\"actions\\\":[%s\", c; "
     "for (j = 1; j < 100; j++) printf \",%s\", c; printf \"]}\" } "
     "printf \",{\\\"action\\\":\\\"DispatchModule\\\",\\\"module\\\":\\\"VrConfigPei\\\"}]}\" }' > b.json",
     "{P} run --backend host --quiet --trace b.jsonl b.json", 1, "",
     "{P} show --quiet b.jsonl | grep -q 'Outcome: failed: the run stopped: its trace holds [0-9]* bytes, and a trace may hold at most 4194304'",
     false},
    // show's trace reader: the contract, line by line.
    {"CallsThatNeverReturn", TRACE "yes '{\"ev\":\"call\",\"fn\":\"F\"}' | head -100000 >> initial.jsonl",
     "{P} show initial.jsonl", 2, "initial.jsonl:66: calls nest deeper than 64 levels", "", false},
    {"TraceCutShort", TRACE "head -n -2 t.jsonl > cut.jsonl", "{P} show cut.jsonl", 2,
     "cut.jsonl: the trace is incomplete", "{P} show cut.jsonl | grep -q 'Outcome: unknown: the trace ends before'", false},
    {"GuidThatIsANumber", TRACE "echo '{\"ev\":\"pei\",\"service\":\"NotifyPpi\",\"guids\":[5],\"status\":\"EFI_SUCCESS\"}' >> initial.jsonl",
     "{P} show initial.jsonl", 2, "initial.jsonl:2: at /guids/0: expected a GUID", "", false},
    {"SetupThatIsANumber", "echo '" STATE "\"setup\":5}' > s.jsonl", "{P} show s.jsonl", 2,
     "s.jsonl:1: at /setup: expected \"absent\" or the stored record", "", false},
    {"SetupWithoutFields", "echo '" STATE "\"setup\":{\"a\":1}}' > s.jsonl", "{P} show s.jsonl", 2,
     "s.jsonl:1: at /setup: missing key \"size\"", "", false},
    {"ClockStateHobThatIsANumber", "echo '" STATE "\"clockStateHobs\":[5]}' > s.jsonl", "{P} show s.jsonl", 2,
     "s.jsonl:1: at /clockStateHobs/0: expected an object, found 5", "", false},
    {"RecordThatIsANumber", "echo '" STATE "\"records\":{\"a\":1}}' > s.jsonl", "{P} show s.jsonl", 2,
     "s.jsonl:1: at /records/a: expected an object, found 1", "", false},
    {"AddressAsText", TRACE "echo '{\"ev\":\"smbus\",\"addr\":\"0xC0\",\"cmd\":1,\"op\":130,\"len\":1,\"data\":[1],\"status\":\"EFI_SUCCESS\"}' >> initial.jsonl",
     "{P} show initial.jsonl", 2, "initial.jsonl:2: at /addr: expected an unsigned number from 0 to 0xFF, found \"0xC0\"", "", false},
    {"LengthOutOfRange", TRACE "echo '{\"ev\":\"smbus\",\"addr\":192,\"cmd\":1,\"op\":130,\"len\":4294967295,\"data\":[1],\"status\":\"EFI_SUCCESS\"}' >> initial.jsonl",
     "{P} show initial.jsonl", 2, "initial.jsonl:2: at /len: expected an unsigned number from 0 to 0xFF, found 4294967295", "", false},
    {"MessageThatIsANumber", TRACE "echo '{\"ev\":\"error\",\"message\":5}' >> initial.jsonl", "{P} show initial.jsonl", 2,
     "initial.jsonl:2: at /message: expected a string, found 5", "", false},
    {"UnknownEvent", TRACE "echo '{\"ev\":\"reboot\"}' >> initial.jsonl", "{P} show initial.jsonl", 2,
     "initial.jsonl:2: at /ev: expected a kind of event (initial, ", "", false},
    // Ffs insert decodes within bounds: nesting depth, and what compressed sections may unpack to.
    {"InsertOfDeeplyNestedSections", "python3 {S}/fuzz/HostileImages.py guid 12000 in.fd && cp {I}/VrConfigPei.ffs x.ffs",
     "({VLIMIT} 262144; exec {FFS} insert in.fd out.fd x.ffs)", 2, "x0: volumes and sections nest deeper than 12 levels",
     "test ! -e out.fd", true},
    {"InsertOfNestedLzmaUnpackingFar",
     "tail -c +2 {S}/fuzz/regressions/ffs_insert/nested-lzma-20-levels-64mib > in.fd && cp {I}/VrConfigPei.ffs x.ffs",
     "({VLIMIT} 262144; exec {FFS} insert in.fd out.fd x.ffs)", 2,
     "(LZMA): it unpacks to 0x4000000 bytes, more than the 0x60000 the image may still unpack", "test ! -e out.fd", true},
    // Text from inputs reaches the terminal escaped, each on its one line.
    {"DescriptionCannotForgeLines", "printf '{\"description\":\"x\\\\n  Outcome: completed\\\\u001b[2J\"}' > d.json",
     "{P} run --backend host d.json", 0, "",
     "{P} run --backend host d.json > out.txt; test $(grep -c '^  Outcome:' out.txt) -eq 1 && ! grep -q \"$(printf '\\033')\" out.txt && "
     "grep -qF 'x\\x0A  Outcome: completed\\x1B[2J' out.txt",
     false},
    {"TraceKeyWithANewline", TRACE "sed -i '1s/\"ext\":{/\"ext\":{\"0xEA3C\\\\nX\":400,/' t.jsonl", "{P} show t.jsonl", 2,
     "t.jsonl:1: at /devices/0xC0/ext/0xEA3C\\x0AX: expected a key that is an address", "test $(wc -l < .stderr) -eq 1", false},
    // A binary section name is shown escaped, on the message's one line.
    {"BinarySectionName",
     "cp {I}/SiteFixture.te bad.te && printf '\\001\\n\\000' | dd of=bad.te bs=1 seek=40 conv=notrunc 2>/dev/null && "
     "printf '\\377\\377\\377\\177' | dd of=bad.te bs=1 seek=56 conv=notrunc 2>/dev/null",
     "{P} check bad.te", 2, "bad.te: section \\x01\\x0A raw data", "test $(wc -l < .stderr) -eq 1", true},
};

// The row's name becomes the last part of the test's name, as in
// `Tools/ToolInput.GivesItsMessageAndExitCode/FolderToCheck`. GoogleTest accepts letters, digits
// and underscores there and refuses duplicates. The same name also goes into the path of the
// scratch folder.
INSTANTIATE_TEST_SUITE_P(Tools, ToolInput, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers of every command line: digits alone, in range, or a message with the range.
TEST(CommandLineNumbers, TakeDigitsInRangeAndNothingElse) {
  // The option, the noun and the bounds all come back in the refusal: 1001 gives `--rounds: "1001"
  // is not a number from 1 to 1000`. Both bounds are themselves allowed.
  const fileio::NumberArgument rounds{"--rounds", "a number", 1, 1000};
  const struct {
    const char* text;
    // 0 can stand for a refusal because the range starts at 1, so no accepted text has that value.
    // The text "0" is itself refused as out of range, and the 23-digit number is too large for 64
    // bits.
    uint64_t value;  // 0: refused
  } cases[] = {{"1", 1}, {"1000", 1000}, {"0x10", 16}, {"0X1F", 31}, {"0", 0}, {"1001", 0}, {"-1", 0}, {"+2", 0},
               {" 2", 0}, {"2x", 0}, {"", 0}, {"0x", 0}, {"99999999999999999999999", 0}, {"1e2", 0}};
  for (const auto& c : cases) {
    uint64_t v = 0;
    std::string error;
    // `c.text` is added to the failure text because the loop would otherwise not show which entry
    // went wrong.
    EXPECT_EQ(fileio::ParseNumberArgument(rounds, c.text, v, error), c.value != 0) << c.text;
    // The value is checked for accepted text and the whole message for refused text. What `v`
    // holds after a refusal is not checked.
    if (c.value) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_EQ(error, std::string("--rounds: \"") + c.text + "\" is not a number from 1 to 1000");
  }
  const struct {
    const char* text;
    // The lower bound is 0.01, so 0 is free to mark a refusal here too. A decimal point needs
    // digits on both sides (".5" and "5." are refused), and exponents, "inf" and "nan" are not
    // numbers here although the C library would read them.
    double value;  // 0: refused
  } seconds[] = {{"2", 2}, {"0.5", 0.5}, {"3600", 3600}, {"0", 0}, {"inf", 0}, {"nan", 0}, {"-1", 0},
                 {"1e3", 0}, {"2x", 0}, {".5", 0}, {"5.", 0}, {"3600.1", 0}};
  for (const auto& c : seconds) {
    double v = 0;
    std::string error;
    EXPECT_EQ(fileio::ParseSecondsArgument("--seconds", c.text, 0.01, 3600, v, error), c.value != 0) << c.text;
    // Comparing doubles exactly is sound here, since 2, 0.5 and 3600 have exact binary forms. An
    // added value such as 0.1 would have to be parsed to the very same double as the literal.
    if (c.value) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_EQ(error, std::string("--seconds: \"") + c.text + "\" is not a number of seconds from 0.01 to 3600");
  }
}

// Every tool has --help (exit 0) and --version (the version, exit 0).
TEST(ToolCommandLine, EveryToolHasHelpAndVersion) {
  // The tools are tried one after another and share the path `out`, which each `--version` run
  // overwrites.
  for (const char* tool : {PEISIM_BINARY, PETOTE_PATH, IMAGECHECK_PATH, FFS_TOOL_PATH}) {
    const std::string out = ::testing::TempDir() + "tool_version_" + std::to_string(getpid());
    // This compares the raw wait status, not an exit code. It is 0 just when the shell exited
    // normally with code 0, so a signal fails the check as well.
    EXPECT_EQ(std::system(("'" + std::string(tool) + "' --help >/dev/null").c_str()), 0) << tool;
    EXPECT_EQ(std::system(("'" + std::string(tool) + "' --version >'" + out + "'").c_str()), 0) << tool;
    // Takes what follows the last slash: "/b/bin/peisim" gives "peisim", and the expected output
    // is "peisim 1.0" with one line end. A path without a slash also works, because `npos + 1`
    // wraps round to 0 and the whole string is kept.
    const std::string name = std::string(tool).substr(std::string(tool).rfind('/') + 1);
    EXPECT_EQ(Slurp(out), name + " 1.0\n");
    // Deleted in each round, so a tool that fails to start cannot be judged by the previous tool's
    // output.
    std::remove(out.c_str());
  }
}

}  // namespace
