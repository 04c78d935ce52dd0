// The package for platform builds says what the build made: the declaration's GUID values are the
// headers', each module description names its firmware file's GUID, name, version, image and
// dependency expression, and lists the PPIs the module really installs, waits for and locates;
// each module's section stream, made into a file as a platform's file builder makes one, is our
// firmware file, and the flash description lines place those streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <cstring>

#include "FirmwareFile.h"
#include "FfsLayout.h"
#include "PeiModulesBase/PiPei.h"
#include "Guid/ClockStateHob.h"
#include "Guid/SetupVariable.h"
#include "Machines/MachineFactory.h"
#include "ImagePaths.h"
#include "Platform/Board.h"
#include "Platform/Scenario/KnownGuids.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "Platform/Scenario/ScenarioRunner.h"
#include "Ppi/ClockGen.h"
#include "PeiModulesBase/EndOfPeiPhase.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

namespace {

namespace fs = std::filesystem;
const fs::path kPackage = PEI_PACKAGE_DIR;

std::string Text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> Bytes(const fs::path& p) {
  const std::string t = Text(p);
  return std::vector<uint8_t>(t.begin(), t.end());
}

// The entries of a description file by section: "[Ppis]" -> {"gX ## PRODUCES", ...}, comments
// (a line starting with #) and blank lines left out, "[Binaries.IA32]" keeps its arch.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = std::regex_replace(line, std::regex("^\\s+|\\s+$"), "");
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') section = line;
    else out[section].push_back(line);
  }
  return out;
}

std::string Define(const std::vector<std::string>& defines, const std::string& key) {
  for (const auto& d : defines) {
    std::smatch m;
    if (std::regex_match(d, m, std::regex("(\\w+)\\s*=\\s*(.*)")) && m[1] == key) return m[2];
  }
  return "";
}

EFI_GUID ParseCForm(const std::string& text) {
  std::vector<uint32_t> n;
  const std::regex hex("0x([0-9A-Fa-f]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), hex); it != std::sregex_iterator(); ++it)
    n.push_back(uint32_t(std::stoul((*it)[1], nullptr, 16)));
  EFI_GUID g{};
  if (n.size() != 11) return g;
  g.Data1 = n[0];
  g.Data2 = uint16_t(n[1]);
  g.Data3 = uint16_t(n[2]);
  for (int i = 0; i < 8; i++) g.Data4[i] = uint8_t(n[3 + i]);
  return g;
}

sim::GuidBytes BytesOf(const EFI_GUID& g) {
  sim::GuidBytes b;
  std::memcpy(b.data(), &g, 16);
  return b;
}

std::string Registry(const EFI_GUID& g) { return sim::GuidToString(BytesOf(g)); }

// Every name the package declares, with the header's value (the names the headers declare): our
// own only.
const std::map<std::string, std::pair<const EFI_GUID*, bool>> kExpected = {
    {"gVrVoltagePpiGuid", {&gVrVoltagePpiGuid, true}},
    {"gClockGenPpiGuid", {&gClockGenPpiGuid, true}},
    {"gSmbusHostPpiGuid", {&gSmbusHostPpiGuid, true}},
    {"gSetupVariableGuid", {&gSetupVariableGuid, false}},
    {"gClockStateHobGuid", {&gClockStateHobGuid, false}},
};
// The PI standard's names the descriptions use, which the base package declares.
const std::map<std::string, const EFI_GUID*> kBasePackageNames = {
    {"gEfiPeiReadOnlyVariable2PpiGuid", &gEfiPeiReadOnlyVariable2PpiGuid},
    {"gEfiEndOfPeiSignalPpiGuid", &gEfiEndOfPeiSignalPpiGuid},
};
const EFI_GUID& ValueOf(const std::string& name) {
  return kExpected.count(name) ? *kExpected.at(name).first : *kBasePackageNames.at(name);
}

// name -> registry-form value, from the declaration file.
std::map<std::string, std::string> Declared(const std::string& section) {
  std::map<std::string, std::string> out;
  auto sections = Sections(Text(kPackage / "PeiModulesPkg.dec"));
  for (const auto& line : sections[section]) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex("(\\w+)\\s*=\\s*(\\{.*\\})"))) << line;
    out[m[1]] = Registry(ParseCForm(m[2]));
  }
  return out;
}

