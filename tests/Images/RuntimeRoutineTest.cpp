// The runtime routines as the images carry them, run in the CPU emulator: results against the
// host's own arithmetic and memory functions, and the calling convention the compiler relies on
// (64-bit helpers remove their 16 argument bytes; EBX, ESI, EDI and EBP survive every routine).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <map>

#include "ImageTestSupport.h"
#include "LinkMap.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

// Loads the fixture image into a 32-bit Unicorn machine and calls its runtime routines by their
// link-map names. SetUp moves the image to kImageBase, copies in its sections and maps a stack, a
// data page and a return page. Call builds the stack frame, runs to the return address and reports
// the result, the argument bytes removed and the state of the saved registers. Each test gets its
// own machine, but memory written by one call is still there for the next call in the same test.
constexpr uint32_t kImageBase = 0x100000;
// The stack takes the 64 KiB below this address, from 0x200000, so the image at 0x100000 has 1 MiB
// before the two would collide.
constexpr uint32_t kStackTop = 0x210000;
constexpr uint32_t kData = 0x300000;
// Emulation stops on reaching this address, so nothing needs to be placed there.
constexpr uint32_t kReturn = 0x400000;
// Four different values, so that a routine that swaps two registers is noticed too. The order
// matches kSavedRegs.
const uint32_t kSaved[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};  // EBX, ESI, EDI, EBP
const int kSavedRegs[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

class RuntimeRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto te = image::ParseTe(imagetest::Load(PEI_IMAGE_SITEFIXTURE), error);
    ASSERT_TRUE(te) << error;
    auto map = image::ParseLinkMap(imagetest::LoadText(imagetest::Beside(PEI_IMAGE_SITEFIXTURE, ".map")), error);
    ASSERT_TRUE(map) << error;
    for (const image::MapSymbol& s : map->symbols) {
      symbols_[s.name] = kImageBase + s.rva;
    }
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), UC_ERR_OK);
    // The code holds absolute addresses, which have to fit the place where it is mapped. Rebase
    // returns file bytes, hence the second parse.
    image::Bytes moved = image::Rebase(*te, kImageBase);
    auto rebased = image::ParseTe(moved, error);
    ASSERT_TRUE(rebased) << error;
    // Unicorn maps whole 4 KiB pages: a size of 0x1234 becomes 0x2000, and 0x2000 stays as it is.
    uint32_t size = (rebased->SizeOfImage() + 0xFFF) & ~0xFFFu;
    // Without write permission, a routine that stores into its own image ends the emulation with
    // an error. The host's uc_mem_write is not bound by it.
    ASSERT_EQ(uc_mem_map(uc_, kImageBase, size, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    for (const image::Section& s : rebased->sections) {
      image::Bytes content;
      ASSERT_TRUE(rebased->ReadRva(s.virtualAddress, s.sizeOfRawData, content));
      ASSERT_EQ(uc_mem_write(uc_, kImageBase + s.virtualAddress, content.data(), content.size()), UC_ERR_OK);
    }
    ASSERT_EQ(uc_mem_map(uc_, kStackTop - 0x10000, 0x10000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(uc_, kData, 0x1000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(uc_, kReturn, 0x1000, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp failed before the engine was opened.
    if (uc_ != nullptr) {
      uc_close(uc_);
    }
  }

  struct Outcome {
    uint64_t value;     // EDX:EAX
    int32_t popped;     // argument bytes the routine removed
    bool savedKept;     // EBX, ESI, EDI, EBP as before
  };

  // Calls a routine with 32-bit stack arguments, returning to kReturn.
  Outcome Call(const std::string& name, const std::vector<uint32_t>& args) {
    EXPECT_EQ(symbols_.count(name), 1u) << name << " is not in the fixture image";
    uint32_t esp = kStackTop - 0x100;
    // Arguments are pushed from last to first, so the first ends up just above the return address,
    // as a 32-bit call lays them out.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      esp -= 4;
      uc_mem_write(uc_, esp, &*it, 4);
    }
    esp -= 4;
    uc_mem_write(uc_, esp, &kReturn, 4);
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    for (int i = 0; i < 4; i++) {
      uc_reg_write(uc_, kSavedRegs[i], &kSaved[i]);
    }
    // There is no time limit, but 200000 instructions end a routine that would loop for ever.
    uc_err err = uc_emu_start(uc_, symbols_[name], kReturn, 0, 200000);
    EXPECT_EQ(err, UC_ERR_OK) << name << ": " << uc_strerror(err);
    uint32_t eax = 0, edx = 0, after = 0;
    uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
    uc_reg_read(uc_, UC_X86_REG_EDX, &edx);
    uc_reg_read(uc_, UC_X86_REG_ESP, &after);
    // Popped bytes are counted from the ESP a plain return leaves. With four arguments the return
    // address is at 0x20FEEC; a routine that removes them ends at 0x20FF00, 16 above 0x20FEF0, and
    // a cdecl one ends at 0x20FEF0, giving 0.
    Outcome o{(uint64_t)edx << 32 | eax, (int32_t)(after - (esp + 4)), true};
    for (int i = 0; i < 4; i++) {
      uint32_t v = 0;
      uc_reg_read(uc_, kSavedRegs[i], &v);
      o.savedKept = o.savedKept && v == kSaved[i];
    }
    return o;
  }

  // Each 64-bit value goes as two words, low half first: 0x0000FFFF00000000 is passed as 0 and
  // then 0xFFFF.
  Outcome Call64(const std::string& name, uint64_t a, uint64_t b) {
    return Call(name, {(uint32_t)a, (uint32_t)(a >> 32), (uint32_t)b, (uint32_t)(b >> 32)});
  }

  void Write(uint32_t at, const std::vector<uint8_t>& bytes) { uc_mem_write(uc_, at, bytes.data(), bytes.size()); }
  std::vector<uint8_t> Read(uint32_t at, size_t n) {
    std::vector<uint8_t> b(n);
    uc_mem_read(uc_, at, b.data(), n);
    return b;
  }

  uc_engine* uc_ = nullptr;
  std::map<std::string, uint32_t> symbols_;
};

TEST_F(RuntimeRoutine, SixtyFourBitHelpersMatchTheHostArithmetic) {
  // The values lie around the 32-bit and sign borders, and each is paired with each. Read as
  // signed, 0xFFFFFFFF00000000 is -4294967296; divided by 7 it must give -613566756 with remainder
  // -4, rounding toward zero as C does.
  const uint64_t values[] = {0,
                             1,
                             7,
                             0xFFFFFFFFull,
                             0x100000000ull,
                             0x100000001ull,
                             12345678901234567ull,
                             0x0000FFFF00000000ull,
                             0x7FFFFFFFFFFFFFFFull,
                             0x8000000000000000ull,
                             0xFFFFFFFF00000000ull,
                             0xFFFFFFFFFFFFFFFFull};
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      SCOPED_TRACE(::testing::Message() << std::hex << "a=0x" << a << " b=0x" << b);
      Outcome mul = Call64("__allmul", a, b);
      EXPECT_EQ(mul.value, a * b);
      EXPECT_EQ(mul.popped, 16);
      EXPECT_TRUE(mul.savedKept);
      // Division by zero is undefined on the host, so for such a pair only the product is checked.
      if (b == 0) {
        continue;
      }
      for (const char* name : {"__aulldiv", "__aullrem"}) {
        Outcome o = Call64(name, a, b);
        EXPECT_EQ(o.value, std::strstr(name, "div") ? a / b : a % b) << name;
        EXPECT_EQ(o.popped, 16) << name;
        EXPECT_TRUE(o.savedKept) << name;
      }
      int64_t sa = (int64_t)a, sb = (int64_t)b;
      if (sa == INT64_MIN && sb == -1) {
        continue;  // overflows in C as well
      }
      Outcome q = Call64("__alldiv", a, b);
      Outcome r = Call64("__allrem", a, b);
      EXPECT_EQ((int64_t)q.value, sa / sb);
      EXPECT_EQ((int64_t)r.value, sa % sb);
      EXPECT_EQ(q.popped, 16);
      EXPECT_EQ(r.popped, 16);
      EXPECT_TRUE(q.savedKept && r.savedKept);
    }
  }
}

TEST_F(RuntimeRoutine, MemoryRoutinesFillCopyMoveAndCompare) {
  std::vector<uint8_t> pattern(64);
  for (size_t i = 0; i < pattern.size(); i++) {
    // As 7 is odd, the 64 bytes are all different, and a copy shifted by any amount shows up.
    pattern[i] = (uint8_t)(i * 7 + 3);
  }
  // The fill value serves as a guard: a byte next to a target that is no longer 0xEE was
  // overwritten.
  Write(kData, std::vector<uint8_t>(0x400, 0xEE));

  Outcome set = Call("_memset", {kData + 1, 0x1A5, 10});  // only the low byte of the value counts
  // These routines return 32 bits in EAX, so whatever EDX holds is masked off.
  EXPECT_EQ(set.value & 0xFFFFFFFF, kData + 1);
  EXPECT_EQ(set.popped, 0);  // cdecl: the caller removes the arguments
  EXPECT_TRUE(set.savedKept);
  std::vector<uint8_t> expect(12, 0xA5);
  expect.front() = expect.back() = 0xEE;
  EXPECT_EQ(Read(kData, 12), expect);

  Write(kData + 0x40, pattern);
  Outcome copy = Call("_memcpy", {kData + 0x100, kData + 0x40, 64});
  EXPECT_EQ(copy.value & 0xFFFFFFFF, kData + 0x100);
  EXPECT_TRUE(copy.savedKept);
  EXPECT_EQ(Read(kData + 0x100, 64), pattern);
  EXPECT_EQ(Read(kData + 0x140, 1), std::vector<uint8_t>{0xEE});

  // Overlapping moves, up and down.
  Write(kData + 0x200, pattern);
  // The target starts 8 bytes into the source, so a plain forward copy would overwrite bytes 8
  // onward before reading them. The first 8 bytes stay, which makes 40 bytes to compare.
  Call("_memmove", {kData + 0x208, kData + 0x200, 32});
  std::vector<uint8_t> up(pattern.begin(), pattern.begin() + 8);
  up.insert(up.end(), pattern.begin(), pattern.begin() + 32);
  EXPECT_EQ(Read(kData + 0x200, 40), up);
  Write(kData + 0x200, pattern);
  Call("_memmove", {kData + 0x200, kData + 0x208, 32});
  std::vector<uint8_t> down(pattern.begin() + 8, pattern.begin() + 40);
  EXPECT_EQ(Read(kData + 0x200, 32), down);

  Write(kData + 0x300, {1, 2, 3, 4});
  Write(kData + 0x310, {1, 2, 9, 4});
  // Only the sign is checked, as C promises no particular value. The blocks differ at index 2 (3
  // against 9), so a length of 2 must compare equal. The cast drops EDX and restores the sign.
  EXPECT_LT((int32_t)Call("_memcmp", {kData + 0x300, kData + 0x310, 4}).value, 0);
  EXPECT_GT((int32_t)Call("_memcmp", {kData + 0x310, kData + 0x300, 4}).value, 0);
  EXPECT_EQ((int32_t)Call("_memcmp", {kData + 0x300, kData + 0x310, 2}).value, 0);
  EXPECT_EQ((int32_t)Call("_memcmp", {kData + 0x300, kData + 0x310, 0}).value, 0);
  EXPECT_TRUE(Call("_memcmp", {kData + 0x300, kData + 0x310, 4}).savedKept);
}

}  // namespace

#endif
