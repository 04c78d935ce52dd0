// The readable account from a small hand-written trace: register names by page, old -> new only
// where the same register was read first, CMOS by byte number, the delay port as a count, the
// halt, and a summary of exactly what differs between the initial and the final state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/PrintableText.h"
#include "Tools/peisim/Account.h"
#include "Tools/peisim/BoardBytes.h"

namespace {

using Json = nlohmann::ordered_json;

Json Board(uint16_t page1Droop, uint8_t cmosCa) {
  Json cmos = Json::array();
  for (int i = 0; i < 256; i++) cmos.push_back(i == 0xCA ? cmosCa : 0);
  Json pages = Json::array({Json{{"VOUT_DROOP", 0}}, Json{{"VOUT_DROOP", page1Droop}}});
  return Json{{"devices", {{"0xC0", {{"PAGE", 0}, {"pages", pages}, {"kind", "regulator"}}}}}, {"cmos", cmos}, {"interrupts", 1}};
}

Json Event(const char* text) { return Json::parse(text); }

std::vector<Json> Trace() {
  Json initial = {{"ev", "initial"}, {"scenario", {{"description", "A board."}, {"expect", "halt"}}}};
  initial.update(Board(0x0000, 0xF7));
  Json state = {{"ev", "state"}};
  state.update(Board(0x0078, 0xFF));
  state["devices"]["0xC0"]["PAGE"] = 0;
  return {
      initial,
      Event(R"({"ev":"action","what":"InstallPpi","detail":"SMBUS_HOST_PPI"})"),
      Event(R"({"ev":"call","fn":"VrOnSmbusHostReady"})"),
      Event(R"({"ev":"pei","service":"LocatePpi","guid":"2BFEED9C-AAE8-4D99-84F9-FAD77CE898AB","status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":192,"cmd":0,"op":2,"len":1,"data":[1],"status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":192,"cmd":40,"op":131,"len":2,"data":[0,0],"status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":192,"cmd":40,"op":3,"len":2,"data":[120,0],"status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":192,"cmd":0,"op":2,"len":1,"data":[0],"status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":192,"cmd":40,"op":3,"len":2,"data":[0,0],"status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"smbus","addr":198,"cmd":152,"op":130,"len":1,"data":[0],"status":"EFI_DEVICE_ERROR"})"),
      Event(R"({"ev":"if","value":0})"),
      Event(R"({"ev":"io","dir":"out","port":114,"size":1,"value":74})"),
      Event(R"({"ev":"io","dir":"in","port":115,"size":1,"value":247})"),
      Event(R"({"ev":"io","dir":"out","port":114,"size":1,"value":74})"),
      Event(R"({"ev":"io","dir":"out","port":115,"size":1,"value":255})"),
      Event(R"({"ev":"if","value":1})"),
      Event(R"({"ev":"io","dir":"out","port":235,"size":1,"value":255})"),
      Event(R"({"ev":"io","dir":"out","port":235,"size":1,"value":255})"),
      Event(R"({"ev":"io","dir":"out","port":235,"size":1,"value":255})"),
      Event(R"({"ev":"return","fn":"VrOnSmbusHostReady","status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"action","what":"SetRailVoltage","args":{"SlaveAddress":192,"Page":0,"VoutCommand":256,"OffsetMode":0,"Offset":0}})"),
      Event(R"({"ev":"call","fn":"SetRailVoltage"})"),
      Event(R"({"ev":"io","dir":"out","port":128,"size":1,"value":205})"),
      Event(R"({"ev":"halt","post":205})"),
      state,
  };
}

