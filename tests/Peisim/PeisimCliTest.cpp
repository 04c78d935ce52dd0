// The built peisim binary: exit codes and messages for bad options and bad input, help on every
// command, and the trace file it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Support/CommandRun.h"

namespace {

using testcmd::Peisim;
using testcmd::Result;
using testcmd::Slurp;
using testcmd::TempPath;

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a command reads it.
  std::ofstream(path) << text;
  return path;
}

struct BadUse {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // characters that gtest accepts there.
  const char* name;
  std::string args;
  std::string err;  // the first line of the error output
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BadUse. It
// makes a failure show the case's name.
void PrintTo(const BadUse& c, std::ostream* os) { *os << c.name; }

class PeisimBadUse : public ::testing::TestWithParam<BadUse> {};

TEST_P(PeisimBadUse, ExitsTwoWithOneClearMessage) {
  const BadUse& c = GetParam();
  Result r = Peisim(c.args);
  EXPECT_EQ(r.exitCode, 2);
  // Only the first line is compared, so more text may follow it. Without a newline, find gives
  // npos and substr takes the whole text.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
  EXPECT_EQ(r.out, "");
}

const BadUse kBadUses[] = {
    {"NoCommand", "", "peisim: A subcommand is required"},
    {"UnknownCommand", "boot", "peisim: unknown command \"boot\" (the commands are run, show, show-scenario, diff, html, registers, check, report, coverage and observe)"},
    {"UnknownOption", "run --verbose", "peisim: The following argument was not expected: --verbose"},
    {"UnknownBackend", "run --backend qemu", "peisim: --backend: qemu not in {image,volume,host}"},
    {"TraceWithoutFile", "run --trace", "peisim: --trace: 1 required FILE missing"},
    {"MissingScenario", "run no-such-board.json", "peisim: no-such-board.json: cannot open the file: No such file or directory"},
    {"TwoScenarios", "run scenarios/default.json scenarios/default.json",
     "peisim: The following argument was not expected: scenarios/default.json"},
    {"UnwritableTrace", "run --backend host --trace /nonexistent-dir/t.jsonl",
     "peisim: --trace: /nonexistent-dir/t.jsonl: cannot write the file: /nonexistent-dir: No such file or directory"},
    {"CheckWithoutImage", "check", "peisim: IMAGE is required"},
    {"SecondsOutOfRange", "report --seconds 1000", "peisim: --seconds: Value 1000 not in range 0.050000 to 60.000000"},
    {"ReportScenarioMissing", "report no-such.json", "peisim: no-such.json: cannot open the file: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Cli, PeisimBadUse, ::testing::ValuesIn(kBadUses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeisimCli, MalformedScenarioIsNamedWithItsPlace) {
  // 65536 is one more than 0xFFFF, the smallest integer above the accepted range.
  const std::string path = WriteFile("bad.json", R"({"devices": {"0xC6": {"pages": [{"VOUT_MAX": 65536}]}}})");
  Result r = Peisim("run '" + path + "'");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "peisim: " + path +
                       ": at /devices/0xC6/pages/0/VOUT_MAX: expected an unsigned integer from 0 to 0xFFFF (a number or a "
                       "string such as \"0x1F\"), found 65536, which is out of range\n");
}

// show-scenario prints the merged document, which reads as the same scenario as the file.
TEST(PeisimCli, ShowScenarioPrintsTheScenarioMergedOverItsBases) {
  Result r = Peisim("show-scenario scenarios/clock-change-exempt.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::ordered_json merged = nlohmann::ordered_json::parse(r.out);
  EXPECT_FALSE(merged.contains("base"));
  EXPECT_EQ(merged["expect"], "completed");                                     // its own
  EXPECT_EQ(merged["hobs"][0]["clockState"]["ResetExempt"], "0x11");            // its own
  EXPECT_EQ(merged["setup"]["fields"]["Clock1Frequency"], 10100);              // from clock-change-reset.json
  EXPECT_EQ(merged["setup"]["fields"]["Vr0Droop"], "0x00F0");                  // from default.json
  const std::string whole = WriteFile("whole.json", r.out);
  Result a = Peisim("run --backend host --trace '" + TempPath("a.jsonl") + "' scenarios/clock-change-exempt.json");
  Result b = Peisim("run --backend host --trace '" + TempPath("b.jsonl") + "' '" + whole + "'");
  EXPECT_EQ(Slurp(TempPath("a.jsonl")), Slurp(TempPath("b.jsonl")));
  Result bad = Peisim("show-scenario '" + WriteFile("loop.json", R"({"base": ")" + TempPath("loop.json").substr(::testing::TempDir().size()) + R"("})") + "'");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("the bases come back to a scenario already in the chain"), std::string::npos) << bad.err;
}

// show-scenario --setup-bytes and --fixture-board: the "Setup" bytes and the board of the
// real-firmware fixture (its layout is read by the fixture and checked by the firmware tests); a
// scenario the fixture cannot stand for, or one without "Setup", is refused and nothing written.
TEST(PeisimCli, ShowScenarioWritesTheSetupBytesAndTheFixturesBoard) {
  const std::string setup = TempPath("setup.bin"), board = TempPath("board.bin");
  Result r = Peisim("show-scenario --setup-bytes '" + setup + "' --fixture-board '" + board + "' scenarios/default.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = Slurp(setup), fixture = Slurp(board);
  ASSERT_EQ(bytes.size(), 0x1362u);
  EXPECT_EQ(uint8_t(bytes[0x12E6]) | uint8_t(bytes[0x12E7]) << 8, 0x00F0);  // Vr0Droop
  ASSERT_GT(fixture.size(), 12u);
  EXPECT_EQ(fixture.substr(0, 4), "PFXB");
  EXPECT_EQ(size_t(uint8_t(fixture[6]) | uint8_t(fixture[7]) << 8), fixture.size());
  EXPECT_EQ(uint8_t(fixture[12]), 3);  // Vr0, Vr1 and the clock generator
  EXPECT_EQ(uint8_t(fixture.back()), 1);  // the platform installs SMBUS_HOST_PPI
  // A platform with the standard SMBus PPI, and the bridge dispatched before it appears.
  r = Peisim("show-scenario --fixture-board '" + board + "' scenarios/smbus2-bridge.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(uint8_t(Slurp(board).back()), 2);
  std::remove(setup.c_str());
  std::remove(board.c_str());

  const struct {
    const char* scenario;
    std::string says;
  } refused[] = {
      {"scenarios/early-consumer.json",
       "peisim: scenarios/early-consumer.json: --fixture-board: the real-firmware fixture cannot stand for the actions do not "
       "start as a boot of the real firmware does (InstallVariablePpi, DispatchModule VrConfigPei, DispatchModule ClockGenPei, "
       "InstallSmbusHost; or DispatchModule SmbusBridgePei and InstallSmbus2 in place of InstallSmbusHost)\n"},
      {"scenarios/no-setup.json", "peisim: scenarios/no-setup.json: --setup-bytes: the scenario has no \"Setup\" variable\n"},
  };
  for (const auto& c : refused) {
    Result bad = Peisim("show-scenario --setup-bytes '" + setup + "' --fixture-board '" + board + "' " + c.scenario);
    EXPECT_EQ(bad.exitCode, 2) << c.scenario;
    EXPECT_EQ(bad.err, c.says);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(access(setup.c_str(), F_OK), 0) << c.scenario;
    EXPECT_NE(access(board.c_str(), F_OK), 0) << c.scenario;
  }
}

// --json: the summary as one object; --check: 0 when the run ends as "expect" says, 3 when not.
TEST(PeisimCli, JsonSummaryAndCheckAgainstTheExpectedEnd) {
  Result halt = Peisim("run --backend host --json --check scenarios/device-error-halt.json");
  EXPECT_EQ(halt.exitCode, 0) << halt.err;
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(halt.out);
  // ordered_json keeps its members in sequence and compares them so, which makes the order of the
  // keys part of this check.
  EXPECT_EQ(j["outcome"], nlohmann::ordered_json::parse(R"({"end":"halt","post":205,"expect":"halt","met":true})"));
  EXPECT_EQ(j["calls"].back()["fn"], "SetRailVoltage");
  EXPECT_TRUE(j["calls"].back()["status"].is_null());  // the run stopped inside it
  EXPECT_EQ(j["totals"]["failedTransfers"], 1);
  EXPECT_EQ(j["warnings"], nlohmann::ordered_json::array());  // the shipped board is safe
  bool droop = false;
  // Searches the whole list, so the place of the change in it does not matter. The run halts, yet
  // the register written before that is still reported.
  for (const auto& c : j["changed"]) droop = droop || (c["at"] == "/devices/0xC0/pages/0/VOUT_DROOP" && c["after"] == 0x78);
  EXPECT_TRUE(droop) << j["changed"].dump();
  // A clock four times slower takes about four times as long, with a slack of 1: 250 at 400 kHz
  // asks for more than 999 at 100 kHz.
  EXPECT_GT(j["hardwareTime"]["smbusUs100kHz"].get<double>(), 4 * j["hardwareTime"]["smbusUs400kHz"].get<double>() - 1);

  // Overrides only the expected end, so the run still halts: 3 with --check, 1 without it.
  const std::string wrong = WriteFile("wrong.json", R"({"base": "device-error-halt.json", "expect": "completed"})");
  Result notExpected = Peisim("run --backend host --quiet --check '" + wrong + "'");
  EXPECT_EQ(notExpected.exitCode, 3);
  EXPECT_NE(notExpected.out.find("NOT what the scenario expects: completed"), std::string::npos) << notExpected.out;
  EXPECT_EQ(Peisim("run --backend host --quiet '" + wrong + "'").exitCode, 1);  // without --check: the halt

  // Has neither "expect" nor a base to take it from, so --check has nothing to compare with and
  // treats this as bad input.
  const std::string silent = WriteFile("silent.json", R"({"modules": ["VrConfigPei"]})");
  Result unchecked = Peisim("run --backend host --check '" + silent + "'");
  EXPECT_EQ(unchecked.exitCode, 2);
  EXPECT_NE(unchecked.err.find("does not say how its run should end"), std::string::npos) << unchecked.err;
}

// expect as assertions: registers by name and by number, a CMOS bit, a HOB field, call statuses,
// the boots, and limits that hold every write; --check exits 3 and names every one not met, the
// account lists them, a limit not met is a warning without --check, and the trace alone judges them.
TEST(PeisimCli, ExpectationsPassAndFailAsTheRunDoes) {
  // Two calls: the first asks Vr0 page 0 for 0x0A00, the second for 0x0100, where the run ends.
  const std::string calls = R"("actions": ["InstallVariablePpi", {"action": "DispatchModule", "module": "VrConfigPei"}, "InstallSmbusHost",
      {"action": "SetRailVoltage", "slaveAddress": "0xC0", "page": 0, "voutCommand": "0x0A00"},
      {"action": "SetRailVoltage", "slaveAddress": "0xC0", "page": 0, "voutCommand": "0x0100"}])";
  struct Case {
    const char* name;
    std::string expect;
    std::vector<std::string> unmet;  // as --check names them
  };
  const Case cases[] = {
      {"met",
       R"({"outcome": "completed",
           "registers": [{"device": "Vr0", "page": 0, "register": "VOUT_COMMAND", "equals": "0x0100"},
                         {"device": "0xC0", "page": 0, "register": "0x24", "equals": "0x08FC"},
                         {"device": "Vr1", "page": 1, "register": "VOUT_MAX", "max": "0x07D0"},
                         {"device": "0xC0", "ext": "0xEA3C", "min": 1}],
           "cmos": {"0x0E": {"mask": "0x80", "equals": 0}},
           "hob": {"ClockStateId": "0x2D"},
           "calls": [{"function": "SetRailVoltage", "occurrence": "every", "status": "EFI_SUCCESS"},
                     {"function": "VrOnSmbusHostReady", "status": "EFI_SUCCESS"}],
           "boots": 1})",
       {}},
      {"not met",
       R"({"outcome": "halt",
           "registers": [{"device": "Vr0", "page": 0, "register": "VOUT_COMMAND", "equals": "0x0200"},
                         {"device": "Vr0", "page": 0, "register": "VOUT_COMMAND", "max": "0x0900"},
                         {"device": "Vr1", "page": 0, "register": "VOUT_MAX", "min": "0x0700"}],
           "cmos": {"0xCA": 1},
           "calls": [{"function": "SetRailVoltage", "occurrence": 2, "status": "EFI_DEVICE_ERROR"},
                     {"function": "ClockOnEndOfPei", "status": "EFI_SUCCESS"}],
           "boots": 2})",
       {"Vr0 (0xC0) page 0 VOUT_COMMAND = 0x0200: 0x0100",
        "Vr0 (0xC0) page 0 VOUT_COMMAND at most 0x0900: 0x0A00 written by SetRailVoltage; it ends within the limit, 0x0100",
        "Vr1 (0xC6) page 0 VOUT_MAX at least 0x0700: 0x060E written by VrOnSmbusHostReady",
        "CMOS 0xCA = 0x01: 0x00", "SetRailVoltage call 2 returns EFI_DEVICE_ERROR: returned EFI_SUCCESS",
        "ClockOnEndOfPei call 1 returns EFI_SUCCESS: 0 calls made", "2 boots: 1 boot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteFile(c.unmet.empty() ? "met.json" : "unmet.json",
                                       R"({"base": "default.json", )" + calls + R"(, "expect": )" + c.expect + "}");
    const std::string trace = TempPath("expect.jsonl");
    Result check = Peisim("run --backend host --check '" + file + "' --trace '" + trace + "'");
    EXPECT_EQ(check.exitCode, c.unmet.empty() ? 0 : 3) << check.err;
    std::vector<std::string> named;
    std::istringstream err(check.err);
    for (std::string line; std::getline(err, line);)
      if (line.rfind("peisim: --check: not met: ", 0) == 0) named.push_back(line.substr(26));
    EXPECT_EQ(named, c.unmet) << check.err;
    if (c.unmet.empty()) {
      EXPECT_NE(check.out.find("  Expectations: all 9 met\n"), std::string::npos) << check.out;
      continue;
    }
    EXPECT_NE(check.out.find("  Expectations: 0 of 7 met; NOT met:\n    " + c.unmet.front() + "\n"), std::string::npos) << check.out;
    Result show = Peisim("show '" + trace + "'");
    EXPECT_EQ(show.out.substr(show.out.find('\n')), check.out.substr(check.out.find('\n'))) << "the trace alone judges them";
    // Without --check the run completed; the limits not met are warnings.
    Result plain = Peisim("run --backend host --quiet '" + file + "'");
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_NE(plain.out.find("\n    Vr0 (0xC0) page 0 VOUT_COMMAND at most 0x0900, the scenario's limit: 0x0A00 written by SetRailVoltage"),
              std::string::npos)
        << plain.out;
    const nlohmann::json j = nlohmann::json::parse(Peisim("run --backend host --json '" + file + "'").out);
    EXPECT_FALSE(j["asExpected"].get<bool>());
    EXPECT_EQ(j["expectations"].size(), 7u);
    EXPECT_EQ(j["expectations"][1]["found"], "0x0A00 written by SetRailVoltage; it ends within the limit, 0x0100");
  }
}

