#include "CallFrames.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

constexpr int kEsp = 4, kEbp = 5;

int DwarfRegister(unsigned reg) {
  switch (reg) {
    case X86_REG_EAX: return 0;
    case X86_REG_ECX: return 1;
    case X86_REG_EDX: return 2;
    case X86_REG_EBX: return 3;
    case X86_REG_ESP: return 4;
    case X86_REG_EBP: return 5;
    case X86_REG_ESI: return 6;
    case X86_REG_EDI: return 7;
  }
  return -1;
}

bool CalleeSaved(int r) { return r == 3 || r == 5 || r == 6 || r == 7; }

// What is known before one instruction: CFA - ESP (when known), CFA - EBP (once EBP is the frame
// pointer), the saved registers' slots, and which registers the function has written so far (a
// push saves a register for the caller only while it still holds the caller's value).
struct State {
  bool espKnown = true;
  int32_t espOff = 4;
  bool framePointer = false;
  int32_t ebpOff = 0;
  int32_t saved[8] = {};
  uint8_t written = 0;

  FrameRow Row(uint32_t address) const {
    FrameRow r;
    r.address = address;
    r.framePointer = framePointer;
    r.cfaOffset = framePointer ? ebpOff : espOff;
    std::memcpy(r.saved, saved, sizeof saved);
    return r;
  }
};

struct Insn {
  unsigned id = 0;
  uint32_t address = 0, size = 0;
  cs_x86 x86{};
  uint8_t groups[8] = {};
  uint8_t groupCount = 0;
  uint16_t writes[20] = {};
  uint8_t writeCount = 0;
  bool InGroup(uint8_t g) const {
    for (uint8_t i = 0; i < groupCount; i++)
      if (groups[i] == g) return true;
    return false;
  }
  bool Writes(unsigned reg) const {
    for (uint8_t i = 0; i < writeCount; i++)
      if (writes[i] == reg) return true;
    return false;
  }
  const cs_x86_op& Op(int i) const { return x86.operands[i]; }
};

class Follower {
 public:
  Follower(const std::map<uint32_t, Insn>& code, const std::map<uint32_t, uint32_t>& calleePops)
      : code_(code), calleePops_(calleePops) {}

  bool Run(const CodePiece& f, FunctionFrames& out, std::string& why) {
    std::map<uint32_t, State> at;
    std::vector<uint32_t> work{f.start};
    at[f.start] = State{};
    while (!work.empty()) {
      const uint32_t a = work.back();
      work.pop_back();
      auto it = code_.find(a);
      if (it == code_.end() || a < f.start || a >= f.end) return Fail(why, "a path reaches " + Hex(a) + ", which is no instruction of it");
      const Insn& in = it->second;
      State s = at[a];
      std::vector<uint32_t> next;
      if (!Step(in, f, s, next, why)) return false;
      for (uint32_t n : next) {
        auto seen = at.find(n);
        if (seen == at.end()) {
          at[n] = s;
          work.push_back(n);
        } else if (!seen->second.Row(n).SameFrame(s.Row(n)) || seen->second.espKnown != s.espKnown ||
                   (s.espKnown && seen->second.espOff != s.espOff)) {
          return Fail(why, "the paths to " + Hex(n) + " disagree on the frame");
        } else {
          seen->second.written |= s.written;
        }
      }
    }
    out.start = f.start;
    out.end = f.end;
    for (const auto& [address, state] : at) {
      const FrameRow row = state.Row(address);
      if (out.rows.empty() || !out.rows.back().SameFrame(row)) out.rows.push_back(row);
    }
    return true;
  }

 private:
  static bool Fail(std::string& why, const std::string& what) {
    why = what;
    return false;
  }