TEST(Account, ShowsTheFlowDecodedFromTheTrace) {
  const std::string account = peisim::RenderAccount({"t.json", "A board.", "host", "", "halt"}, Trace(), false);
  const std::string flow =
      "  * the SMBus host appears: the board installs SMBUS_HOST_PPI\n"
      "  -> VrOnSmbusHostReady\n"
      "    LocatePpi SMBUS_HOST_PPI -> EFI_SUCCESS\n"
      "    Vr0 wr PAGE                         0x01\n"
      "    Vr0 rd VOUT_DROOP [page 1]          0x0000\n"
      "    Vr0 wr VOUT_DROOP [page 1]          0x0000 -> 0x0078\n"
      "    Vr0 wr PAGE                         0x00\n"
      "    Vr0 wr VOUT_DROOP                   0x0000\n"
      "    Vr1 rd PMBUS_REVISION               0x00   FAILED EFI_DEVICE_ERROR\n"
      "    interrupts disabled\n"
      "    CMOS 0xCA read  0xF7 (index 0x4A at 0x72)\n"
      "    CMOS 0xCA write 0xF7 -> 0xFF (index 0x4A at 0x72)\n"
      "    interrupts enabled\n"
      "    IoDelay: 3 writes to port 0xEB\n"
      "  <- VrOnSmbusHostReady: EFI_SUCCESS\n"
      "  * a consumer calls SetRailVoltage (SlaveAddress 0xC0, Page 0, VoutCommand 0x0100, OffsetMode 0, Offset 0)\n"
      "  -> SetRailVoltage\n"
      "    POST code 0xCD\n"
      "    HALT: the processor stops in the halt loop (POST code 0xCD)\n";
  EXPECT_NE(account.find(flow), std::string::npos) << account;
}

TEST(Account, SummarySaysHowTheRunEndedAndEveryChange) {
  const peisim::AccountHeader header{"t.json", "A board.", "host", "", "reset"};
  const std::string account = peisim::RenderAccount(header, Trace(), false);
  // Bus time in bit times of 10 us: byte writes 29, word writes 38, the word read 48, the failed
  // read its address alone, 11: 193 in all; three delay-port writes.
  const std::string head =
      "\nSummary\n"
      "  Outcome: halted: the processor stopped in the halt loop with POST code 0xCD -- NOT what the scenario expects: reset\n"
      "  VrOnSmbusHostReady returned EFI_SUCCESS\n"
      "  SetRailVoltage did not return: the run stopped inside it\n"
      "  SMBus transfers: 6 (1 failed); port writes: 7\n"
      "  Real-hardware time (estimated): bus 1.930 ms at 100 kHz, 482.5 us at 400 kHz; delay port 3.0 us\n";
  const std::string changes =
      "  Changed (2):\n"
      "    Vr0 (0xC0) page 1 VOUT_DROOP  0x0000 -> 0x0078  (0 -> 120)\n"
      "    CMOS 0xCA                     0xF7 -> 0xFF\n";
  const std::string perModule =
      "    VrConfigPei: bus 1.930 ms at 100 kHz, 482.5 us at 400 kHz; delay port 3.0 us\n"
      "      VrOnSmbusHostReady: bus 1.930 ms at 100 kHz, 482.5 us at 400 kHz; delay port 3.0 us\n";
  ASSERT_NE(account.find("\nSummary\n"), std::string::npos);
  EXPECT_EQ(account.substr(account.find("\nSummary\n")), head + perModule + changes);
  // --quiet: the summary alone, the changes counted.
  EXPECT_EQ(peisim::RenderAccount(header, Trace(), true), head + "  Changed: 2 registers, bytes and fields (listed without --quiet)\n");
}

}  // namespace