// diff: where the traffic differs, with the lines around it, lined up again after each
// difference; the boards' differences before, and after only what the runs did; a run and its own
// trace are the same run.
TEST(PeisimCli, DiffShowsWhereTwoRunsPartAndWhatEndsDifferently) {
  const std::string droop = WriteFile("droop.json", R"({"base": "default.json", "setup": {"fields": {"Vr0Droop": "0x0050"}}})");
  Result r = Peisim("diff --backend host scenarios/default.json '" + droop + "'");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string place =
      "the first difference follows line 28:\n"
      "        Vr0 rd MFR_EXT_ENABLE               0x00\n"
      "        Vr0 wr MFR_EXT_ENABLE               0x00 (as read)\n"
      "        Vr0 rd VOUT_DROOP                   0x0000\n"
      "  A     Vr0 wr VOUT_DROOP                   0x0000 -> 0x0078\n"
      "  B     Vr0 wr VOUT_DROOP                   0x0000 -> 0x0050\n"
      "        Vr0 rd MFR_EXT_ENABLE               0x00\n";
  EXPECT_NE(r.out.find(place), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Board before the boot, A -> B: 1 differences\n    \"Setup\" Vr0Droop"), std::string::npos) << r.out;
  // After the run: the register the setting reached, not the stored field again.
  EXPECT_NE(r.out.find("1 differences\n    Vr0 (0xC0) page 0 VOUT_DROOP  0x0078 -> 0x0050"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Vr0Droop", r.out.find("Board after")), std::string::npos) << r.out;

  // A transfer that fails and the run that goes on as before: one place, and the rest lined up.
  const std::string nak = WriteFile(
      "nak.json", R"({"base": "default.json", "smbusFaults": [{"address": "0xC0", "command": "VOUT_DROOP", "operation": "WriteWord"}]})");
  Result failed = Peisim("diff --backend host --context 1 scenarios/default.json '" + nak + "'");
  EXPECT_NE(failed.out.find("1 place differs"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("the first difference follows line 28:\n"
                            "        Vr0 rd VOUT_DROOP                   0x0000\n"
                            "  A     Vr0 wr VOUT_DROOP                   0x0000 -> 0x0078\n"
                            "  B     Vr0 wr VOUT_DROOP                   0x0078   FAILED EFI_DEVICE_ERROR\n"
                            "        Vr0 rd MFR_EXT_ENABLE               0x00\n\nSummary:"),
            std::string::npos)
      << failed.out;

  // The summaries lined up too: a line one run has and the other has not (a call that did not
  // return) leaves each of A's lines next to B's line of the same thing.
  Result halt = Peisim("diff --backend host scenarios/default.json scenarios/device-error-halt.json");
  for (const char* label : {"SMBus transfers: ", "Real-hardware time (estimated): ", "ClockGenPei: "}) {
    const size_t at = halt.out.find(std::string("\n  A ") + label);
    ASSERT_NE(at, std::string::npos) << label << halt.out;
    EXPECT_EQ(halt.out.compare(halt.out.find('\n', at + 1), 5 + std::strlen(label), std::string("\n  B ") + label), 0) << label << halt.out;
  }
  EXPECT_NE(halt.out.find("\n  B SetRailVoltage did not return"), std::string::npos) << halt.out;

  const std::string trace = TempPath("diff.jsonl");
  Peisim("run --backend host --quiet --trace '" + trace + "' scenarios/missing-regulator.json");
  Result same = Peisim("diff --backend host '" + trace + "' scenarios/missing-regulator.json");
  EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("Traffic: the same in both runs"), std::string::npos) << same.out;
  Result absent = Peisim("diff --backend host scenarios/default.json '" + trace + "'");
  EXPECT_NE(absent.out.find("    SMBus device 0xC6: present -> absent\n"), std::string::npos) << absent.out;
  EXPECT_EQ(Peisim("diff scenarios/default.json no-such.json").exitCode, 2);
}

// Data formats declared in a scenario travel with the run's trace: the account of the run and the
// account of its trace both show the words in engineering units, and so do the limits.
TEST(PeisimCli, DeclaredDataFormatsReachTheAccountThroughTheTrace) {
  const std::string board = WriteFile("formats.json", R"({"base": "default.json", "devices": {"0xC0": {"dataFormats":
      {"VOUT_MODE": "0x17", "VOUT_MAX": "VOUT_MODE", "FREQUENCY_SWITCH": "LINEAR11"}}},
      "expect": {"outcome": "completed", "registers": [{"device": "Vr0", "page": 0, "register": "VOUT_MAX", "max": "0x0800"}]}})");
  const std::string trace = TempPath("formats.jsonl");
  Result run = Peisim("run --backend host --trace '" + trace + "' '" + board + "'");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string change = "0x0800 -> 0x08FC  (2048 -> 2300; 4 V -> 4.4922 V)\n";
  EXPECT_NE(run.out.find(change), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(400 -> 500; 400 kHz -> 500 kHz)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("(1536 -> 1550;"), std::string::npos) << "Vr1 declares no format";
  EXPECT_NE(run.out.find("Vr0 (0xC0) page 0 VOUT_MAX at most 0x0800 (4 V), the scenario's limit: 0x08FC (4.4922 V) written by "
                         "VrOnSmbusHostReady"),
            std::string::npos)
      << run.out;
  Result show = Peisim("show '" + trace + "'");
  EXPECT_NE(show.out.find(change), std::string::npos) << show.out;
}

