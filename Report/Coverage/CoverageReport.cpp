/*
 * Joins the decoded instructions of each image with what the runs recorded of it, then renders the
 * result as readable text or as lcov records. Measure comes first: its per-function and
 * per-instruction vectors run parallel to the functions and instructions of the ImageCode, and
 * both renderers walk the two side by side by index. The result also holds pointers into that
 * ImageCode, which must therefore stay in place and unchanged until rendering is done. Source
 * files are opened only for the readable report, to quote the lines it lists.
 */
#include "CoverageReport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "Platform/Hex.h"

namespace coverage {

namespace {

using sim::Hex;

// An empty whole gives a dash instead of a division by zero, so a function without conditional
// branches does not read as 0%. One of three gives " 33.3%".
std::string Percent(size_t part, size_t whole) {
  if (whole == 0) return "    -";
  char b[16];
  std::snprintf(b, sizeof b, "%5.1f%%", 100.0 * double(part) / double(whole));
  return b;
}

// Text as wide as the column or wider is not cut but gets one space, so a long function name
// shifts its row without running into the next column.
std::string Pad(const std::string& s, size_t width) { return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' '); }

std::string Ratio(size_t part, size_t whole) { return std::to_string(part) + "/" + std::to_string(whole); }

// The character after the root must be a slash, so root "/src/a" leaves "/src/ab/x.c" whole. For
// the same reason the root has to come without a trailing slash.
std::string Relative(const std::string& path, const std::string& root) {
  if (!root.empty() && path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return path;
}

// Source lines, read once per file.
class Sources {
 public:
  // A file that cannot be opened is cached as having no lines, so its lines render as empty text
  // and it is not tried again.
  const std::string& Line(const std::string& file, uint32_t line) {
    auto it = files_.find(file);
    if (it == files_.end()) {
      std::vector<std::string> lines;
      std::ifstream in(file);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      it = files_.emplace(file, std::move(lines)).first;
    }
    static const std::string none;
    return line >= 1 && line <= it->second.size() ? it->second[line - 1] : none;
  }

 private:
  std::map<std::string, std::vector<std::string>> files_;
};

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a);
}

}  // namespace

// Fills the counts, flags and direction bits in one pass over the functions, pushing one entry per
// instruction even when nothing ran, since the renderers index these vectors without a check.
ModuleCoverage Measure(const ImageCode& code, const sim::emu::CoverageData& data) {
  ModuleCoverage m;
  m.code = &code;
  const sim::emu::ImageCoverage* run = data.Find(code.module, code.identity);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (run) ranges = run->Ranges();
  auto ran = [&](uint32_t rva) {
    // Finds the last range starting at or before the address, which needs ranges sorted by start
    // and not overlapping. The end is exclusive: with ranges 0x300-0x310 and 0x320-0x330, address
    // 0x310 falls back to the first range and counts as not run.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), rva, [](uint32_t v, const auto& r) { return v < r.first; });
    return it != ranges.begin() && rva < std::prev(it)->second;
  };
  for (const Function& f : code.functions) {
    Counts c;
    std::vector<bool> executed;
    std::vector<uint8_t> taken;
    for (const Instruction& in : f.instructions) {
      const bool e = ran(in.rva);
      executed.push_back(e);
      c.instructions++;
      c.instructionsCovered += e;
      uint8_t t = 0;
      if (in.conditional) {
        // The direction bits are indexed by RVA, so the size check keeps a branch beyond the
        // recorded image from reading past them; it counts as never taken either way.
        t = run && in.rva < run->size ? run->directions[in.rva] : 0;
        c.directions += 2;
        c.directionsCovered += bool(t & sim::emu::kBranchTaken) + bool(t & sim::emu::kBranchNotTaken);
      }
      taken.push_back(t);
    }
    m.functions.push_back(c);
    m.total.Add(c);
    m.executed.push_back(std::move(executed));
    m.taken.push_back(std::move(taken));
  }
  for (size_t fi = 0; fi < code.functions.size(); fi++)
    for (size_t i = 0; i < code.functions[fi].instructions.size(); i++) {
      const Instruction& in = code.functions[fi].instructions[i];
      if (!in.conditional) continue;
      if (!(m.taken[fi][i] & sim::emu::kBranchTaken)) m.missed.push_back({&code.functions[fi], &in, true});
      if (!(m.taken[fi][i] & sim::emu::kBranchNotTaken)) m.missed.push_back({&code.functions[fi], &in, false});
    }
  return m;
}

