/*
 * Holds one table of the CMOS bytes, ports and registers that the simulated modules touch, and
 * renders it in two ways. RenderBoardBytesTable prints the fixed text of every row as Markdown.
 * DescribeBoardBytes looks rows up in a run's initial state and passes each value found to the
 * row's meaning function, which turns it into a sentence. Both walk the table in its own order, so
 * the row order is the output order.
 */
#include "BoardBytes.h"

#include "BusDecoder.h"
#include "Platform/Hex.h"

namespace peisim {

namespace {

using sim::Hex;

// The first three texts are for the Markdown table, the last three fields for the account. A row
// with a stateKey must also have a meaning function, because DescribeBoardBytes tests only the key
// before it calls the function.
struct BoardByte {
  const char* where;   // "CMOS 0xC2", "port 0x1854"
  const char* access;  // who reads or writes it, and how
  const char* bits;    // what each bit does to the modules
  // For the account: the byte's initial value in the state (nullptr for bytes without one), and
  // what that value will make the modules do.
  const char* stateKey;  // "cmos" (by index), or a key of the state
  // Read only when stateKey is "cmos"; the 0 in other rows is a filler.
  unsigned cmosIndex;
  std::string (*meaning)(uint64_t value);
};

std::string RtcStatus(uint64_t v) {
  return v & 0x80 ? "bit 7 set: the RTC lost power, VrConfigPei programs the built-in defaults whatever \"Setup\" says"
                  : "bit 7 clear: VrConfigPei uses the stored \"Setup\" (unless the boot mode asks for defaults)";
}
std::string SpreadPolicy(uint64_t v) {
  // The whole byte is compared, not a bit: 0x2C and 0x2F both count as "not 0x2D".
  return v == 0x2D ? "the clock-control ID: ProgramSpreadSpectrum obeys the caller's SpreadEnable"
                   : "not 0x2D: ProgramSpreadSpectrum forces SpreadEnable to 1 in the caller's record and turns spread on";
}
std::string Clock2Policy(uint64_t v) {
  return v & 0x20 ? "bit 5 set: ProgramClockFrequencies may move clock 2 to Clock2Frequency"
                  : "bit 5 clear: ProgramClockFrequencies keeps clock 2 nominal (Clock2Frequency becomes 10000)";
}
std::string ChipFlags(uint64_t v) {
  return std::string("bit 3 ") + (v & 0x08 ? "set" : "clear") +
         " now; ClockOnSmbusHostReady sets it when the clock generator answers with an id, else clears it";
}
std::string ClockChange(uint64_t v) {
  // The mask 0x8040E3FF is bits 0-9 (0x3FF), 13-15 (0xE000), 22 (0x400000) and 31 (0x80000000), so
  // its complement leaves the bits the modules write back as read. For 0xFFFFFFFF the text shows
  // 0x7FBF1C00.
  return "bits kept across the change sequence: " + Hex(v & ~uint64_t(0x8040E3FF), 8) +
         "; the modules write bits 0-9, 13-15, 22 and 31 around each divider write";
}
std::string PlatformControl(uint64_t v) {
  return std::string("bit 20 ") + (v & 0x00100000 ? "set" : "clear") + "; ProgramClockFrequencies clears it before it resets the platform";
}

// The bits text and the meaning function of a row describe the same rule in two places; a change
// to one needs the same change in the other.
const BoardByte kBoardBytes[] = {
    {"CMOS 0x0E", "read by VrConfigPei through ports 0x74/0x75 when the SMBus host appears, unless the boot mode already selects the defaults",
     "bit 7 set: the RTC lost power, so every regulator setting takes its built-in default (the control mode still comes from the record); other bits unused",
     "cmos", 0x0E, RtcStatus},
    {"CMOS 0xC0", "read by ProgramSpreadSpectrum through ports 0x72/0x73",
     "the whole byte: 0x2D (the clock-control ID) obeys the caller's SpreadEnable; any other value forces SpreadEnable to 1 in the caller's record",
     "cmos", 0xC0, SpreadPolicy},
    {"CMOS 0xC2", "read by ProgramClockFrequencies through ports 0x72/0x73, with interrupts off",
     "bit 5 set: clock 2 may be moved to Clock2Frequency; clear: Clock2Frequency is set to 10000 (nominal) in the caller's record and clock 2 is left at nominal; other bits unused",
     "cmos", 0xC2, Clock2Policy},
    {"CMOS 0xCA", "read and written by ClockOnSmbusHostReady through ports 0x72/0x73",
     "bit 3 set when the clock generator answered the CLOCK_GEN_ID read with an id other than 0x0000 and 0xFFFF, cleared otherwise; other bits written back as read",
     "cmos", 0xCA, ChipFlags},
    {"port 0x1854 (clock-change control, 32-bit)", "read and written by ClockGenPei around every divider write",
     "begin: bits 0-9 (the change count) set to 1, bits 13, 14, 15 and 22 set, then a second write adds bit 31 (commit); end: bits 14, 15 and 22 cleared; before a reset: bits 15 and 22 cleared; other bits written back as read",
     "clockChangeControl", 0, ClockChange},
    {"register 0xFE001048 (platform control, 32-bit, memory-mapped)", "read and written by ProgramClockFrequencies before a reset",
     "bit 20 cleared before the reset; other bits written back as read", "platformControl", 0, PlatformControl},
    {"port 0xCF9 (reset control)", "written by ProgramClockFrequencies after a divider change that is not exempt",
     "0x06: the platform resets", nullptr, 0, nullptr},
    {"port 0x80 (POST code)", "written by VrConfigPei's transport", "0xCD before the halt that follows EFI_DEVICE_ERROR on MFR_VOUT_SELECT, VOUT_COMMAND or VOUT_CAL_OFFSET",
     nullptr, 0, nullptr},
    {"port 0xEB (delay)", "written by IoDelay in both modules", "any value; each write takes about 1 microsecond on the bus it is decoded on", nullptr, 0, nullptr},
    {"ports 0x70/0x71, 0x72/0x73, 0x74/0x75", "index and data ports of the CMOS", "0x70/0x71 and 0x74/0x75 reach bytes 0x00-0x7F, 0x72/0x73 bytes 0x80-0xFF (index bit 7 dropped)",
     nullptr, 0, nullptr},
};

}  // namespace

std::string RenderBoardBytesTable() {
  std::string out = "| Byte or register | Used by | What each bit does |\n|---|---|---|\n";
  for (const auto& b : kBoardBytes) out += std::string("| ") + b.where + " | " + b.access + " | " + b.bits + " |\n";
  return out;
}

std::vector<std::string> DescribeBoardBytes(const nlohmann::ordered_json& initial) {
  std::vector<std::string> out;
  for (const auto& b : kBoardBytes) {
    // Rows without a key, such as the reset port, have no starting value to explain.
    if (!b.stateKey) continue;
    auto it = initial.find(b.stateKey);
    if (it == initial.end()) continue;
    const nlohmann::ordered_json* v = &*it;
    if (std::string(b.stateKey) == "cmos") {
      // A state whose "cmos" is no array, or too short for this index, drops the line rather than
      // showing a made-up 0.
      if (!it->is_array() || it->size() <= b.cmosIndex) continue;
      v = &(*it)[b.cmosIndex];
    }
    uint64_t value = 0;
    // A value may be a number or hex text; strtoull in base 16 takes the text with or without
    // "0x". Values of other types skip the row.
    if (IsCount(*v)) value = v->get<uint64_t>();
    else if (v->is_string()) value = std::strtoull(v->get<std::string>().c_str(), nullptr, 16);
    else continue;
    const int digits = std::string(b.stateKey) == "cmos" ? 2 : 8;
    // Cuts the explanation in brackets: "port 0x1854 (clock-change control, 32-bit)" becomes "port
    // 0x1854". "CMOS 0xC2" has no bracket, so find returns npos and the name stays whole.
    std::string where = b.where;
    where = where.substr(0, where.find(" ("));
    out.push_back(where + " = " + Hex(value, digits) + ": " + b.meaning(value));
  }
  return out;
}

}  // namespace peisim