namespace {

// The README's table of the board's bytes is the one the account's header lines come from.
TEST(BoardBytes, TheReadmeHoldsTheAccountsTable) {
  std::ifstream in(std::string(PEI_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string open = "<!-- board bytes: generated from Tools/peisim/BoardBytes.cpp, do not edit by hand -->\n";
  const size_t from = readme.find(open), to = readme.find("<!-- end of board bytes -->");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + open.size(), to - from - open.size()), peisim::RenderBoardBytesTable())
      << "regenerate the README section from build/Tools/peisim registers";
}

// The header says what the values the board starts with will make the modules do.
TEST(BoardBytes, HeaderLinesFollowTheInitialValues) {
  Json cmos = Json::array();
  for (int i = 0; i < 256; i++) cmos.push_back(i == 0x0E ? 0x80 : i == 0xC0 ? 0x2D : 0);
  const std::vector<std::string> lines =
      peisim::DescribeBoardBytes(Json{{"cmos", cmos}, {"platformControl", "0x00100003"}});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "CMOS 0x0E = 0x80: bit 7 set: the RTC lost power, VrConfigPei programs the built-in defaults whatever \"Setup\" says");
  EXPECT_EQ(lines[1], "CMOS 0xC0 = 0x2D: the clock-control ID: ProgramSpreadSpectrum obeys the caller's SpreadEnable");
  EXPECT_EQ(lines[2], "CMOS 0xC2 = 0x00: bit 5 clear: ProgramClockFrequencies keeps clock 2 nominal (Clock2Frequency becomes 10000)");
  EXPECT_EQ(lines[4], "register 0xFE001048 = 0x00100003: bit 20 set; ProgramClockFrequencies clears it before it resets the platform");
}

// The code shown for a clock divider is the one the module computes, truncating in integer
// arithmetic: this divider's exact quotient is 3505.9..., and the module records 3505.
TEST(Account, ADividerShowsTheCodeTheModuleComputes) {
  constexpr uint64_t kDivider = 0x03DC68D00000011DULL;
  std::vector<Json> trace = {Json{{"ev", "initial"}, {"devices", {{"0xD2", {{"kind", "clock-generator"}}}}}}};
  trace.push_back(Event(R"({"ev":"smbus","addr":210,"cmd":253,"op":2,"len":1,"data":[1],"status":"EFI_SUCCESS"})"));
  for (unsigned k = 0; k < 8; k++)
    trace.push_back(Json{{"ev", "smbus"}, {"addr", 0xD2}, {"cmd", 0xF0 + k}, {"op", 2}, {"len", 1},
                         {"data", {(kDivider >> (8 * k)) & 0xFF}}, {"status", "EFI_SUCCESS"}});
  const std::string account = peisim::RenderAccount({"t.json", "", "host", "", ""}, trace, false);
  EXPECT_NE(account.find("clock generator wr CLOCK2_DIVIDER x8            0x03DC68D00000011D (code 3505, 35.05% of nominal)\n"), std::string::npos)
      << account;
}

}  // namespace