// Built from the offset in the function and the mnemonic alone, so the key survives the function
// moving in the image: "jne 0x2f0" at 0x2E4 in a function starting at 0x2C0 gives offset 0x24 and
// "jne".
std::string InstructionKey(const ImageCode& code, const Function& f, const Instruction& in) {
  return code.module + " " + f.name + "+" + Hex(in.rva - f.start, 1) + " " + in.text.substr(0, in.text.find(' '));
}

std::string DirectionKey(const ImageCode& code, const MissedDirection& d) {
  return InstructionKey(code, *d.function, *d.branch) + (d.taken ? " taken" : " not-taken");
}

std::string RenderReport(const std::vector<ModuleCoverage>& modules, const std::string& runs, const std::string& sourceRoot) {
  std::string out = "Coverage of the shipped images by " + runs + "\n";
  Sources sources;
  for (const ModuleCoverage& m : modules) {
    const ImageCode& code = *m.code;
    out += "\n" + code.module + " (" + code.imagePath + ")\n";
    out += "  " + Pad("function", 34) + Pad("instructions", 20) + "branch directions\n";
    for (size_t i = 0; i < code.functions.size(); i++) {
      const Counts& c = m.functions[i];
      out += "  " + Pad(code.functions[i].name + (code.functions[i].runtime ? " (runtime)" : ""), 34) +
             Pad(Ratio(c.instructionsCovered, c.instructions), 10) + Pad(Percent(c.instructionsCovered, c.instructions), 10) +
             Pad(Ratio(c.directionsCovered, c.directions), 10) + Percent(c.directionsCovered, c.directions) + "\n";
    }
    out += "  " + Pad("total", 34) + Pad(Ratio(m.total.instructionsCovered, m.total.instructions), 10) +
           Pad(Percent(m.total.instructionsCovered, m.total.instructions), 10) +
           Pad(Ratio(m.total.directionsCovered, m.total.directions), 10) + Percent(m.total.directionsCovered, m.total.directions) + "\n";
    // Equals the number of false flags in m.executed, because Measure sets flag and counter from
    // the same value; the loop below prints exactly those instructions.
    const size_t listed = m.total.instructions - m.total.instructionsCovered;
    out += "  Accounted: " + std::to_string(m.total.instructions) + " instructions in " + std::to_string(code.functions.size()) +
           " functions = " + std::to_string(m.total.instructionsCovered) + " covered + " + std::to_string(listed) +
           " listed below; " + std::to_string(code.paddingBytes) + " bytes of padding between functions\n";

    // Never executed: by source line, each with its text and its instructions.
    if (listed) out += "\n  Instructions never executed, by source line:\n";
    for (size_t fi = 0; fi < code.functions.size(); fi++) {
      const Function& f = code.functions[fi];
      const image::CodeLine* shown = nullptr;
      bool headed = false;
      for (size_t i = 0; i < f.instructions.size(); i++) {
        if (m.executed[fi][i]) continue;
        const Instruction& in = f.instructions[i];
        if (!headed) {
          out += "    " + f.name + ":\n";
          headed = true;
        }
        // Compared by file and line number, not by pointer, since separate table entries can name
        // the same line. Covered instructions in between leave the heading in force, so one line's
        // scattered pieces share it.
        const bool sameLine = shown && in.line && in.line->file == shown->file && in.line->line == shown->line;
        if (!sameLine) {
          if (in.line)
            out += "      " + Relative(in.line->file, sourceRoot) + ":" + std::to_string(in.line->line) + ": " +
                   Trim(sources.Line(in.line->file, in.line->line)) + "\n";
          else
            out += "      (no source line)\n";
          shown = in.line;
        }
        out += "          " + Hex(in.rva, 4) + "  " + in.text + "\n";
      }
    }
    if (!m.missed.empty()) out += "\n  Branch directions never taken:\n";
    for (const MissedDirection& d : m.missed) {
      const Instruction& in = *d.branch;
      std::string where = "(no source line)";
      if (in.line) where = Relative(in.line->file, sourceRoot) + ":" + std::to_string(in.line->line) + ": " + Trim(sources.Line(in.line->file, in.line->line));
      // The destination depends on the direction: a two-byte jump at 0x02E0 to 0x02F0 shows 0x02F0
      // when taken and 0x02E2 when not.
      out += "    " + DirectionKey(code, d) + " (" + Hex(in.rva, 4) + " to " + Hex(d.taken ? in.target : in.rva + in.size, 4) + ")  " + where + "\n";
    }
  }
  return out;
}