  bool Step(const Insn& in, const CodePiece& f, State& s, std::vector<uint32_t>& next, std::string& why) {
    const uint32_t after = in.address + in.size;
    const std::string where = "the instruction at " + Hex(in.address);
    auto esp = [&](int32_t delta) {
      if (s.espKnown) s.espOff += delta;
      else if (!s.framePointer) return false;
      return true;
    };
    // Saves are dropped once their slots leave the stack.
    auto dropFreed = [&] {
      if (!s.espKnown) return;
      for (int r = 0; r < 8; r++)
        if (s.saved[r] > s.espOff) s.saved[r] = 0;
    };
    bool handled = true;
    switch (in.id) {
      case X86_INS_PUSH: {
        if (!esp(4)) return Fail(why, where + " pushes with the stack pointer unknown");
        if (in.x86.op_count == 1 && in.Op(0).type == X86_OP_REG) {
          const int r = DwarfRegister(in.Op(0).reg);
          if (r >= 0 && CalleeSaved(r) && s.saved[r] == 0 && !(s.written & (1u << r)) && s.espKnown) s.saved[r] = s.espOff;
        }
        break;
      }
      case X86_INS_PUSHFD:
      case X86_INS_PUSHF:
        if (!esp(4)) return Fail(why, where + " pushes with the stack pointer unknown");
        break;
      case X86_INS_POPFD:
      case X86_INS_POPF:
        if (!esp(-4)) return Fail(why, where + " pops with the stack pointer unknown");
        break;
      case X86_INS_POP: {
        const int r = in.x86.op_count == 1 && in.Op(0).type == X86_OP_REG ? DwarfRegister(in.Op(0).reg) : -1;
        if (r == kEsp) return Fail(why, where + " pops the stack pointer");
        // In a realigned frame (the stack pointer unknown) pops only remove call arguments.
        if (!s.espKnown && (!s.framePointer || r == kEbp)) return Fail(why, where + " pops with the stack pointer unknown");
        if (r >= 0 && s.espKnown && s.saved[r] == s.espOff) s.saved[r] = 0;
        if (r >= 0) s.written |= uint8_t(1u << r);
        if (s.espKnown) s.espOff -= 4;
        if (r == kEbp) s.framePointer = false;
        dropFreed();
        break;
      }
      case X86_INS_LEAVE:
        if (!s.framePointer) return Fail(why, where + " (leave) has no frame pointer to restore");
        s.espKnown = true;
        s.espOff = s.ebpOff - 4;
        if (s.saved[kEbp] == s.ebpOff) s.saved[kEbp] = 0;
        s.framePointer = false;
        dropFreed();
        break;
      case X86_INS_CALL: {
        if (in.x86.op_count == 1 && in.Op(0).type == X86_OP_IMM) {
          auto pops = calleePops_.find(uint32_t(in.Op(0).imm));
          if (pops == calleePops_.end()) return Fail(why, where + " calls " + Hex(uint32_t(in.Op(0).imm)) + ", which is no function");
          if (!esp(-int32_t(pops->second))) return Fail(why, where + " calls with the stack pointer unknown");
          dropFreed();
        }
        s.written |= 0x07;  // EAX, ECX, EDX belong to the callee
        next.push_back(after);
        return true;
      }
      case X86_INS_RET:
        if (!s.espKnown || s.framePointer || s.espOff != 4)
          return Fail(why, where + " returns with the stack other than at the function's entry");
        return true;
      case X86_INS_INT3:
      case X86_INS_UD2:
      case X86_INS_HLT:
        return true;
      case X86_INS_JMP:
        if (in.x86.op_count == 1 && in.Op(0).type == X86_OP_IMM) {
          const uint32_t target = uint32_t(in.Op(0).imm);
          if (target >= f.start && target < f.end) next.push_back(target);  // else a tail call
        }
        return true;
      default:
        handled = false;
    }
    if (handled) {
      next.push_back(after);
      return true;
    }
    if (in.InGroup(CS_GRP_JUMP)) {  // conditional jumps, loops
      if (in.x86.op_count == 1 && in.Op(0).type == X86_OP_IMM) next.push_back(uint32_t(in.Op(0).imm));
      else return Fail(why, where + " jumps indirectly");
      next.push_back(after);
      return true;
    }
    // ESP and EBP written otherwise: the forms the compiler uses for frames.
    const bool two = in.x86.op_count == 2;
    const cs_x86_op* d = two ? &in.Op(0) : nullptr;
    const cs_x86_op* src = two ? &in.Op(1) : nullptr;
    if (in.Writes(X86_REG_ESP)) {
      if (!two || d->type != X86_OP_REG || d->reg != X86_REG_ESP) return Fail(why, where + " changes the stack pointer in a way not followed");
      if ((in.id == X86_INS_SUB || in.id == X86_INS_ADD) && src->type == X86_OP_IMM) {
        if (!esp(in.id == X86_INS_SUB ? int32_t(src->imm) : -int32_t(src->imm)))
          return Fail(why, where + " adjusts an unknown stack pointer");
        dropFreed();
      } else if (in.id == X86_INS_AND && src->type == X86_OP_IMM) {
        if (!s.framePointer) return Fail(why, where + " aligns the stack without a frame pointer");
        s.espKnown = false;
      } else if (in.id == X86_INS_MOV && src->type == X86_OP_REG && src->reg == X86_REG_EBP && s.framePointer) {
        s.espKnown = true;
        s.espOff = s.ebpOff;
        dropFreed();
      } else if (in.id == X86_INS_LEA && src->type == X86_OP_MEM && src->mem.index == X86_REG_INVALID &&
                 (src->mem.base == X86_REG_EBP || src->mem.base == X86_REG_ESP)) {
        if (src->mem.base == X86_REG_EBP) {
          if (!s.framePointer) return Fail(why, where + " sets the stack pointer from EBP, which is no frame pointer");
          s.espKnown = true;
          s.espOff = s.ebpOff - int32_t(src->mem.disp);
        } else if (!esp(-int32_t(src->mem.disp))) {
          return Fail(why, where + " adjusts an unknown stack pointer");
        }
        dropFreed();
      } else {
        return Fail(why, where + " changes the stack pointer in a way not followed");
      }
    }
    if (in.Writes(X86_REG_EBP)) {
      if (s.framePointer) return Fail(why, where + " overwrites the frame pointer");
      if (in.id == X86_INS_MOV && two && d->type == X86_OP_REG && d->reg == X86_REG_EBP && src->type == X86_OP_REG &&
          src->reg == X86_REG_ESP && s.espKnown && s.saved[kEbp] != 0) {
        s.framePointer = true;
        s.ebpOff = s.espOff;
      }
    }
    for (uint8_t i = 0; i < in.writeCount; i++) {
      const int r = DwarfRegister(in.writes[i]);
      if (r >= 0) s.written |= uint8_t(1u << r);
    }
    next.push_back(after);
    return true;
  }

