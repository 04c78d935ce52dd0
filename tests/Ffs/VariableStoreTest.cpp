// Ffs variable: a variable written into an authenticated-variable store, read back by this test's
// own walk of the layout (offsets written out here), the same variable written again, and every
// kind of store the command refuses, with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "Support/CommandRun.h"
#include "FfsTestSupport.h"
#include "VariableStore.h"

namespace ffstest {
namespace {

namespace fs = std::filesystem;

constexpr char kVendor[] = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr size_t kStore = 0x48, kFirst = 0x64, kHeader = 60;

void PutLe(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b[at + i] = uint8_t(v >> (8 * i));
}

void PutGuid(Bytes& b, size_t at, const char* text) {
  const fv::Guid g = *fv::Guid::Parse(text);
  std::copy(g.bytes.begin(), g.bytes.end(), b.begin() + long(at));
}

void SealVolumeHeader(Bytes& b) {
  PutLe(b, 0x32, 0, 2);
  uint16_t sum = 0;
  for (size_t i = 0; i < 0x48; i += 2) sum = uint16_t(sum + Le(b, i, 2));
  PutLe(b, 0x32, uint16_t(0x10000 - sum), 2);
}

// An empty store as a firmware's non-volatile data volume holds it: `size` bytes of store after
// the 0x48-byte volume header, erased.
Bytes EmptyStore(uint32_t size = 0x1000) {
  Bytes b(0x48 + size + 0x100, 0xFF);
  std::fill(b.begin(), b.begin() + 0x48, 0);
  PutGuid(b, 0x10, "FFF12B8D-7696-4C8B-A985-2747075B4F50");
  PutLe(b, 0x20, b.size(), 8);
  PutLe(b, 0x28, 0x4856465F, 4);  // "_FVH"
  PutLe(b, 0x2C, 0x0004FEFF, 4);
  PutLe(b, 0x30, 0x48, 2);
  b[0x37] = 2;
  PutLe(b, 0x38, (b.size() + 0xFFF) / 0x1000, 4);
  PutLe(b, 0x3C, 0x1000, 4);
  PutLe(b, 0x40, 0, 8);
  SealVolumeHeader(b);
  PutGuid(b, kStore, "AAF32C78-947B-439A-A180-2E144EC37792");
  PutLe(b, kStore + 16, size, 4);
  b[kStore + 20] = 0x5A, b[kStore + 21] = 0xFE;
  PutLe(b, kStore + 22, 0, 6);
  return b;
}

fv::Variable SetupVariable(size_t bytes, uint8_t fill = 0xA5) {
  return fv::Variable{"Setup", *fv::Guid::Parse(kVendor), 0x7, Bytes(bytes, fill)};
}

TEST(VariableStore, WritesTheVariableAndReplacesAnEarlierOneOfTheSameName) {
  std::string error;
  std::optional<Bytes> once = fv::SetVariable(EmptyStore(), SetupVariable(5), fv::kMaxVariableSize, error);
  ASSERT_TRUE(once) << error;
  const Bytes& b = *once;
  EXPECT_EQ(Le(b, kFirst, 2), 0x55AAu);
  EXPECT_EQ(b[kFirst + 2], 0x3F);          // added
  EXPECT_EQ(Le(b, kFirst + 4, 4), 0x7u);   // attributes
  EXPECT_EQ(Le(b, kFirst + 36, 4), 12u);   // "Setup" in UCS-2 with its zero
  EXPECT_EQ(Le(b, kFirst + 40, 4), 5u);
  EXPECT_EQ(GuidAt(b, kFirst + 44), kVendor);
  EXPECT_EQ(Le(b, kFirst + kHeader, 2), uint32_t('S'));
  EXPECT_EQ(Le(b, kFirst + kHeader + 10, 2), 0u);
  EXPECT_EQ(Bytes(b.begin() + kFirst + kHeader + 12, b.begin() + kFirst + kHeader + 17), Bytes(5, 0xA5));
  const size_t next = (kFirst + kHeader + 12 + 5 + 3) & ~size_t(3);
  EXPECT_TRUE(std::all_of(b.begin() + long(kFirst + kHeader + 17), b.begin() + long(kStore + 0x1000),
                          [](uint8_t v) { return v == 0xFF; }));
  const Bytes empty = EmptyStore();
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + long(kFirst), empty.begin()));  // the headers as they were

