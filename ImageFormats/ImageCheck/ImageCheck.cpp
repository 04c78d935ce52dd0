#include "ImageCheck.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <map>

#include "ImageLayout.h"
#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

bool IsPortIo(unsigned id) {
  switch (id) {
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
      return true;
    default:
      return false;
  }
}

bool IsOneByteNop(const Instruction& i) { return i.bytes.size() == 1 && i.bytes[0] == 0x90; }

// A load of the port or value register: a mov into DX/EDX or AL/AX/EAX.
bool IsPortLoad(const cs_insn& insn) {
  if (insn.id != X86_INS_MOV && insn.id != X86_INS_MOVZX) {
    return false;
  }
  const cs_x86& x = insn.detail->x86;
  if (x.op_count < 1 || x.operands[0].type != X86_OP_REG) {
    return false;
  }
  switch (x.operands[0].reg) {
    case X86_REG_DX:
    case X86_REG_EDX:
    case X86_REG_AL:
    case X86_REG_AX:
    case X86_REG_EAX:
      return true;
    default:
      return false;
  }
}

struct Decoded {
  Instruction instruction;
  bool load = false;
};

// Linear decode of [start, end); bytes that do not decode are findings and are skipped one by one.
std::map<uint32_t, Decoded> Decode(const Bytes& code, uint32_t start, std::vector<std::string>& problems) {
  std::map<uint32_t, Decoded> out;
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
    problems.push_back("the disassembler cannot be opened");
    return out;
  }
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  const uint8_t* p = code.data();
  size_t size = code.size();
  uint64_t address = start;
  while (size > 0) {
    if (!cs_disasm_iter(handle, &p, &size, &address, insn)) {
      problems.push_back("byte " + Hex(address) + " does not decode as an instruction");
      p++;
      size--;
      address++;
      continue;
    }
    Decoded d;
    d.instruction.rva = (uint32_t)insn->address;
    d.instruction.bytes.assign(insn->bytes, insn->bytes + insn->size);
    d.instruction.text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    d.instruction.portIo = IsPortIo(insn->id);
    d.load = IsPortLoad(*insn);
    out.emplace(d.instruction.rva, std::move(d));
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return out;
}

void CheckRegion(RegionReport& report, const std::map<uint32_t, Decoded>& code, uint32_t codeEnd) {
  const SiteRegion& r = report.region;
  auto first = code.find(r.start);
  auto last = code.find(r.end);
  if (first == code.end() || last == code.end()) {
    report.problems.push_back(first == code.end() ? "starts inside an instruction or outside the code"
                                                  : "ends inside an instruction or outside the code");
    return;
  }
  for (auto it = first; it != std::next(last); ++it) {
    report.instructions.push_back(it->second.instruction);
  }
  report.bracketed = IsOneByteNop(first->second.instruction);
  if (!report.bracketed) {
    for (const Instruction& i : report.instructions) {
      if (i.portIo) {
        report.problems.push_back("holds " + i.text + " at " + Hex(i.rva) + " but does not open with a NOP");
      }
    }
    if (r.end >= codeEnd) {
      report.problems.push_back("stretch ends outside the module's code");
    }
    return;
  }
  // NOP, loads..., one IN/OUT, NOP.
  const std::vector<Instruction>& ins = report.instructions;
  if (ins.size() < 3 || !IsOneByteNop(ins.back())) {
    report.problems.push_back("does not end on a closing NOP");
    return;
  }
  if (!ins[ins.size() - 2].portIo) {
    report.problems.push_back("the instruction before the closing NOP is not an IN or OUT");
  }
  for (size_t k = 1; k + 2 < ins.size(); k++) {
    auto d = code.find(ins[k].rva);
    if (ins[k].portIo) {
      report.problems.push_back("holds more than one IN or OUT");
    } else if (!d->second.load) {
      report.problems.push_back("holds " + ins[k].text + " at " + Hex(ins[k].rva) +
                                ", which is not a load of the port or value register");
    }
  }
}

}  // namespace