#if defined(PEI_HAVE_IMAGES)
// report SCENARIO: the calls and the rates of the user's scenario in place of the standard ones.
TEST(PeisimCli, ReportMeasuresTheScenariosGiven) {
  Result r = Peisim("report --seconds 0.05 scenarios/missing-regulator.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Calls in the scenarios given, image backend"), std::string::npos) << r.out;
  const size_t calls = r.out.find("\n  scenarios/missing-regulator.json\n");
  ASSERT_NE(calls, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    VrOnSmbusHostReady ", calls), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  image  scenarios/missing-regulator.json "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("VrConfigPei boot with a stored Setup"), std::string::npos) << "no standard scenario";
}

// A call a reset cut short ends its boot, not the run, where the run goes on into the next boot;
// where the reset ends the run, it ended the run.
TEST(PeisimCli, ReportTellsACallThatEndedItsBootFromOneThatEndedTheRun) {
  Result next = Peisim("report --seconds 0.05 scenarios/clock-change-next-boot.json");
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.out.find("    ProgramClockFrequencies (ended its boot) "), std::string::npos) << next.out;
  Result last = Peisim("report --seconds 0.05 scenarios/clock-change-reset.json");
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(last.out.find("    ProgramClockFrequencies (ended the run) "), std::string::npos) << last.out;
}
#endif

