#include "ImageCode.h"

#include <capstone/capstone.h>

#include <algorithm>

#include "Emulator/ConditionalBranch.h"
#include "Emulator/Coverage.h"
#include "Emulator/ImageSymbols.h"
#include "LinkMap.h"
#include "Platform/Hex.h"
#include "Platform/Machine.h"

namespace coverage {

namespace {
using sim::Hex;

std::optional<ImageCode> Refuse(std::string& error, const std::string& message) {
  error = message;
  return std::nullopt;
}
}  // namespace

std::optional<ImageCode> LoadImageCode(const ImagePaths& paths, std::string& error) {
  ImageCode code;
  code.module = paths.module;
  code.imagePath = paths.image;
  std::optional<image::ImageLines> lines = image::LoadImageLines(paths.twin, paths.image, &code.te, error);
  if (!lines) return std::nullopt;
  code.lines = std::move(*lines);
  code.identity = sim::emu::ImageIdentity(code.te.file);
  image::Bytes mapFile;
  if (!image::ReadFile(paths.map, mapFile, error)) return std::nullopt;
  std::optional<image::LinkMap> map = image::ParseLinkMap(std::string(mapFile.begin(), mapFile.end()), error);
  if (!map) return Refuse(error, paths.map + ": " + error);
  const sim::emu::ImageSymbols symbols(*map);

  csh cs = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return Refuse(error, "the disassembler does not open");
  const uint32_t moduleEnd = code.te.siteTable.codeStart + code.te.siteTable.codeLength;
  uint32_t at = code.te.siteTable.codeStart;
  for (const image::CodePiece& piece : code.lines.pieces) {
    image::Bytes gap, bytes;
    if (piece.start < at || !code.te.ReadRva(at, piece.start - at, gap) ||
        !code.te.ReadRva(piece.start, piece.end - piece.start, bytes)) {
      cs_close(&cs);
      return Refuse(error, paths.image + ": the function at " + Hex(piece.start) + " lies outside the image's code");
    }
    for (size_t i = 0; i < gap.size(); i++)
      if (gap[i] != 0xCC) {
        cs_close(&cs);
        return Refuse(error, paths.image + ": the byte at " + Hex(at + i) + " belongs to no function of the line table");
      }
    code.paddingBytes += uint32_t(gap.size());
    Function f;
    f.start = piece.start;
    f.end = piece.end;
    f.runtime = piece.start >= moduleEnd;
    f.name = piece.start == code.te.entryPoint ? sim::EntryPointName(code.module) : symbols.NameAt(piece.start);
    if (f.name.empty()) f.name = "function@" + Hex(piece.start, 4);
    cs_insn* insn = nullptr;
    const size_t count = cs_disasm(cs, bytes.data(), bytes.size(), piece.start, 0, &insn);
    uint32_t decoded = piece.start;
    size_t line = 0;
    for (size_t i = 0; i < count; i++) {
      Instruction in;
      in.rva = uint32_t(insn[i].address);
      in.size = uint8_t(insn[i].size);
      in.text = std::string(insn[i].mnemonic) + (insn[i].op_str[0] ? " " : "") + insn[i].op_str;
      if (std::optional<uint64_t> target = sim::emu::ConditionalBranchTarget(insn[i].bytes, insn[i].size, insn[i].address)) {
        in.conditional = true;
        in.target = uint32_t(*target);
      }
      while (line < piece.lines.size() && piece.lines[line].end <= in.rva) line++;
      if (line < piece.lines.size() && piece.lines[line].start <= in.rva) in.line = &piece.lines[line];
      decoded = in.rva + in.size;
      f.instructions.push_back(std::move(in));
    }
    if (insn) cs_free(insn, count);
    if (decoded != piece.end) {
      cs_close(&cs);
      return Refuse(error, paths.image + ": " + f.name + " does not decode to its end (" + Hex(decoded) + " of " + Hex(piece.end) + ")");
    }
    code.functions.push_back(std::move(f));
    at = piece.end;
  }
  cs_close(&cs);
  if (at < moduleEnd) return Refuse(error, paths.image + ": the module's code from " + Hex(at) + " has no line table");
  return code;
}

}  // namespace coverage