std::string RenderLcov(const std::vector<ModuleCoverage>& modules, const std::string& testName) {
  // Per source file: line -> hit; functions by first line; branches by line.
  struct FileData {
    std::map<uint32_t, bool> lines;
    std::map<std::string, std::pair<uint32_t, bool>> functions;
    std::map<uint32_t, std::vector<std::pair<std::string, bool>>> branches;  // line -> (id, taken)
  };
  std::map<std::string, FileData> files;
  for (const ModuleCoverage& m : modules) {
    const ImageCode& code = *m.code;
    for (size_t fi = 0; fi < code.functions.size(); fi++) {
      const Function& f = code.functions[fi];
      const bool entered = !f.instructions.empty() && m.executed[fi][0];
      // An instruction the line table gives no line (line 0) counts on the line before it.
      const image::CodeLine* line = nullptr;
      // Instructions ahead of the first one with a line have no line before them, so they count on
      // that first line. A function with no lines at all stays out of the tracefile.
      for (size_t i = 0; i < f.instructions.size() && !line; i++) line = f.instructions[i].line;
      bool named = false;
      for (size_t i = 0; i < f.instructions.size(); i++) {
        const Instruction& in = f.instructions[i];
        if (in.line) line = in.line;
        if (!line) continue;
        FileData& fd = files[line->file];
        // The look-up creates the entry as not hit, so a line that never ran still gets its DA
        // record with 0. Once one instruction sets it, later ones cannot clear it.
        bool& hit = fd.lines[line->line];
        hit = hit || m.executed[fi][i];
        // The function is filed once, under its first line's file, even if later instructions come
        // from another file, as inlined code can.
        if (!named) fd.functions[code.module + "::" + f.name] = {line->line, entered};
        named = true;
        if (in.conditional) {
          const std::string id = code.module + "@" + Hex(in.rva, 4);
          fd.branches[line->line].push_back({id + "t", bool(m.taken[fi][i] & sim::emu::kBranchTaken)});
          fd.branches[line->line].push_back({id + "n", bool(m.taken[fi][i] & sim::emu::kBranchNotTaken)});
        }
      }
    }
  }
  std::string out;
  for (const auto& [file, fd] : files) {
    out += "TN:" + testName + "\nSF:" + file + "\n";
    size_t hitFunctions = 0;
    for (const auto& [name, at] : fd.functions) out += "FN:" + std::to_string(at.first) + "," + name + "\n";
    for (const auto& [name, at] : fd.functions) {
      out += "FNDA:" + std::to_string(at.second ? 1 : 0) + "," + name + "\n";
      hitFunctions += at.second;
    }
    out += "FNF:" + std::to_string(fd.functions.size()) + "\nFNH:" + std::to_string(hitFunctions) + "\n";
    size_t branches = 0, branchesHit = 0;
    for (const auto& [line, list] : fd.branches) {
      // Numbers the directions within one source line: two conditional jumps on it give 0 and 1
      // for the first, 2 and 3 for the second, taken before not taken.
      size_t block = 0;
      for (const auto& [id, taken] : list) {
        (void)id;
        out += "BRDA:" + std::to_string(line) + ",0," + std::to_string(block++) + "," + (taken ? "1" : "0") + "\n";
        branches++;
        branchesHit += taken;
      }
    }
    out += "BRF:" + std::to_string(branches) + "\nBRH:" + std::to_string(branchesHit) + "\n";
    size_t hitLines = 0;
    for (const auto& [line, hit] : fd.lines) {
      out += "DA:" + std::to_string(line) + "," + (hit ? "1" : "0") + "\n";
      hitLines += hit;
    }
    out += "LF:" + std::to_string(fd.lines.size()) + "\nLH:" + std::to_string(hitLines) + "\nend_of_record\n";
  }
  return out;
}

}  // namespace coverage
