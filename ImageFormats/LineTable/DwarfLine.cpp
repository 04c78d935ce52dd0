/*
 * Runs the line-number programs of a .debug_line section and collects the rows they produce.
 * ParseDebugLine takes one unit at a time: it reads the header through a Reader bounded to that
 * unit, then executes the opcodes on an address, a file and a line, where emit adds a row to the
 * open sequence and the end-sequence opcode closes it. A Reader that runs out of bytes returns
 * zeros and clears a flag that stays cleared, so the parser can read several fields and test ok()
 * afterwards.
 */
#include "DwarfLine.h"

#include "Platform/Hex.h"

namespace image {

namespace {

using sim::Hex;

// Standard and extended opcodes of the line program.
enum : uint8_t {
  // The values 1 to 12 follow from the position in the list, so the order must not change.
  kCopy = 1, kAdvancePc, kAdvanceLine, kSetFile, kSetColumn, kNegateStmt, kSetBasicBlock, kConstAddPc,
  kFixedAdvancePc, kSetPrologueEnd, kSetEpilogueBegin, kSetIsa,
};
enum : uint8_t { kEndSequence = 1, kSetAddress, kDefineFile, kSetDiscriminator };

// Holds a reference to the bytes, which must outlive it. A copy is an independent cursor at the
// same position.
class Reader {
 public:
  Reader(const Bytes& b, size_t at, size_t end) : b_(b), at_(at), end_(end) {}
  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  bool done() const { return at_ >= end_; }
  // Moving exactly to the end is allowed; moving beyond it fails, and later reads then return 0.
  void Seek(size_t at) {
    if (at > end_) ok_ = false;
    at_ = at;
  }
  uint8_t U8() {
    if (at_ >= end_) {
      ok_ = false;
      return 0;
    }
    return b_[at_++];
  }
  uint64_t Fixed(unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v |= uint64_t(U8()) << (8 * i);
    return v;
  }
  // Seven bits per byte, lowest first: 0x90 0x03 is 0x10 + (3 << 7) = 400. Bits past the 64th are
  // dropped, but their bytes are still consumed.
  uint64_t Uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = U8();
      if (shift < 64) v |= uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80) || !ok_) return v;
    }
  }
  // Bit 6 of the last byte is the sign: 0x7D alone gives 125, and filling the bits from 7 upward
  // makes it -3.
  int64_t Sleb() {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
      byte = U8();
      if (shift < 64) v |= int64_t(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) && ok_);
    if (shift < 64 && (byte & 0x40)) v |= -(int64_t(1) << shift);
    return v;
  }
  std::string String() {
    std::string s;
    for (uint8_t c = U8(); c != 0 && ok_; c = U8()) s += char(c);
    return s;
  }

 private:
  const Bytes& b_;
  size_t at_, end_;
  bool ok_ = true;
};