  const std::map<uint32_t, Insn>& code_;
  const std::map<uint32_t, uint32_t>& calleePops_;
};

void Uleb(Bytes& b, uint32_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(byte);
  } while (v);
}

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Pads an entry that started at `start` (its length field) to a multiple of 4 with DW_CFA_nop
// and writes its length.
void Close(Bytes& b, size_t start) {
  while ((b.size() - start) % 4) b.push_back(0);
  const uint32_t length = uint32_t(b.size() - start - 4);
  for (int i = 0; i < 4; i++) b[start + i] = uint8_t(length >> (8 * i));
}

}  // namespace

bool FrameRow::SameFrame(const FrameRow& o) const {
  return framePointer == o.framePointer && cfaOffset == o.cfaOffset && std::memcmp(saved, o.saved, sizeof saved) == 0;
}

CallFrames AnalyzeCallFrames(const TeImage& te, const ImageLines& lines) {
  if (lines.pieces.empty()) return {};
  uint32_t start = lines.pieces.front().start, end = 0;
  for (const CodePiece& p : lines.pieces) start = std::min(start, p.start), end = std::max(end, p.end);
  Bytes code;
  if (!te.ReadRva(start, end - start, code)) {
    CallFrames none;
    none.skipped.push_back("the code from " + Hex(start) + " to " + Hex(end) + " is not in the image");
    return none;
  }
  return AnalyzeCallFrames(code, start, lines.pieces);
}

CallFrames AnalyzeCallFrames(const Bytes& code, uint32_t codeStart, const std::vector<CodePiece>& functions) {
  CallFrames result;
  csh cs = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) {
    result.skipped.push_back("the disassembler does not start");
    return result;
  }
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  std::map<uint32_t, Insn> instructions;
  std::map<uint32_t, uint32_t> calleePops;  // function start -> bytes its RET takes off the stack
  cs_insn* insn = cs_malloc(cs);
  for (const CodePiece& p : functions) {
    if (p.start < codeStart || p.end < p.start || p.end - codeStart > code.size()) continue;  // left to Run: no instructions
    const uint8_t* at = code.data() + (p.start - codeStart);
    size_t left = p.end - p.start;
    uint64_t address = p.start;
    uint32_t pops = 0;
    while (left > 0 && cs_disasm_iter(cs, &at, &left, &address, insn)) {
      Insn in;
      in.id = insn->id;
      in.address = uint32_t(insn->address);
      in.size = insn->size;
      in.x86 = insn->detail->x86;
      in.groupCount = std::min<uint8_t>(insn->detail->groups_count, 8);
      std::memcpy(in.groups, insn->detail->groups, in.groupCount);
      cs_regs reads, writes;
      uint8_t nRead = 0, nWrite = 0;
      if (cs_regs_access(cs, insn, reads, &nRead, writes, &nWrite) == CS_ERR_OK) {
        in.writeCount = std::min<uint8_t>(nWrite, 20);
        for (uint8_t i = 0; i < in.writeCount; i++) in.writes[i] = writes[i];
      }
      if (in.id == X86_INS_RET && in.x86.op_count == 1 && in.Op(0).type == X86_OP_IMM) pops = uint32_t(in.Op(0).imm);
      instructions[in.address] = in;
    }
    calleePops[p.start] = pops;
  }
  cs_free(insn, 1);
  Follower follower(instructions, calleePops);
  for (const CodePiece& p : functions) {
    FunctionFrames f;
    std::string why;
    if (follower.Run(p, f, why)) result.functions.push_back(std::move(f));
    else result.skipped.push_back("the function at " + Hex(p.start) + ": " + why);
  }
  cs_close(&cs);
  return result;
}