  std::optional<Bytes> twice = fv::SetVariable(b, SetupVariable(7, 0x11), fv::kMaxVariableSize, error);
  ASSERT_TRUE(twice) << error;
  EXPECT_EQ((*twice)[kFirst + 2], 0x3D);  // the first one deleted
  EXPECT_EQ(Le(*twice, next, 2), 0x55AAu);
  EXPECT_EQ((*twice)[next + 2], 0x3F);
  EXPECT_EQ(Le(*twice, next + 40, 4), 7u);
  EXPECT_EQ((*twice)[next + kHeader + 12], 0x11);
}

struct Refusal {
  const char* name;
  std::function<void(Bytes& store, fv::Variable& variable)> edit;
  const char* says;
};

class VariableStoreRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(VariableStoreRefusal, NamesWhatIsWrong) {
  Bytes store = EmptyStore();
  fv::Variable variable = SetupVariable(16);
  GetParam().edit(store, variable);
  std::string error;
  EXPECT_FALSE(fv::SetVariable(store, variable, fv::kMaxVariableSize, error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VariableStoreRefusal,
    ::testing::Values(
        Refusal{"NotAVolume", [](Bytes& s, auto&) { s[0x28] = 'X'; }, "not a firmware volume"},
        Refusal{"BadChecksum", [](Bytes& s, auto&) { s[0x2C] ^= 1; }, "bad checksum"},
        Refusal{"OtherFileSystem",
                [](Bytes& s, auto&) {
                  PutGuid(s, 0x10, "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
                  SealVolumeHeader(s);
                },
                "not a non-volatile data volume"},
        Refusal{"PlainStore", [](Bytes& s, auto&) { PutGuid(s, kStore, "DDCF3616-3275-4164-98B6-FE85707FFE7D"); },
                "a store of plain variables"},
        Refusal{"NoStore", [](Bytes& s, auto&) { s[kStore] ^= 0xFF; }, "no variable store"},
        Refusal{"StoreBeyondVolume", [](Bytes& s, auto&) { PutLe(s, kStore + 16, 0x100000, 4); }, "beyond the volume"},
        Refusal{"NotHealthy", [](Bytes& s, auto&) { s[kStore + 21] = 0xFF; }, "formatted and healthy"},
        Refusal{"DamagedFreeSpace", [](Bytes& s, auto&) { s[kFirst + 0x200] = 0; }, "a damaged store"},
        Refusal{"VariableRunsPastTheStore",
                [](Bytes& s, auto&) {
                  PutLe(s, kFirst, 0x55AA, 2);
                  PutLe(s, kFirst + 36, 0x2000, 4);
                },
                "runs past the end of the store"},
        Refusal{"Full", [](Bytes& s, auto&) { PutLe(s, kStore + 16, 0x60, 4); }, "the variable store is full"},
        Refusal{"TooLarge", [](auto&, fv::Variable& v) { v.data.resize(fv::kMaxVariableSize); }, "more than the 0x8400"},
        Refusal{"NoData", [](auto&, fv::Variable& v) { v.data.clear(); }, "has no data"},
        Refusal{"NameNotAscii", [](auto&, fv::Variable& v) { v.name = "Se\xC3\xA9tup"; }, "not printable ASCII"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command: exit status 2, one message, and no output file when it refuses.
TEST(FfsVariableCommand, RefusesWithExitTwoAndWritesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("ffs-variable-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Bytes store = EmptyStore(0x80);
  std::ofstream(dir / "vars.fd", std::ios::binary).write(reinterpret_cast<const char*>(store.data()), long(store.size()));
  Bytes data(0x100, 1);
  std::ofstream(dir / "setup.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  testcmd::ExpectRefused("'" FFS_TOOL_PATH "' variable --name Setup --guid " + std::string(kVendor) + " --data '" +
                             (dir / "setup.bin").string() + "' '" + (dir / "vars.fd").string() + "' '" + (dir / "out.fd").string() + "'",
                         (dir / "out.fd").string(), "vars.fd: the variable store is full");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ffstest