ImageCheckResult CheckImage(const TeImage& te, const LinkMap* map, const std::string& runtimeLibrary) {
  ImageCheckResult result;
  const SiteTable& t = te.siteTable;
  result.entryPoint = te.entryPoint;
  result.codeStart = t.codeStart;
  result.codeLength = t.codeLength;
  const uint32_t codeEnd = t.codeStart + t.codeLength;

  Bytes debugEntry;
  if (!te.ReadRva(te.debugDirectory.rva, kDebugDirectoryEntrySize, debugEntry) ||
      std::any_of(debugEntry.begin(), debugEntry.end(), [](uint8_t b) { return b != 0; })) {
    result.problems.push_back("the debug directory entry before the site table is not empty");
  }
  if (t.codeStart != te.entryPoint) {
    result.problems.push_back("the code range starts at " + Hex(t.codeStart) + ", not at the entry point " +
                              Hex(te.entryPoint));
  }
  const Section* s = te.SectionAt(t.codeStart);
  Bytes code;
  if (s == nullptr || (s->characteristics & kSecExecute) == 0 || t.codeLength == 0 ||
      !te.ReadRva(t.codeStart, t.codeLength, code)) {
    result.problems.push_back("the code range " + Hex(t.codeStart) + "+" + Hex(t.codeLength) +
                              " does not lie in executable section data");
    return result;
  }
  std::map<uint32_t, Decoded> decoded = Decode(code, t.codeStart, result.problems);
  result.instructionCount = decoded.size();

  for (const SiteRegion& r : t.regions) {
    RegionReport report;
    report.region = r;
    if (r.start < t.codeStart || r.end >= codeEnd) {
      report.problems.push_back("lies outside the module's code range");
    } else {
      CheckRegion(report, decoded, codeEnd);
    }
    for (const std::string& p : report.problems) {
      result.problems.push_back("region " + Hex(r.start) + ".." + Hex(r.end) + ": " + p);
    }
    result.regions.push_back(std::move(report));
  }

  for (const auto& [rva, d] : decoded) {
    if (!d.instruction.portIo) {
      continue;
    }
    result.portIoCount++;
    bool marked = false;
    for (const RegionReport& r : result.regions) {
      marked = marked || (r.bracketed && rva > r.region.start && rva < r.region.end);
    }
    if (!marked) {
      result.unmarkedPortIo.push_back(d.instruction);
      result.problems.push_back(d.instruction.text + " at " + Hex(rva) + " lies outside every bracketed region");
    }
  }

  if (map != nullptr) {
    result.runtimeChecked = true;
    for (const MapSymbol& sym : map->symbols) {
      if (sym.object.compare(0, runtimeLibrary.size() + 1, runtimeLibrary + ":") != 0) {
        continue;
      }
      result.runtimeRoutines++;
      if (sym.rva >= t.codeStart && sym.rva < codeEnd) {
        result.problems.push_back("runtime routine " + sym.name + " at " + Hex(sym.rva) + " lies inside the code range");
      }
    }
    if (map->entrySection == 0 || te.SectionAt(te.entryPoint) == nullptr) {
      result.problems.push_back("the link map does not match the image");
    }
  }
  return result;
}

std::optional<ImageCheckResult> CheckImageFile(const std::string& tePath, const std::string& mapPath,
                                               std::string& error) {
  Bytes file;
  if (!ReadFile(tePath, file, error)) {
    return std::nullopt;
  }
  std::optional<TeImage> te = ParseTe(file, error);
  if (!te) {
    error = tePath + ": " + error;
    return std::nullopt;
  }
  std::string mapFile = mapPath;
  if (mapFile.empty()) {
    std::string sibling = tePath.substr(0, tePath.rfind('.')) + ".map";
    struct stat st {};
    if (::lstat(sibling.c_str(), &st) == 0) {  // anything there is read (and refused unless a regular file)
      mapFile = sibling;
    }
  }
  std::optional<LinkMap> map;
  if (!mapFile.empty()) {
    Bytes text;
    if (!ReadFile(mapFile, text, error, fileio::kLinkMapInput)) {
      return std::nullopt;
    }
    map = ParseLinkMap(std::string(text.begin(), text.end()), error);
    if (!map) {
      error = mapFile + ": " + error;
      return std::nullopt;
    }
    if (map->entrySection == 0 || map->entrySection > te->sections.size() ||
        te->sections[map->entrySection - 1].virtualAddress + map->entryOffset != te->entryPoint) {
      error = mapFile + ": the link map does not belong to " + tePath + " (entry points differ)";
      return std::nullopt;
    }
  }
  ImageCheckResult result = CheckImage(*te, map ? &*map : nullptr);
  result.name = tePath;
  return result;
}

std::string FormatCheck(const ImageCheckResult& r) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%s\n  entry point 0x%X, module code 0x%X..0x%X (%u bytes, %zu instructions)\n",
                r.name.c_str(), r.entryPoint, r.codeStart, r.codeStart + r.codeLength, r.codeLength,
                r.instructionCount);
  out += line;
  std::snprintf(line, sizeof line, "  %zu regions, %zu port accesses in the module code\n", r.regions.size(),
                r.portIoCount);
  out += line;
  for (size_t i = 0; i < r.regions.size(); i++) {
    const RegionReport& g = r.regions[i];
    std::snprintf(line, sizeof line, "  region %zu  0x%X..0x%X  %s%s\n", i + 1, g.region.start, g.region.end,
                  g.bracketed ? "bracketed" : "unbracketed stretch", g.problems.empty() ? "" : "  FAULTY");
    out += line;
    for (const Instruction& ins : g.instructions) {
      const bool after = !g.bracketed && &ins == &g.instructions.back();
      std::string hex;
      for (uint8_t b : ins.bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x ", b);
        hex += h;
      }
      std::snprintf(line, sizeof line, "    0x%05X  %-24s%s%s\n", ins.rva, hex.c_str(), ins.text.c_str(),
                    after ? "   (end: the instruction after the stretch)" : "");
      out += line;
    }
  }
  if (r.runtimeChecked) {
    std::snprintf(line, sizeof line, "  runtime routines: %zu in the link map, checked outside the code range\n",
                  r.runtimeRoutines);
  } else {
    std::snprintf(line, sizeof line, "  runtime routines: not checked (no link map)\n");
  }
  out += line;
  for (const std::string& p : r.problems) {
    out += "  FAULT: " + p + "\n";
  }
  out += r.Ok() ? "  result: OK\n" : "  result: FAILED\n";
  return out;
}

int CountSiteRegions(const std::string& tePath) {
  Bytes file;
  std::string error;
  if (!ReadFile(tePath, file, error)) {
    return -1;
  }
  std::optional<TeImage> te = ParseTe(file, error);
  return te ? (int)te->siteTable.regions.size() : -1;
}

}  // namespace image