TEST(PeisimCli, EveryCommandHasHelp) {
  // The trailing space separates the command from --help and also makes the usage line match a
  // whole command name, so "show " is not satisfied by show-scenario.
  for (const char* command : {"", "run ", "show ", "show-scenario ", "diff ", "registers ", "check ", "report "}) {
    Result r = Peisim(std::string(command) + "--help");
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_NE(r.out.find(std::string("Usage: peisim ") + command), std::string::npos) << r.out;
  }
}

// The account of a run and the account of its trace file are the same account.
TEST(PeisimCli, ShowRendersTheTraceFileAsRunDid) {
  const std::string trace = TempPath("shown.jsonl");
  Result run = Peisim("run --backend host scenarios/device-error-halt.json --trace '" + trace + "'");
  Result show = Peisim("show '" + trace + "'");
  EXPECT_EQ(show.exitCode, run.exitCode);
  EXPECT_EQ(run.exitCode, 1);
  const std::string body = run.out.substr(run.out.find('\n') + 1);  // after the line naming the scenario
  EXPECT_EQ(show.out, "peisim: " + trace + "\n" + body);
  const std::string initial = Slurp(trace).substr(0, Slurp(trace).find('\n') + 1);
  Result bad = Peisim("show '" + WriteFile("bad.jsonl", initial + "not json\n") + "'");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("bad.jsonl:2: expected one trace event"), std::string::npos) << bad.err;
}