TEST(Package, DeclarationHoldsTheHeadersValuesAndTheirFolder) {
  auto dec = Sections(Text(kPackage / "PeiModulesPkg.dec"));
  EXPECT_EQ(Define(dec["[Defines]"], "PACKAGE_NAME"), "PeiModulesPkg");
  ASSERT_EQ(dec["[Includes]"], std::vector<std::string>{"Include"});
  const auto ppis = Declared("[Ppis]"), guids = Declared("[Guids]");
  EXPECT_EQ(ppis.size() + guids.size(), kExpected.size());
  for (const auto& [name, expected] : kExpected) {
    const auto& section = expected.second ? ppis : guids;
    ASSERT_EQ(section.count(name), 1u) << name << " is not declared where it belongs";
    EXPECT_EQ(section.at(name), Registry(*expected.first)) << name;
  }
  // The include folder holds the public headers as they are.
  for (const char* folder : {"Ppi", "Guid"})  // the shipped folders (PEI_PUBLIC_HEADER_FOLDERS)
    for (const auto& h : fs::directory_iterator(fs::path(PEI_SOURCE_DIR) / "Include" / folder))
      EXPECT_EQ(Text(kPackage / "Include" / folder / h.path().filename()), Text(h.path())) << h.path();
}

struct Module {
  std::string name;
  std::string ffs;
};
const Module kModules[] = {{"VrConfigPei", PEI_FFS_VRCONFIGPEI}, {"ClockGenPei", PEI_FFS_CLOCKGENPEI}};

std::string VersionString(const fv::FirmwareFile& f, uint16_t* build) {
  const fv::FileSection* s = f.Find(fv::kSectionVersion);
  if (!s) return "";
  *build = uint16_t(f.bytes[s->DataOffset()] | f.bytes[s->DataOffset() + 1] << 8);
  std::string out;
  for (uint32_t i = s->DataOffset() + 2; i + 1 < s->offset + s->size && f.bytes[i]; i += 2) out += char(f.bytes[i]);
  return out;
}

std::vector<uint8_t> SectionData(const fv::FirmwareFile& f, uint8_t type) {
  const fv::FileSection* s = f.Find(type);
  if (!s) return {};
  return std::vector<uint8_t>(f.bytes.begin() + s->DataOffset(), f.bytes.begin() + s->DataOffset() + s->DataSize());
}

TEST(Package, EachModuleDescriptionNamesItsFirmwareFilesContents) {
  const auto declaredPpis = Declared("[Ppis]"), declaredGuids = Declared("[Guids]");
  for (const Module& m : kModules) {
    SCOPED_TRACE(m.name);
    std::string error;
    const std::optional<fv::FirmwareFile> ffs = fv::ParseFirmwareFile(Bytes(m.ffs), error);
    ASSERT_TRUE(ffs) << error;
    const fs::path inf = kPackage / m.name / (m.name + ".inf");
    auto sections = Sections(Text(inf));
    const auto& defines = sections["[Defines]"];
    EXPECT_EQ(Define(defines, "FILE_GUID"), ffs->name.ToString());
    EXPECT_EQ(Define(defines, "BASE_NAME"), ffs->UserInterfaceName());
    EXPECT_EQ(Define(defines, "MODULE_TYPE"), "PEIM");
    EXPECT_EQ(ffs->type, fv::kFileTypePeim);
    uint16_t build = 0;
    EXPECT_EQ(Define(defines, "VERSION_STRING"), VersionString(*ffs, &build));
    EXPECT_EQ(Define(defines, "BUILD_NUMBER"), std::to_string(build));
    // The binaries are the file's TE image and dependency expression, byte for byte.
    std::map<std::string, fs::path> binaries;
    for (const auto& b : sections["[Binaries.IA32]"]) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(b, match, std::regex("(\\w+)\\|([^|]+)\\|\\*"))) << b;
      binaries[match[1]] = inf.parent_path() / std::string(match[2]);
    }
    ASSERT_EQ(binaries.size(), 2u);
    EXPECT_EQ(Bytes(binaries["TE"]), SectionData(*ffs, fv::kSectionTe));
    EXPECT_EQ(Bytes(binaries["PEI_DEPEX"]), SectionData(*ffs, fv::kSectionPeiDepex));
    // The base package first, then this one, which declares every name of ours the description
    // uses; the others are the base package's.
    ASSERT_EQ(sections["[Packages]"], (std::vector<std::string>{"MdePkg/MdePkg.dec", "PeiModulesPkg/PeiModulesPkg.dec"}));
    EXPECT_TRUE(fs::exists(kPackage.parent_path() / sections["[Packages]"][1]));
    for (const char* s : {"[Ppis]", "[Guids]"})
      for (const auto& line : sections[s]) {
        const std::string name = line.substr(0, line.find(' '));
        const bool ours = (std::string(s) == "[Ppis]" ? declaredPpis : declaredGuids).count(name) == 1;
        EXPECT_TRUE(ours != (kBasePackageNames.count(name) == 1)) << name;
      }
  }
}