std::optional<std::vector<LineProgram>> Refuse(std::string& error, size_t at, const std::string& what) {
  error = ".debug_line at " + Hex(at) + ": " + what;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<LineProgram>> ParseDebugLine(const Bytes& section, std::string& error) {
  std::vector<LineProgram> programs;
  size_t unit = 0;
  while (unit + 4 <= section.size()) {
    Reader head(section, unit, section.size());
    const uint64_t length = head.Fixed(4);
    if (length >= 0xFFFFFFF0u) return Refuse(error, unit, "64-bit DWARF is not supported");
    const size_t end = unit + 4 + length;
    if (end > section.size()) return Refuse(error, unit, "the unit runs past the section");
    Reader r(section, unit + 4, end);
    const uint16_t version = uint16_t(r.Fixed(2));
    if (version < 2 || version > 4) return Refuse(error, unit, "line table version " + std::to_string(version) + " (2 to 4 are read)");
    const uint64_t headerLength = r.Fixed(4);
    // The program's start comes from the header length, not from where the file list ends, so
    // header bytes not read here are skipped.
    const size_t program = r.at() + headerLength;
    const uint8_t minInstruction = r.U8();
    if (version >= 4) r.U8();  // maximum operations per instruction: 1 on this target
    const bool defaultIsStmt = r.U8() != 0;
    (void)defaultIsStmt;
    const int8_t lineBase = int8_t(r.U8());
    const uint8_t lineRange = r.U8();
    const uint8_t opcodeBase = r.U8();
    if (lineRange == 0 || opcodeBase == 0) return Refuse(error, unit, "line range or opcode base is 0");
    std::vector<uint8_t> lengths(opcodeBase, 0);
    for (unsigned i = 1; i < opcodeBase; i++) lengths[i] = r.U8();
    // Entry 0 is a placeholder that keeps the indices equal to the table's numbers, which start at
    // 1; `files` does the same.
    std::vector<std::string> dirs{""};
    for (std::string d = r.String(); !d.empty() && r.ok(); d = r.String()) dirs.push_back(d);
    LineProgram p;
    p.files.push_back("");
    // Directory 0, an unknown directory or a name starting with '/' leaves the name as it is;
    // otherwise "src" and "a.c" give "src/a.c".
    auto addFile = [&](Reader& in) {
      const std::string name = in.String();
      const uint64_t dir = in.Uleb();
      in.Uleb();  // modification time
      in.Uleb();  // length
      p.files.push_back(dir > 0 && dir < dirs.size() && (name.empty() || name[0] != '/') ? dirs[dir] + "/" + name : name);
      return !name.empty();
    };
    // A zero byte ends the list. It is looked for on a copy, so the first character of a real name
    // is not consumed.
    for (;;) {
      Reader peek = r;
      if (peek.U8() == 0) {
        r.U8();
        break;
      }
      addFile(r);
      if (!r.ok()) break;
    }
    if (!r.ok() || program > end) return Refuse(error, unit, "the header is truncated");
    r.Seek(program);

    LineSequence seq;
    uint64_t address = 0;
    uint32_t file = 1, line = 1;
    auto emit = [&] {
      if (seq.rows.empty()) seq.start = address;
      seq.rows.push_back({address, file, line});
    };
    while (!r.done() && r.ok()) {
      const size_t at = r.at();
      const uint8_t op = r.U8();
      // One byte moves both address and line, then emits. With opcode base 13, line base -5, line
      // range 14 and instruction length 1, opcode 75 gives adjusted 62: address + 4, line - 5 + 6
      // = + 1.
      if (op >= opcodeBase) {
        const uint8_t adjusted = uint8_t(op - opcodeBase);
        address += uint64_t(adjusted / lineRange) * minInstruction;
        line = uint32_t(int64_t(line) + lineBase + adjusted % lineRange);
        emit();
        continue;
      }
      switch (op) {
        case 0: {
          const uint64_t size = r.Uleb();
          const size_t next = r.at() + size;
          if (size == 0 || next > end) return Refuse(error, at, "malformed extended opcode");
          const uint8_t sub = r.U8();
          if (sub == kEndSequence) {
            // A sequence without rows is dropped; the registers return to their starting values
            // either way.
            if (!seq.rows.empty()) {
              seq.end = address;
              p.sequences.push_back(std::move(seq));
            }
            seq = LineSequence{};
            address = 0;
            file = 1;
            line = 1;
          } else if (sub == kSetAddress) {
            // The size includes the sub-opcode byte, so a size of 5 means a 4-byte address.
            address = r.Fixed(unsigned(size - 1));
          } else if (sub == kDefineFile) {
            addFile(r);
          }
          // Continues at the stated size whatever was read, which also steps over sub-opcodes not
          // handled above.
          r.Seek(next);
          break;
        }
        case kCopy: emit(); break;
        case kAdvancePc: address += r.Uleb() * minInstruction; break;
        case kAdvanceLine: line = uint32_t(int64_t(line) + r.Sleb()); break;
        case kSetFile: file = uint32_t(r.Uleb()); break;
        // The address step of special opcode 255, with no line change and no row: (255 - 13) / 14
        // = 17 instruction units.
        case kConstAddPc: address += uint64_t((255 - opcodeBase) / lineRange) * minInstruction; break;
        case kFixedAdvancePc: address += r.Fixed(2); break;
        default:
          for (unsigned i = 0; i < lengths[op]; i++) r.Uleb();  // operands of opcodes without meaning here
      }
    }
    if (!r.ok()) return Refuse(error, unit, "the line program is truncated");
    // Checked after the program has run, because it can add files itself. Users of the rows can
    // then index `files` without a test.
    for (const LineSequence& s : p.sequences)
      for (const LineRow& row : s.rows)
        if (row.file == 0 || row.file >= p.files.size()) return Refuse(error, unit, "a row names file " + std::to_string(row.file) + ", which the header does not list");
    programs.push_back(std::move(p));
    unit = end;
  }
  return programs;
}

}  // namespace image
