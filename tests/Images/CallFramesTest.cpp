// Call frames worked out from code: hand-assembled functions of each shape the compiler makes
// (frameless with pushes and a callee that pops its arguments, a frame pointer with a realigned
// stack, an epilogue in the middle), the refusal of paths that disagree, the .debug_frame object
// as LLVM reads it, and the shipped images, every function of which must be followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "CallFrames.h"
#include "ImageTestSupport.h"

namespace {

using image::Bytes;
using image::CodePiece;
using image::FrameRow;

constexpr uint32_t kBase = 0x100;

// The code at 0x100..0x170: functions A (0x100), B (0x120), C (0x130), D (0x150), E (0x160).
Bytes Code() {
  Bytes code(0x70, 0xCC);
  auto put = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), code.begin() + (at - kBase));
  };
  // A: push esi; push 1; push 2; call B (which takes its 8 bytes of arguments); pop esi; ret
  put(0x100, {0x56, 0x6A, 0x01, 0x6A, 0x02, 0xE8, 0x16, 0x00, 0x00, 0x00, 0x5E, 0xC3});
  // B: ret 8
  put(0x120, {0xC2, 0x08, 0x00});
  // C: push ebp; mov ebp, esp; push ebx; and esp, -8; push eax; pop ecx; lea esp, [ebp-4]; pop ebx; pop ebp; ret
  put(0x130, {0x55, 0x89, 0xE5, 0x53, 0x83, 0xE4, 0xF8, 0x50, 0x59, 0x8D, 0x65, 0xFC, 0x5B, 0x5D, 0xC3});
  // D: test eax, eax; je over the push; push eax; ret (reached with two frames)
  put(0x150, {0x85, 0xC0, 0x74, 0x01, 0x50, 0xC3});
  // E: push esi; test eax, eax; jne 0x167; pop esi; ret; 0x167: xor eax, eax; pop esi; ret
  put(0x160, {0x56, 0x85, 0xC0, 0x75, 0x02, 0x5E, 0xC3, 0x31, 0xC0, 0x5E, 0xC3});
  return code;
}

std::vector<CodePiece> Functions() {
  auto piece = [](uint32_t start, uint32_t end) {
    CodePiece p;
    p.start = start;
    p.end = end;
    return p;
  };
  return {piece(0x100, 0x10C), piece(0x120, 0x123), piece(0x130, 0x13F), piece(0x150, 0x156), piece(0x160, 0x16B)};
}

// A row as text: "ADDRESS: CFA=REG+N REG@-N...".
std::string Text(const FrameRow& r) {
  static const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  char line[128];
  std::snprintf(line, sizeof line, "%X: CFA=%s+%d", r.address, r.framePointer ? "ebp" : "esp", r.cfaOffset);
  std::string text = line;
  for (int i = 0; i < 8; i++)
    if (r.saved[i]) text += std::string(" ") + names[i] + "@-" + std::to_string(r.saved[i]);
  return text;
}

std::vector<std::string> Rows(const image::CallFrames& frames, uint32_t start) {
  std::vector<std::string> out;
  for (const image::FunctionFrames& f : frames.functions)
    if (f.start == start)
      for (const FrameRow& r : f.rows) out.push_back(Text(r));
  return out;
}

TEST(CallFrames, FollowsEachShapeOfFrame) {
  const image::CallFrames frames = image::AnalyzeCallFrames(Code(), kBase, Functions());
  using V = std::vector<std::string>;
  EXPECT_EQ(Rows(frames, 0x100), (V{"100: CFA=esp+4", "101: CFA=esp+8 esi@-8", "103: CFA=esp+12 esi@-8",
                                    "105: CFA=esp+16 esi@-8", "10A: CFA=esp+8 esi@-8", "10B: CFA=esp+4"}));
  EXPECT_EQ(Rows(frames, 0x120), (V{"120: CFA=esp+4"}));
  EXPECT_EQ(Rows(frames, 0x130), (V{"130: CFA=esp+4", "131: CFA=esp+8 ebp@-8", "133: CFA=ebp+8 ebp@-8",
                                    "134: CFA=ebp+8 ebx@-12 ebp@-8", "13D: CFA=ebp+8 ebp@-8", "13E: CFA=esp+4"}));
  EXPECT_EQ(Rows(frames, 0x160), (V{"160: CFA=esp+4", "161: CFA=esp+8 esi@-8", "166: CFA=esp+4",
                                    "167: CFA=esp+8 esi@-8", "16A: CFA=esp+4"}));
  ASSERT_EQ(frames.skipped.size(), 1u);
  EXPECT_NE(frames.skipped[0].find("the function at 0x150: the paths to 0x155 disagree on the frame"), std::string::npos)
      << frames.skipped[0];
}

#if defined(LLVM_DWARFDUMP_PATH)
// The object's .debug_frame, as llvm-dwarfdump reads it: the CIE, and C's rows (its address is
// the addend against the anchor, 0x130 - 0x100).
TEST(CallFrames, TheObjectReadsAsDwarfCallFrames) {
  const Bytes obj = image::CallFrameObject(image::AnalyzeCallFrames(Code(), kBase, Functions()), "_Anchor", 0x100);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("frames-" + std::to_string(getpid()) + ".obj");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(obj.data()), obj.size());
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((std::string(LLVM_DWARFDUMP_PATH) + " --debug-frame '" + path.string() + "' 2>&1").c_str(), "r"),
                                             pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  std::filesystem::remove(path);
  EXPECT_NE(text.find("CFA=ESP+4: EIP=[CFA-4]"), std::string::npos) << text;
  EXPECT_NE(text.find("pc=00000030...0000003f"), std::string::npos) << text;
  EXPECT_NE(text.find("0x34: CFA=EBP+8: EBX=[CFA-12], EBP=[CFA-8], EIP=[CFA-4]"), std::string::npos) << text;
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
}
#endif

struct Shipped {
  const char* module;
  const char* te;
  const char* twin;
};
const Shipped kShipped[] = {PEI_LINE_TWINS};

// Every function of the shipped images is followed to its returns.
TEST(CallFrames, FollowsEveryFunctionOfTheShippedImages) {
  for (const Shipped& s : kShipped) {
    std::string error;
    image::TeImage te;
    std::optional<image::ImageLines> lines = image::LoadImageLines(s.twin, s.te, &te, error);
    ASSERT_TRUE(lines) << error;
    const image::CallFrames frames = image::AnalyzeCallFrames(te, *lines);
    EXPECT_EQ(frames.functions.size(), lines->pieces.size()) << s.module;
    for (const std::string& skipped : frames.skipped) ADD_FAILURE() << s.module << ": " << skipped;
  }
}

}  // namespace