// A file as a platform's file builder makes it of a section stream: the header (no attributes,
// the fixed file checksum, the state of a complete file with the erase polarity clear) and the
// stream as it is.
std::vector<uint8_t> FileOfStream(const fv::Guid& name, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> file(24, 0);
  std::copy(name.bytes.begin(), name.bytes.end(), file.begin());
  file[0x12] = 0x06;  // PEIM
  const size_t size = file.size() + stream.size();
  file[0x14] = uint8_t(size), file[0x15] = uint8_t(size >> 8), file[0x16] = uint8_t(size >> 16);
  uint8_t sum = 0;
  for (uint8_t b : file) sum = uint8_t(sum + b);  // header checksum with state and file checksum 0
  file[0x10] = uint8_t(-sum);
  file[0x11] = 0xAA;
  file[0x17] = 0x07;
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The flash description's FILE statements, in order: file GUID -> the stream they name.
std::vector<std::pair<std::string, std::string>> FileStatements(const std::string& fdf) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::regex statement("FILE\\s+PEIM\\s*=\\s*([0-9A-Fa-f-]{36})\\s*\\{\\s*(\\S+)\\s*\\}");
  for (auto it = std::sregex_iterator(fdf.begin(), fdf.end(), statement); it != std::sregex_iterator(); ++it)
    out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

TEST(Package, FlashDescriptionPlacesEachModulesSectionStreamWhichMakesOurFile) {
  const auto statements = FileStatements(Text(kPackage / "PeiVolume.fdf.inc"));
  ASSERT_EQ(statements.size(), std::size(kModules)) << "one FILE statement per module, in the volume's order";
  for (size_t i = 0; i < statements.size(); i++) {
    const Module& m = kModules[i];
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> ffs = Bytes(m.ffs);
    std::string error;
    const std::optional<fv::FirmwareFile> file = fv::ParseFirmwareFile(ffs, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(statements[i].first, file->name.ToString());
    EXPECT_EQ(statements[i].second, "PeiModulesPkg/" + m.name + "/IA32/" + m.name + ".sections");
    const std::vector<uint8_t> stream = Bytes(kPackage.parent_path() / statements[i].second);

    // Whole sections, each 4-byte aligned, to the end of the stream, the TE image's first (the
    // only stream a file builder takes for a PEIM) and holding the image as built.
    size_t at = 0, end = 0;
    std::vector<uint8_t> types;
    while (at < stream.size()) {
      ASSERT_LE(at + 4, stream.size());
      const size_t size = stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16;
      ASSERT_GE(size, 4u);
      ASSERT_LE(at + size, stream.size());
      types.push_back(stream[at + 3]);
      end = at + size;
      at = (end + 3) & ~size_t(3);
    }
    EXPECT_EQ(end, stream.size()) << "the last section ends the stream";
    EXPECT_EQ(types, (std::vector<uint8_t>{fv::kSectionTe, fv::kSectionPeiDepex, fv::kSectionUserInterface,
                                           fv::kSectionVersion}));
    const std::vector<uint8_t> te = SectionData(*file, fv::kSectionTe);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 4, stream.begin() + 4 + te.size()), te);
    EXPECT_EQ(Bytes(kPackage / m.name / "IA32" / (m.name + ".te")), te);

    // Made into a file, it is our file; a volume of erase polarity 1 holds it with the state
    // inverted, which is the state of a complete valid file there.
    std::vector<uint8_t> made = FileOfStream(file->name, stream);
    EXPECT_EQ(made, ffs);
    made[0x17] = uint8_t(~made[0x17]);
    EXPECT_TRUE(fv::ParseFirmwareFile(made, error, fv::FileState::InErasedOnesVolume)) << error;

    // At the start of any 8-byte aligned file data the image (TE header - stripped bytes) is
    // 8-byte aligned.
    auto parsed = image::ParseTe(te, error);
    ASSERT_TRUE(parsed) << error;
    for (uint64_t data = 0xFFF00018; data < 0xFFF00058; data += 8)
      EXPECT_EQ((data + 4 - parsed->Adjust()) % 8, 0u) << std::hex << data;
  }
}