// A run into the boot after its reset: the account shows both boots, reads back the same from the
// trace, and the summary and --check speak of the last boot's end.
TEST(PeisimCli, ARunOfTwoBootsShowsEachAndReadsBackFromItsTrace) {
  const std::string trace = TempPath("boots.jsonl");
  Result run = Peisim("run --backend host --check scenarios/clock-change-next-boot.json --trace '" + trace + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* part : {"\nBoot 2, after the platform reset that ended boot 1\n",
                           "  The board as it begins, against the board before boot 1 (", "    CMOS 0xCA ",
                           "  Outcome: completed in boot 2, after the platform reset that ended boot 1 (0x06) (as the scenario expects)\n",
                           "  ProgramClockFrequencies did not return: the platform reset stopped inside it\n",
                           "  boot 2: ProgramClockFrequencies returned EFI_SUCCESS\n"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  Result show = Peisim("show '" + trace + "'");
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_EQ(show.out, "peisim: " + trace + "\n" + run.out.substr(run.out.find('\n') + 1));

  const nlohmann::json j = nlohmann::json::parse(Peisim("run --backend host --json scenarios/clock-change-next-boot.json").out);
  EXPECT_EQ(j["outcome"]["boots"], 2);
  ASSERT_EQ(j["boots"].size(), 2u);
  EXPECT_EQ(j["boots"][0]["end"], "reset");
  EXPECT_EQ(j["boots"][0]["value"], 6);
  EXPECT_EQ(j["boots"][1]["end"], "completed");
  EXPECT_EQ(j["calls"].back()["boot"], 2);

  // Compared with the run that ends at the reset: the same first boot, and the board after each
  // run's last boot.
  Result diff = Peisim("diff --backend host scenarios/clock-change-reset.json '" + trace + "'");
  EXPECT_EQ(diff.exitCode, 1);
  EXPECT_NE(diff.out.find("0x06 to port 0xCF9)\n  B \n  B Boot 2, after the platform reset that ended boot 1\n"), std::string::npos)
      << diff.out;
  EXPECT_NE(diff.out.find("    platform control register 0xFE001048"), std::string::npos) << diff.out;
}

TEST(PeisimCli, TraceFileOpensWithTheInitialStateAndClosesWithTheFinalOne) {
  const std::string trace = TempPath("trace.jsonl");
  Result r = Peisim("run --backend host --quiet --trace '" + trace + "'");
  std::ifstream in(trace);
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  // Needed before events.size() - 2 below, which would wrap around with fewer than two events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["ev"], "initial");
  EXPECT_EQ(events[events.size() - 2]["ev"], "state");
  EXPECT_EQ(events.back()["ev"], "outcome");
  bool stopped = false;  // a halt or an error of the run
  for (const auto& e : events) stopped = stopped || e["ev"] == "halt" || e["ev"] == "error";
  // Holds whichever way the run ends: the expected code comes from the events in the trace.
  EXPECT_EQ(r.exitCode, stopped ? 1 : 0) << r.out;
  EXPECT_NE(r.out.find("\nSummary\n  Outcome: "), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(PeisimCli, CheckRefusesAFileThatIsNoTeImage) {
  const std::string path = WriteFile("not-an-image.te", "MZ this is no TE image");
  Result r = Peisim("check '" + path + "'");
  EXPECT_EQ(r.exitCode, 2);
  // rfind from position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(r.err.rfind("peisim: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("TE"), std::string::npos) << r.err;
}

#if __has_include("ImagePaths.h")
}  // namespace
#include "ImagePaths.h"
namespace {
#if defined(PEI_IMAGE_VRCONFIGPEI)
// Built only if ImagePaths.h exists and defines this image's path. The namespace is closed around
// that include so that the header's contents stay outside it. The count of regions belongs to the
// built image, so a change in its layout can change it.
TEST(PeisimCli, CheckListsAndPassesTheShippedImage) {
  Result r = Peisim("check '" PEI_IMAGE_VRCONFIGPEI "'");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("6 regions"), std::string::npos) << r.out;
}
#endif
#endif

}  // namespace
