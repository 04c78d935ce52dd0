// The images as the firmware volume holds them, rebased to run in place there, behave exactly as
// the build's images: the same boot gives the same trace, with the code running at the volume's
// addresses.
#include <gtest/gtest.h>

#include <sstream>

#include "Emulator/ImageFiles.h"
#include "Emulator/ImageMachine.h"
#include "FfsLayout.h"
#include "FirmwareVolume.h"
#include "Platform/Pei/ClockStateHob.h"
#include "Support/Rig.h"
#include "VrConfigPei/VrBoot.h"

#if defined(HAVE_IMAGE_BACKEND)

namespace sim::test {
namespace {

struct BootRun {
  std::string trace;
  uint64_t entry = 0;
};

// One boot of a module on the standard board with both of its notifications delivered.
BootRun Boot(const std::string& backend, const std::string& module) {
  VrBoot boot(backend);
  Board& board = boot.rig.board;
  AddStandardClockPlatform(board);
  ClockStateFields fields;
  fields.clock1Current = 0x2000;
  fields.clock2Current = 0x3000;
  AddClockStateHob(board.pei.hobs, fields);
  boot.StoreSetup({});
  boot.rig.Boot();
  board.InstallVariablePpi();
  std::optional<LoadedModule> loaded = boot.rig.machine().Load(module);
  EXPECT_TRUE(loaded) << module << " on " << backend;
  board.DispatchModule(module);
  board.InstallSmbusHost();
  board.SignalEndOfPei();
  board.Finish();
  for (const TraceEvent& e : board.trace().Events())
    EXPECT_NE(e.kind, EventKind::Error) << backend << ": " << Trace::ToJson(e);
  return {board.trace().ToJsonLines(), loaded ? loaded->entryPoint : 0};
}

class VolumeRun : public testing::TestWithParam<std::string> {};

TEST_P(VolumeRun, TracesEqualTheBuildImagesWithTheCodeInTheVolume) {
  const std::optional<emu::VolumeFiles> volume = emu::BuiltVolume();
  ASSERT_TRUE(volume);
  const std::string module = GetParam();
  const BootRun fromImage = Boot("image", module);
  const BootRun fromVolume = Boot("volume", module);
  // Line by line, so that a difference shows as the first event that differs.
  std::istringstream volumeLines(fromVolume.trace), imageLines(fromImage.trace);
  std::string v, i;
  size_t line = 0;
  while (std::getline(imageLines, i)) {
    line++;
    ASSERT_TRUE(std::getline(volumeLines, v)) << "the volume run ends before event " << line << ": " << i;
    ASSERT_EQ(v, i) << "event " << line;
  }
  EXPECT_FALSE(std::getline(volumeLines, v)) << "the volume run has more events: " << v;
  EXPECT_GT(fromVolume.trace.size(), 1000u);  // a whole boot, not an empty trace
  // The entry point runs where the volume holds it, not in the emulator's flash slot.
  EXPECT_GE(fromVolume.entry, volume->base);
  EXPECT_LT(fromVolume.entry, uint64_t(volume->base) + 0x10000);
  EXPECT_NE(fromVolume.entry, fromImage.entry);
}

INSTANTIATE_TEST_SUITE_P(Modules, VolumeRun, testing::Values("VrConfigPei", "ClockGenPei"));

// An image runs from a volume only where it was rebased for: a volume placed elsewhere, or one
// whose image is not the build's (whose link map names its symbols), is refused before any
// module code runs.
TEST(VolumeRunRefusal, ImageNotRebasedForWhereTheVolumeLiesOrNotTheBuilds) {
  const std::optional<emu::VolumeFiles> volume = emu::BuiltVolume();
  ASSERT_TRUE(volume);
  const std::string moved = testing::TempDir() + "moved-image.fv";
  image::Bytes bytes;
  std::string error;
  ASSERT_TRUE(image::ReadFile(volume->volume, bytes, error)) << error;
  std::optional<fv::FirmwareVolume> parsed = fv::ParseVolume(bytes, error);
  ASSERT_TRUE(parsed) << error;
  const fv::VolumeFile* file = parsed->FindByName("VrConfigPei");
  ASSERT_TRUE(file);
  const size_t te = file->offset + file->file.Find(fv::kSectionTe)->DataOffset();
  bytes[te + 0x11] ^= 0x10;  // the image base field moved by 4 KiB, the file resealed
  fv::SealFile(bytes, file->offset);
  ASSERT_TRUE(image::WriteFileAtomically(moved, bytes, error)) << error;
  const std::string changed = testing::TempDir() + "changed-image.fv";
  bytes[te + 0x11] ^= 0x10;
  bytes[te + 0x400] ^= 0x01;  // a byte of the code: no longer the build's image
  fv::SealFile(bytes, file->offset);
  ASSERT_TRUE(image::WriteFileAtomically(changed, bytes, error)) << error;

  struct Case {
    std::string path;
    uint32_t base;
    const char* message;
  };
  for (const Case& c : {Case{volume->volume, volume->base - 0x10000, "was not rebased for this volume"},
                        Case{moved, volume->base, "was not rebased for this volume"},
                        Case{changed, volume->base, "the volume is out of date"}}) {
    SCOPED_TRACE(c.path);
    Board board;
    AddStandardPorts(board);
    emu::ImageMachine machine;
    machine.UseVolume(c.path, c.base);
    board.Boot(machine);
    EXPECT_FALSE(board.DispatchModule("VrConfigPei"));
    std::string errors;
    for (const TraceEvent& e : board.trace().Events())
      if (e.kind == EventKind::Error) errors += Trace::ToJson(e);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    for (const TraceEvent& e : board.trace().Events()) EXPECT_NE(e.kind, EventKind::Call) << "module code ran";
  }
}

}  // namespace
}  // namespace sim::test

#endif