// The SMBus bridge: its source and standard module description as they are in the source tree
// (the description's file GUID the one its prebuilt file has), and its own FILE statement placing
// its section stream, which makes its file as for the modules.
TEST(Package, TheBridgeShipsAsSourceAndAsItsSectionStream) {
  const fs::path dir = kPackage / "SmbusBridgePei";
  for (const char* file : {"SmbusBridgePei.c", "SmbusBridgePei.inf"})
    EXPECT_EQ(Text(dir / file), Text(fs::path(PEI_SOURCE_DIR) / "SmbusBridgePei" / file)) << file;
  EXPECT_FALSE(fs::exists(dir / "CMakeLists.txt"));
  std::string error;
  const std::vector<uint8_t> ffs = Bytes(PEI_FFS_SMBUSBRIDGEPEI);
  const std::optional<fv::FirmwareFile> file = fv::ParseFirmwareFile(ffs, error);
  ASSERT_TRUE(file) << error;
  auto sections = Sections(Text(dir / "SmbusBridgePei.inf"));
  EXPECT_EQ(Define(sections["[Defines]"], "FILE_GUID"), file->name.ToString());
  EXPECT_EQ(Define(sections["[Defines]"], "BASE_NAME"), file->UserInterfaceName());
  EXPECT_EQ(sections["[Packages]"], (std::vector<std::string>{"MdePkg/MdePkg.dec", "PeiModulesPkg/PeiModulesPkg.dec"}));
  const auto statements = FileStatements(Text(kPackage / "SmbusBridgePei.fdf.inc"));
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].first, file->name.ToString());
  EXPECT_EQ(FileOfStream(file->name, Bytes(kPackage.parent_path() / statements[0].second)), ffs);
  EXPECT_EQ(Text(kPackage / "PeiVolume.fdf.inc").find(file->name.ToString()), std::string::npos)
      << "the bridge is not among the modules every platform places";
}

// What a boot of the module alone shows it doing with PPIs, as description usages: PRODUCES for
// a PPI it installs, NOTIFY for one it waits for, CONSUMES for one it only locates; and the
// variable GUIDs it reads.
TEST(Package, EachModuleDescriptionListsThePpisTheModuleUses) {
  for (const Module& m : kModules) {
    SCOPED_TRACE(m.name);
    const std::string text = R"({"modules": [")" + m.name + R"("], "setup": {"fields": {}},
        "hobs": [{"clockState": {"Clock1Current": 10000, "Clock2Current": 10000}}]})";
    sim::ScenarioRead r = sim::ParseScenario(text, "package.json");
    ASSERT_TRUE(r.scenario) << r.error;
    sim::Board board;
    auto machine = sim::MakeMachine("host");
    sim::RunScenario(*r.scenario, board, *machine);
    std::map<std::string, std::string> ppis;
    std::set<std::string> guids;
    auto name = [](const sim::GuidBytes& g) { return sim::GuidName(g); };
    auto nameOf = [](const std::string& cName) { return sim::GuidName(BytesOf(ValueOf(cName))); };
    for (const auto& e : board.trace().Events()) {
      if (e.kind != sim::EventKind::Pei) continue;
      if (e.name == "InstallPpi") ppis[name(e.guid)] = "PRODUCES";
      if (e.name == "NotifyPpi")
        for (const auto& g : e.guids()) ppis.emplace(name(g), "NOTIFY");
      if (e.name == "LocatePpi") ppis.emplace(name(e.guid), "CONSUMES");
      if (e.name == "GetVariable") guids.insert(name(e.guid));
    }
    // The description's names in the trace's words (gVrVoltagePpiGuid -> VR_VOLTAGE_PPI).
    std::map<std::string, std::string> listed;
    std::set<std::string> listedGuids;
    auto sections = Sections(Text(kPackage / m.name / (m.name + ".inf")));
    for (const auto& line : sections["[Ppis]"]) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, std::regex("(\\w+)\\s+##\\s+(\\w+).*"))) << line;
      std::string usage = match[2];
      if (usage.size() > 8 && usage.substr(usage.size() - 8) == "CONSUMES") usage = "CONSUMES";
      listed[nameOf(match[1])] = usage;
    }
    for (const auto& line : sections["[Guids]"])
      listedGuids.insert(nameOf(line.substr(0, line.find(' '))));
    EXPECT_EQ(listed, ppis);
    for (const auto& g : guids) EXPECT_EQ(listedGuids.count(g), 1u) << g << " is read but not listed";
  }
}

}  // namespace