Bytes CallFrameObject(const CallFrames& frames, const std::string& anchor, uint32_t anchorRva) {
  // .debug_frame: one CIE (CFA = ESP + 4, the return address at CFA - 4), then an FDE a function.
  Bytes frame;
  Put32(frame, 0);
  Put32(frame, 0xFFFFFFFFu);  // CIE id
  frame.push_back(1);         // version
  frame.push_back(0);         // no augmentation
  Uleb(frame, 1);             // code alignment
  frame.push_back(0x7C);      // data alignment -4
  frame.push_back(8);         // return address: EIP
  frame.insert(frame.end(), {0x0C, kEsp, 4, 0x88, 0x01});  // def_cfa ESP+4; offset EIP at CFA-4
  Close(frame, 0);
  std::vector<uint32_t> relocations;  // offsets of the FDEs' addresses
  for (const FunctionFrames& f : frames.functions) {
    const size_t start = frame.size();
    Put32(frame, 0);
    Put32(frame, 0);  // the CIE, at offset 0 of the section
    relocations.push_back(uint32_t(frame.size()));
    Put32(frame, f.start - anchorRva);  // the addend: relocated against the anchor symbol
    Put32(frame, f.end - f.start);
    FrameRow last;  // as the CIE leaves it
    for (const FrameRow& row : f.rows) {
      if (row.SameFrame(last)) continue;
      const uint32_t delta = row.address - (last.address ? last.address : f.start);
      if (delta > 0) {
        if (delta < 0x40) frame.push_back(uint8_t(0x40 | delta));
        else if (delta < 0x100) frame.push_back(0x02), frame.push_back(uint8_t(delta));
        else frame.push_back(0x03), Put16(frame, uint16_t(delta));
      }
      if (row.framePointer != last.framePointer) {
        frame.push_back(0x0C);
        Uleb(frame, row.framePointer ? kEbp : kEsp);
        Uleb(frame, uint32_t(row.cfaOffset));
      } else if (row.cfaOffset != last.cfaOffset) {
        frame.push_back(0x0E);
        Uleb(frame, uint32_t(row.cfaOffset));
      }
      for (int r = 0; r < 8; r++) {
        if (row.saved[r] == last.saved[r]) continue;
        if (row.saved[r]) {
          frame.push_back(uint8_t(0x80 | r));
          Uleb(frame, uint32_t(row.saved[r] / 4));
        } else {
          frame.push_back(uint8_t(0xC0 | r));
        }
      }
      last = row;
      if (last.address == 0) last.address = f.start;
    }
    Close(frame, start);
  }

  // The COFF object: one section, its relocations, one undefined external symbol, the strings.
  constexpr uint32_t kHeader = 20, kSectionHeader = 40, kRelocation = 10;
  const uint32_t raw = kHeader + kSectionHeader;
  const uint32_t relocs = raw + uint32_t(frame.size());
  const uint32_t symbols = relocs + kRelocation * uint32_t(relocations.size());
  Bytes strings;
  Put32(strings, 0);
  const uint32_t sectionName = uint32_t(strings.size());
  for (char c : std::string(".debug_frame")) strings.push_back(uint8_t(c));
  strings.push_back(0);
  const uint32_t symbolName = uint32_t(strings.size());
  for (char c : anchor) strings.push_back(uint8_t(c));
  strings.push_back(0);
  for (int i = 0; i < 4; i++) strings[i] = uint8_t(strings.size() >> (8 * i));

  Bytes obj;
  Put16(obj, 0x14C);  // i386
  Put16(obj, 1);
  Put32(obj, 0);
  Put32(obj, symbols);
  Put32(obj, 1);
  Put16(obj, 0);
  Put16(obj, 0);
  const std::string name = "/" + std::to_string(sectionName);
  for (size_t i = 0; i < 8; i++) obj.push_back(i < name.size() ? uint8_t(name[i]) : 0);
  Put32(obj, 0);
  Put32(obj, 0);
  Put32(obj, uint32_t(frame.size()));
  Put32(obj, raw);
  Put32(obj, relocations.empty() ? 0 : relocs);
  Put32(obj, 0);
  Put16(obj, uint16_t(relocations.size()));
  Put16(obj, 0);
  Put32(obj, 0x42100040u);  // initialized data, discardable, readable, 1-byte aligned (as DWARF sections are)
  obj.insert(obj.end(), frame.begin(), frame.end());
  for (uint32_t r : relocations) {
    Put32(obj, r);
    Put32(obj, 0);    // symbol 0
    Put16(obj, 6);    // IMAGE_REL_I386_DIR32
  }
  Put32(obj, 0);
  Put32(obj, symbolName);
  Put32(obj, 0);      // value
  Put16(obj, 0);      // undefined
  Put16(obj, 0x20);   // a function
  obj.push_back(2);   // external
  obj.push_back(0);
  obj.insert(obj.end(), strings.begin(), strings.end());
  return obj;
}

}  // namespace image