namespace {

// One rule for numbers: every 16-bit value in hex with its decimal, whatever the field (a setup
// field, a caller's record, a HOB field, a register), a frequency code also as its share of
// nominal; bytes in hex alone.
TEST(Account, NumbersFollowOneRule) {
  Json fields = {{"Clock1Frequency", 10100}, {"SpreadEnable", 1}, {"SpreadAmount", 500}};
  Json initial = {{"ev", "initial"},
                  {"setup", {{"size", 4962}, {"fields", fields}}},
                  {"clockStateHobs", Json::array({Json{{"offset", "0x0038"}, {"ClockStateId", "0x2D"}, {"Clock1Current", 10000}}})},
                  {"records", {{"platform", fields}}}};
  Json state = initial;
  state["ev"] = "state";
  state["records"]["platform"]["SpreadAmount"] = 4800;
  state["records"]["platform"]["SpreadEnable"] = 0;
  state["clockStateHobs"][0]["Clock1Current"] = 10100;
  const std::string account = peisim::RenderAccount({"t.json", "", "host", "", ""}, {initial, state}, false);
  EXPECT_NE(account.find("\"Setup\": 4962 bytes; Clock1Frequency 0x2774 (10100, 101.00% of nominal), SpreadEnable 0x01, SpreadAmount 0x01F4 (500)\n"),
            std::string::npos) << account;
  EXPECT_NE(account.find("caller record \"platform\": Clock1Frequency 0x2774 (10100, 101.00% of nominal), SpreadEnable 0x01, SpreadAmount 0x01F4 (500)\n"),
            std::string::npos) << account;
  EXPECT_NE(account.find("CLOCK_STATE_HOB at list offset 0x0038: ClockStateId 0x2D, Clock1Current 0x2710 (10000, 100.00% of nominal)\n"), std::string::npos)
      << account;
  EXPECT_NE(account.find("0x2710 -> 0x2774  (10000 -> 10100; 100.00% of nominal -> 101.00% of nominal)\n"), std::string::npos) << account;
  EXPECT_NE(account.find("record \"platform\" SpreadEnable"), std::string::npos);
  EXPECT_NE(account.find("0x01 -> 0x00\n"), std::string::npos) << account;
  EXPECT_NE(account.find("0x01F4 -> 0x12C0  (500 -> 4800)\n"), std::string::npos) << account;
}

// A consumer's notification: its registration, its run inside the module's callback, and the
// result of the service it called there, which the summary lists with the scenario's own calls.
TEST(Account, AConsumersNotificationAndTheResultOfItsCall) {
  const std::vector<Json> trace = {
      Json{{"ev", "initial"}},
      Event(R"({"ev":"action","what":"OnInstall","detail":"VR_VOLTAGE_PPI","args":{"actions":1}})"),
      Event(R"({"ev":"call","fn":"VrOnSmbusHostReady"})"),
      Event(R"({"ev":"pei","service":"InstallPpi","guid":"50129D0A-2DC3-4D8B-BE84-466EB3A7C2F3","status":"EFI_SUCCESS"})"),
      Event(R"({"ev":"action","what":"Notified","detail":"VR_VOLTAGE_PPI"})"),
      Event(R"({"ev":"action","what":"SetRailVoltage","args":{"SlaveAddress":192,"Page":0,"VoutCommand":256,"OffsetMode":0,"Offset":0}})"),
      Event(R"({"ev":"call","fn":"SetRailVoltage"})"),
      Event(R"({"ev":"return","fn":"SetRailVoltage","status":"EFI_DEVICE_ERROR"})"),
      Event(R"({"ev":"return","fn":"VrOnSmbusHostReady","status":"EFI_SUCCESS"})"),
      Json{{"ev", "state"}},
  };
  const std::string account = peisim::RenderAccount({"t.json", "", "host", "", ""}, trace, false);
  const std::string flow =
      "  * a consumer registers for VR_VOLTAGE_PPI: 1 step when it is installed\n"
      "  -> VrOnSmbusHostReady\n"
      "    InstallPpi VR_VOLTAGE_PPI -> EFI_SUCCESS\n"
      "    * VR_VOLTAGE_PPI is installed: the consumer's notification runs\n"
      "    * a consumer calls SetRailVoltage (SlaveAddress 0xC0, Page 0, VoutCommand 0x0100, OffsetMode 0, Offset 0)\n"
      "    -> SetRailVoltage\n"
      "    <- SetRailVoltage: EFI_DEVICE_ERROR\n"
      "  <- VrOnSmbusHostReady: EFI_SUCCESS\n";
  EXPECT_NE(account.find(flow), std::string::npos) << account;
  EXPECT_NE(account.find("  SetRailVoltage returned EFI_DEVICE_ERROR\n  VrOnSmbusHostReady returned EFI_SUCCESS\n"),
            std::string::npos)
      << account;
}

// Text from inputs as the account and the messages show it: controls, bytes of no valid UTF-8 and
// characters that reorder text written out; letters of any script kept.
TEST(PrintableText, EscapesWhatATerminalWouldActOn) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"VrConfigPei 0xC0 µs €", "VrConfigPei 0xC0 µs €"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      {"\xC2\x9B" "2J", "\\u{009B}2J"},                           // C1 CSI
      {"\xFF\xC3 \xC0\xAF \xED\xA0\x80", "\\xFF\\xC3 \\xC0\\xAF \\xED\\xA0\\x80"},  // invalid, overlong, surrogate
      {"abc\xE2\x80\xAE" "fed", "abc\\u{202E}fed"},             // right-to-left override
      {"\xF0\x9F\x94\x8C", "\xF0\x9F\x94\x8C"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::Printable(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// A regulator whose scenario declares its registers' data formats: the words also in engineering
// units, in the flow and among the changes (VOUT_MODE 0x17 is the linear mode with exponent -9;
// LINEAR11 0xD3C0 is 960 x 2^-6; a signed offset below 0). The same trace without the
// declaration shows the raw words alone.
TEST(Account, DeclaredDataFormatsShowEngineeringUnits) {
  Json formats = {{"0xC0",
                   {{"VOUT_COMMAND", {{"format", "VOUT_MODE"}, {"voutMode", "0x17"}, {"unit", "V"}}},
                    {"VOUT_CAL_OFFSET", {{"format", "VOUT_MODE_SIGNED"}, {"voutMode", "0x17"}, {"unit", "V"}}},
                    {"IOUT_OC_FAULT_LIMIT", {{"format", "LINEAR11"}, {"unit", "A"}}}}}};
  auto page = [](uint16_t vout, uint16_t offset, uint16_t oc) {
    return Json{{"devices",
                 {{"0xC0", {{"PAGE", 0}, {"pages", Json::array({Json{{"VOUT_COMMAND", vout}, {"VOUT_CAL_OFFSET", offset}, {"IOUT_OC_FAULT_LIMIT", oc}}})},
                            {"kind", "regulator"}}}}}};
  };
  Json initial = {{"ev", "initial"}, {"scenario", {{"description", ""}, {"expect", ""}, {"dataFormats", formats}}}};
  initial.update(page(0, 0, 0));
  Json state = {{"ev", "state"}};
  state.update(page(0x0166, 0xFFF6, 0xD3C0));
  const std::vector<Json> trace = {initial, Event(R"({"ev":"smbus","addr":192,"cmd":33,"op":3,"len":2,"data":[102,1],"status":"EFI_SUCCESS"})"),
                                   Event(R"({"ev":"smbus","addr":192,"cmd":35,"op":3,"len":2,"data":[246,255],"status":"EFI_SUCCESS"})"),
                                   Event(R"({"ev":"smbus","addr":192,"cmd":70,"op":3,"len":2,"data":[192,211],"status":"EFI_SUCCESS"})"), state};
  const std::string account = peisim::RenderAccount({"t.json", "", "host", "", ""}, trace, false);
  for (const char* line : {"Vr0 wr VOUT_COMMAND                 0x0166 (0.6992 V)\n", "Vr0 wr VOUT_CAL_OFFSET              0xFFF6 (-0.0195 V)\n",
                           "Vr0 wr IOUT_OC_FAULT_LIMIT          0xD3C0 (15 A)\n",
                           "page 0 VOUT_COMMAND         0x0000 -> 0x0166  (0 -> 358; 0 V -> 0.6992 V)\n",
                           "page 0 IOUT_OC_FAULT_LIMIT  0x0000 -> 0xD3C0  (0 -> 54208; 0 A -> 15 A)\n"})
    EXPECT_NE(account.find(line), std::string::npos) << line << account;

  std::vector<Json> undeclared = trace;
  undeclared[0]["scenario"].erase("dataFormats");
  const std::string raw = peisim::RenderAccount({"t.json", "", "host", "", ""}, undeclared, false);
  EXPECT_NE(raw.find("Vr0 wr VOUT_COMMAND                 0x0166\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("page 0 VOUT_COMMAND         0x0000 -> 0x0166  (0 -> 358)\n"), std::string::npos) << raw;
}

}  // namespace
