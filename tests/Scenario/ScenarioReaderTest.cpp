// The scenario reader: what a valid file builds, and the one message a malformed file gets
// (the file, the place, what is expected there).
#include <gtest/gtest.h>

#include "Platform/Pei/SetupRecord.h"
#include "Platform/Scenario/ScenarioReader.h"

namespace sim::test {
namespace {

// One malformed scenario and the message it must get. The table below holds one entry per kind of
// mistake, and each entry runs as a test of its own.
struct BadFile {
  // Becomes the last part of the test's name, so it must be unique in the table and hold
  // characters GoogleTest accepts there, such as letters and digits.
  const char* name;
  // The whole content of the scenario, handed to the parser as a string; no file is written.
  std::string text;
  // The whole message, file name "t.json". One that ends in kJsonLibraryWords is followed by the
  // JSON library's own description of the fault, which is the library's to word: only that some
  // follows is checked.
  std::string message;
};
// Works as a marker too: a message in the table that ends in exactly these words is compared as a
// prefix instead of as a whole.
const std::string kJsonLibraryWords = "not valid JSON: ";

// The messages pin how the reader counts and compares. In NotJson the second comma is character
// 16, so columns count from 1. CmosByteTwice writes index 14 as "0x0E" and as "14", one byte once
// parsed. In HobFieldBeyondShortHob, HOB offset 0x1A4 is data offset 0x18C after 0x18 bytes of
// header and name, far past 8 data bytes. RecordTooLong has 9926 digits, so 4963 bytes, one over
// the limit. TooBig is all spaces, which is not JSON either, so its message shows that the size is
// checked before the text is parsed.
const BadFile kBadFiles[] = {
    {"NotJson", "{\"bootMode\": 4,,}", "t.json:1:16: not valid JSON: "},
    {"NumberOverflow", R"({"bootMode": 10E422})", "t.json: not valid JSON: "},
    {"NotAnObject", "[1, 2]", "t.json: at /: expected an object, found an array"},
    {"UnknownTopKey", R"({"bootmode": 4})",
     "t.json: at /bootmode: unknown key \"bootmode\" (expected one of: base, description, bootMode, cmos, setup, hobs, hobListEnd, devices, "
     "smbusFaults, serviceFaults, ports, mmio, interrupts, resetEndsRun, bootsAfterReset, records, modules, actions, expect)"},
    {"BootModeName", R"({"bootMode": "BOOT_DEFAULT"})",
     "t.json: at /bootMode: expected a boot mode number or one of: BOOT_WITH_FULL_CONFIGURATION, BOOT_WITH_MINIMAL_CONFIGURATION, "
     "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, BOOT_WITH_DEFAULT_SETTINGS, "
     "BOOT_ON_S4_RESUME, BOOT_ON_S5_RESUME, BOOT_WITH_MFG_MODE_SETTINGS, BOOT_ON_S2_RESUME, BOOT_ON_S3_RESUME, BOOT_ON_FLASH_UPDATE, "
     "BOOT_IN_RECOVERY_MODE; found the string \"BOOT_DEFAULT\""},
    {"CmosValueTooBig", R"({"cmos": {"0x0E": 256}})",
     "t.json: at /cmos/0x0E: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found 256, which is out of range"},
    {"CmosNegative", R"({"cmos": {"0x0E": -1}})",
     "t.json: at /cmos/0x0E: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found -1"},
    {"CmosFraction", R"({"cmos": {"0x0E": 1.5}})",
     "t.json: at /cmos/0x0E: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found 1.5"},
    {"CmosByteTwice", R"({"cmos": {"0x0E": 1, "14": 2}})", "t.json: at /cmos/14: this CMOS byte is given twice"},
    {"KeyTwice", R"({"setup": {"fields": {"Vr0Droop": 1, "Vr0Droop": 2}}})", "t.json: the key \"Vr0Droop\" is given twice in one object"},
    {"ExtRegisterTwice", R"({"devices": {"0xC0": {"ext": {"0xEA3C": 1, "0xea3c": 2}}}})",
     "t.json: at /devices/0xC0/ext/0xea3c: this extended register is given twice"},
    {"CmosIndexTooBig", R"({"cmos": {"0x100": 0}})",
     "t.json: at /cmos/0x100: expected a key that is a number from 0 to 0xFF (such as \"0xC0\"), found \"0x100\""},
    {"SetupUnknownField", R"({"setup": {"fields": {"Vr0Drop": 1}}})",
     "t.json: at /setup/fields/Vr0Drop: unknown SETUP_DATA field \"Vr0Drop\" (expected one of: Vr0Droop, Vr0ControlMode, "
     "Vr0ControlValue, Vr0RegEA3C, Vr0OcLimit, Vr0SwitchFrequency, Vr0OtLimit, Vr0RegE422, Vr1Droop, Vr1RegEA43, Vr1OcLimit, "
     "Vr1SwitchFrequency, Vr1OtLimit, Vr1Page1Droop, Clock1Frequency, Clock2Frequency, ClockMode, SpreadEnable, SpreadAmount, "
     "Clock1Reduction)"},
    {"SetupFieldTooWide", R"({"setup": {"fields": {"Vr0ControlMode": "0x100"}}})",
     "t.json: at /setup/fields/Vr0ControlMode: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found 0x100, which is out of range"},
    {"SetupFieldBeyondShortRecord", R"({"setup": {"size": 16, "fields": {"Clock1Frequency": 1}}})",
     "t.json: at /setup/fields/Clock1Frequency: field Clock1Frequency at offset 0x1328 lies beyond the record's 16 bytes"},
    {"SetupBadHex", R"({"setup": {"bytes": "0g"}})",
     "t.json: at /setup/bytes: expected bytes as hex digits (such as \"08 C0 07 04\"), found the character 'g'"},
    {"SetupWord", R"({"setup": "none"})", "t.json: at /setup: expected \"absent\" or a record (an object), found the string \"none\""},
    {"DeviceUnknownRegister", R"({"devices": {"0xC0": {"pages": [{"VOUT_COMAND": 1}]}}})",
     "t.json: at /devices/0xC0/pages/0/VOUT_COMAND: unknown regulator register \"VOUT_COMAND\" (expected one of: VOUT_COMMAND, "
     "VOUT_CAL_OFFSET, VOUT_MAX, VOUT_DROOP, FREQUENCY_SWITCH, IOUT_OC_FAULT_LIMIT, OT_FAULT_LIMIT, MFR_CURRENT_LIMIT_AUX, MFR_VOUT_SELECT)"},
    {"DeviceMorePagesThanItHas", R"({"devices": {"0xC0": {"pages": [{}, {}, {}]}}})",
     "t.json: at /devices/0xC0/pages: expected at most 2 entries, found 3"},
    {"DevicePageOutOfRange", R"({"devices": {"0xC6": {"PAGE": 3}}})",
     "t.json: at /devices/0xC6/PAGE: expected a page below the page count 3, found 3"},
    {"DeviceWithoutKind", R"({"devices": {"0x50": {}}})",
     "t.json: at /devices/0x50: expected \"kind\" for a device at an address the standard board leaves empty"},
    {"DeviceUnknownKind", R"({"devices": {"0x50": {"kind": "eeprom"}}})",
     "t.json: at /devices/0x50/kind: unknown device kind \"eeprom\" (expected \"regulator\", \"clock-generator\")"},
    {"DeviceUnknownKey", R"({"devices": {"0xC0": {"page": 0}}})",
     "t.json: at /devices/0xC0/page: unknown key \"page\" (expected one of: kind, pageCount, PAGE, PMBUS_REVISION, MFR_EXT_ENABLE, "
     "MFR_EXT_ADDRESS, pages, ext, dataFormats)"},
    {"DataFormatNotLinear", R"({"devices": {"0xC0": {"dataFormats": {"VOUT_MODE": "0x20", "VOUT_COMMAND": "VOUT_MODE"}}}})",
     "t.json: at /devices/0xC0/dataFormats/VOUT_MODE: expected a VOUT_MODE in the linear mode (bits 7-5 clear; the exponent in bits 4-0), "
     "found the string \"0x20\""},
    {"DataFormatWithoutVoutMode", R"({"devices": {"0xC0": {"dataFormats": {"VOUT_MAX": "VOUT_MODE"}}}})",
     "t.json: at /devices/0xC0/dataFormats/VOUT_MAX: expected \"VOUT_MODE\" among the data formats too: the exponent of this format is VOUT_MODE's"},
    {"DataFormatUnknown", R"({"devices": {"0xC0": {"dataFormats": {"OT_FAULT_LIMIT": {"format": "LINEAR16"}}}}})",
     "t.json: at /devices/0xC0/dataFormats/OT_FAULT_LIMIT/format: expected \"VOUT_MODE\", \"VOUT_MODE_SIGNED\" or \"LINEAR11\", found the string \"LINEAR16\""},
    {"DataFormatOfAByte", R"({"devices": {"0xC0": {"dataFormats": {"PAGE": "LINEAR11"}}}})",
     "t.json: at /devices/0xC0/dataFormats/PAGE: expected a word register of the regulator (VOUT_COMMAND, VOUT_CAL_OFFSET, VOUT_MAX, "
     "VOUT_DROOP, FREQUENCY_SWITCH, IOUT_OC_FAULT_LIMIT, OT_FAULT_LIMIT, MFR_CURRENT_LIMIT_AUX, MFR_VOUT_SELECT) or VOUT_MODE, "
     "found \"PAGE\""},
    {"DeviceExtValueTooBig", R"({"devices": {"0xC0": {"ext": {"0xEA3C": "0x100000000"}}}})",
     "t.json: at /devices/0xC0/ext/0xEA3C: expected an unsigned integer from 0 to 0xFFFFFFFF (a number or a string such as \"0x1F\"), "
     "found 0x100000000, which is out of range"},
    {"DeviceAbsentMisspelt", R"({"devices": {"0xC6": "missing"}})",
     "t.json: at /devices/0xC6: expected a device (an object) or \"absent\", found the string \"missing\""},
    {"HobTwoForms", R"({"hobs": [{"clockState": {}, "raw": "00"}]})",
     "t.json: at /hobs/0: expected exactly one of \"clockState\", \"guid\", \"type\" or \"raw\" in a HOB"},
    {"HobUnknownField", R"({"hobs": [{"clockState": {"ResetExcempt": 17}}]})",
     "t.json: at /hobs/0/clockState/ResetExcempt: unknown key \"ResetExcempt\" (expected one of: dataSize, ClockStateId, ResetExempt, "
     "Clock1Current, Clock2Current, Clock1Reduced)"},
    {"HobFieldBeyondShortHob", R"({"hobs": [{"clockState": {"dataSize": 8, "Clock1Reduced": 1}}]})",
     "t.json: at /hobs/0/clockState/Clock1Reduced: field Clock1Reduced at HOB offset 0x1A4 lies beyond the 8 data bytes of this HOB"},
    {"HobBadGuid", R"({"hobs": [{"guid": "1234"}]})",
     "t.json: at /hobs/0/guid: expected a GUID such as \"E4BCA5C6-47E4-489A-97FA-2B03EFC99D98\" or one of: SMBUS_HOST_PPI, "
     "EFI_PEI_SMBUS2_PPI, EFI_PEI_READ_ONLY_VARIABLE2_PPI, EFI_END_OF_PEI_SIGNAL_PPI, VR_VOLTAGE_PPI, CLOCK_GEN_PPI, SETUP_VARIABLE, CLOCK_STATE_HOB; "
     "found the string \"1234\""},
    {"HobEndType", R"({"hobs": [{"type": "0xFFFF"}]})",
     "t.json: at /hobs/0/type: expected a HOB type other than 0xFFFF (the end of the list is set with \"hobListEnd\")"},
    {"FaultOperation", R"({"smbusFaults": [{"operation": "0x05"}]})",
     "t.json: at /smbusFaults/0/operation: expected an SMBus operation: ReadByte (0x82), ReadWord (0x83), ReadBlock (0x84), "
     "WriteByte (0x02), WriteWord (0x03), WriteBlock (0x04); found the string \"0x05\""},
    {"FaultOperationName", R"({"smbusFaults": [{"operation": "ReadDword"}]})",
     "t.json: at /smbusFaults/0/operation: expected an SMBus operation: ReadByte (0x82), ReadWord (0x83), ReadBlock (0x84), "
     "WriteByte (0x02), WriteWord (0x03), WriteBlock (0x04); found the string \"ReadDword\""},
    {"FaultCommandNameOfAnotherDevice", R"({"smbusFaults": [{"address": "0xC0", "command": "CLOCK_GEN_ID"}]})",
     "t.json: at /smbusFaults/0/command: expected a command number or a register name (regulator at 0xC0: PAGE, VOUT_COMMAND, "
     "VOUT_CAL_OFFSET, VOUT_MAX, VOUT_DROOP, FREQUENCY_SWITCH, IOUT_OC_FAULT_LIMIT, OT_FAULT_LIMIT, PMBUS_REVISION, MFR_EXT_DATA, "
     "MFR_EXT_ADDRESS, MFR_CURRENT_LIMIT_AUX, MFR_VOUT_SELECT, MFR_EXT_ENABLE), found the string \"CLOCK_GEN_ID\""},
    {"FaultCommandNameWithoutDevice", R"({"smbusFaults": [{"address": "0x50", "command": "PAGE"}]})",
     "t.json: at /smbusFaults/0/command: expected a command number: the board has no device at 0x50 whose register names it could be"},
    {"FaultStatus", R"({"smbusFaults": [{"status": "EFI_BROKEN"}]})",
     "t.json: at /smbusFaults/0/status: expected a status name such as \"EFI_DEVICE_ERROR\" or a hex value such as \"0x80000007\", "
     "found the string \"EFI_BROKEN\""},
    {"FaultOccurrenceZero", R"({"smbusFaults": [{"occurrence": 0}]})",
     "t.json: at /smbusFaults/0/occurrence: expected \"every\" or an occurrence from 1 (the first matching call) to 0xFFFF, found 0"},
    {"ServiceUnknown", R"({"serviceFaults": [{"service": "AllocatePages"}]})",
     "t.json: at /serviceFaults/0/service: expected a service: \"InstallPpi\", \"LocatePpi\", \"NotifyPpi\", \"GetBootMode\", "
     "\"SetBootMode\", \"GetHobList\", \"GetVariable\"; found the string \"AllocatePages\""},
    {"ServiceMissing", R"({"serviceFaults": [{"status": "EFI_NOT_FOUND"}]})", "t.json: at /serviceFaults/0: missing key \"service\""},
    {"PortNotPresettable", R"({"ports": {"0x80": 0}})",
     "t.json: at /ports/0x80: expected only the preset of port 0x1854 (the clock-change control register)"},
    {"ActionUnknown", R"({"actions": ["InstallSmbusHostPpi"]})",
     "t.json: at /actions/0: expected an action: \"InstallVariablePpi\", \"InstallSmbusHost\", \"InstallSmbus2\", \"DispatchModule\", \"SetRailVoltage\", "
     "\"ProgramClockFrequencies\", \"ProgramSpreadSpectrum\", \"SignalEndOfPei\", \"OnInstall\", \"DispatchConsumer\"; found the string \"InstallSmbusHostPpi\""},
    {"ConsumerPath", R"({"actions": [{"action": "DispatchConsumer", "module": "../PlatformConsumerPei"}]})",
     "t.json: at /actions/0/module: expected the name of a platform module's image (letters, digits and _), found the string \"../PlatformConsumerPei\""},
    {"ConsumerShipped", R"({"actions": [{"action": "DispatchConsumer", "module": "VrConfigPei"}]})",
     "t.json: at /actions/0/module: \"VrConfigPei\" is a module of this project: dispatch it with \"DispatchModule\""},
    {"ActionNeedsArguments", R"({"actions": ["DispatchModule"]})",
     "t.json: at /actions/0: the action \"DispatchModule\" takes arguments: write it as an object {\"action\": \"DispatchModule\", ...}"},
    {"ActionUnknownModule", R"({"actions": [{"action": "DispatchModule", "module": "VrConfig"}]})",
     "t.json: at /actions/0/module: expected a module: \"VrConfigPei\", \"ClockGenPei\", \"SmbusBridgePei\"; found the string \"VrConfig\""},
    {"ActionUnknownRecord", R"({"actions": [{"action": "ProgramClockFrequencies", "record": "caller"}]})",
     "t.json: at /actions/0/record: expected the name of a record given under \"records\", found the string \"caller\""},
    {"ActionSlaveAddressTooBig", R"({"actions": [{"action": "SetRailVoltage", "slaveAddress": "0x1C0"}]})",
     "t.json: at /actions/0/slaveAddress: expected an unsigned integer from 0 to 0xFF (a number or a string such as \"0x1F\"), found 0x1C0, "
     "which is out of range"},
    {"OnInstallUnknownPpi", R"({"actions": [{"action": "OnInstall", "ppi": "VR_VOLTAGE", "actions": []}]})",
     "t.json: at /actions/0/ppi: expected a PPI GUID or one of: SMBUS_HOST_PPI, EFI_PEI_SMBUS2_PPI, EFI_PEI_READ_ONLY_VARIABLE2_PPI, "
     "EFI_END_OF_PEI_SIGNAL_PPI, VR_VOLTAGE_PPI, CLOCK_GEN_PPI, SETUP_VARIABLE, CLOCK_STATE_HOB; found the string \"VR_VOLTAGE\""},
    {"OnInstallWithoutActions", R"({"actions": [{"action": "OnInstall", "ppi": "VR_VOLTAGE_PPI"}]})",
     "t.json: at /actions/0: missing key \"actions\""},
    {"OnInstallBoardStep", R"({"actions": [{"action": "OnInstall", "ppi": "VR_VOLTAGE_PPI", "actions": ["SignalEndOfPei"]}]})",
     "t.json: at /actions/0/actions/0: expected an action a consumer's notification takes: \"SetRailVoltage\", "
     "\"ProgramClockFrequencies\", \"ProgramSpreadSpectrum\" or \"OnInstall\"; found the string \"SignalEndOfPei\""},
    {"OnInstallNestedRecord", R"({"actions": [{"action": "OnInstall", "ppi": "CLOCK_GEN_PPI", "actions": [
       {"action": "OnInstall", "ppi": "VR_VOLTAGE_PPI", "actions": [{"action": "ProgramSpreadSpectrum", "record": "x"}]}]}]})",
     "t.json: at /actions/0/actions/0/actions/0/record: expected the name of a record given under \"records\", found the string \"x\""},
    {"ActionStrayArgument", R"({"actions": [{"action": "SignalEndOfPei", "when": 1}]})",
     "t.json: at /actions/0/when: unknown key \"when\" (expected one of: action)"},
    {"ModulesAndActions", R"({"modules": ["VrConfigPei"], "actions": []})",
     "t.json: at /modules: give either \"modules\" (the standard boot sequence) or \"actions\", not both"},
    {"ModuleTwice", R"({"modules": ["VrConfigPei", "VrConfigPei"]})", "t.json: at /modules/1: module \"VrConfigPei\" is listed twice"},
    {"RecordTooLong", R"({"records": {"c": {"bytes": ")" + std::string(2 * 4963, '0') + R"("}}})",
     "t.json: at /records/c/bytes: expected at most 4962 bytes, found 4963"},
    {"Expect", R"({"expect": "reboot"})", "t.json: at /expect: expected \"completed\", \"halt\", \"reset\" or \"error\", found the string \"reboot\""},
    // What the run is expected to leave: a register of the board by a name it has, on a page where it has one.
    {"ExpectRegisterPage", R"({"expect": {"registers": [{"device": "Vr0", "register": "VOUT_MAX", "max": 1}]}})",
     "t.json: at /expect/registers/0: expected the \"page\" of VOUT_MAX, a register of each page (0 to 1)"},
    {"ExpectRegisterNoPage", R"({"expect": {"registers": [{"device": "Vr0", "page": 0, "register": "PAGE", "equals": 0}]}})",
     "t.json: at /expect/registers/0/page: PAGE is one register of the device, not one of each page"},
    {"ExpectRegisterByteOfDivider", R"({"expect": {"registers": [{"device": "0xD2", "register": "0xE3", "equals": 0}]}})",
     "t.json: at /expect/registers/0/register: 0xE3 is one byte of CLOCK1_DIVIDER0..7: give the register by its name"},
    {"ExpectRegisterAbsentDevice", R"({"devices": {"0xC6": "absent"}, "expect": {"registers": [{"device": "Vr1", "register": "PAGE", "equals": 0}]}})",
     "t.json: at /expect/registers/0/device: the board has no device at 0xC6"},
    {"ExpectNoValue", R"({"expect": {"cmos": {"0xCA": {"mask": 8}}}})",
     "t.json: at /expect/cmos/0xCA: expected \"equals\", \"min\" or \"max\" (a value the run must leave, or its limits)"},
    {"ExpectMinAboveMax", R"({"expect": {"hob": {"Clock1Current": {"min": 5, "max": 4}}}})",
     "t.json: at /expect/hob/Clock1Current/min: expected a \"min\" no greater than the \"max\""},
    {"ExpectCallStatus", R"({"expect": {"calls": [{"function": "SetRailVoltage", "status": "EFI_OK"}]}})",
     "t.json: at /expect/calls/0/status: expected a status name such as \"EFI_DEVICE_ERROR\" or a hex value such as \"0x80000007\", found the string \"EFI_OK\""},
    {"TooDeep", std::string(40, '[') + std::string(40, ']'), "t.json: values nest deeper than 12 levels; no scenario nests that deep"},
    {"TooBig", std::string(kMaxScenarioBytes + 1, ' '), "t.json: the file holds 1048577 bytes; a scenario may hold at most 1048576"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BadFile. Without it a failing test would show its parameter as a dump of raw bytes.
void PrintTo(const BadFile& f, std::ostream* os) { *os << f.name; }

// Carries no state; it is there to bind the table's entry type to the parameterized test.
class BadScenario : public ::testing::TestWithParam<BadFile> {};

// Each entry must yield no scenario and its one message. The message is compared in full unless it
// ends in the marker words, after which the JSON library's text may vary.
TEST_P(BadScenario, GetsOneMessageNamingThePlace) {
  // The second argument is just the name that messages begin with, which is why the expected texts
  // start with "t.json".
  ScenarioRead r = ParseScenario(GetParam().text, "t.json");
  EXPECT_FALSE(r.scenario.has_value());
  const std::string& want = GetParam().message;
  // An "ends with" test. The size check has to come first: for a message shorter than the marker
  // the subtraction would wrap around and compare would throw. For NotJson the message has 29
  // characters and the marker 16, so the comparison starts at 13.
  if (want.size() >= kJsonLibraryWords.size() && want.compare(want.size() - kJsonLibraryWords.size(), std::string::npos, kJsonLibraryWords) == 0) {
    // Cuts the error to the expected length. An error shorter than that comes back whole and fails
    // the comparison, without an exception.
    EXPECT_EQ(r.error.substr(0, want.size()), want);
    // The prefix check alone would also pass if the library's words were left out, so the error
    // must be longer than the prefix.
    EXPECT_GT(r.error.size(), want.size()) << "the library's description follows";
  } else {
    // Compared whole, so changing the wording or adding a key, field or action to a list the
    // reader prints means changing the entries that quote it.
    EXPECT_EQ(r.error, want);
  }
}

// Takes each test's suffix from the entry's name instead of its index, so adding an entry in the
// middle doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(Reader, BadScenario, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures that come before any JSON is read: the message holds the path and a reason, with no
// place inside the file.
TEST(ScenarioReader, MissingFileAndDirectoryAreNamed) {
  // The words after the last colon are the system's text for a file that doesn't exist, so this
  // line depends on the platform's wording.
  EXPECT_EQ(ReadScenarioFile("/nonexistent/x.json").error, "/nonexistent/x.json: cannot open the file: No such file or directory");
  // Uses a directory that Unix systems have. It must be told apart from a file that can't be
  // opened, with a message of its own.
  EXPECT_EQ(ReadScenarioFile("/tmp").error, "/tmp: is a directory, not a scenario file");
}

// Three layers build the record: "size" sets its length, "bytes" fills it from the start, and
// "fields" are written over that at their fixed offsets.
TEST(ScenarioReader, SetupFieldsLandOverTheGivenBytesAtTheGivenSize) {
  ScenarioRead r = ParseScenario(R"({"setup": {"bytes": "AA BB", "size": 5000,
      "fields": {"Vr0ControlValue": "0x1234", "Clock1Frequency": 10100}}})", "t.json");
  // The optional is dereferenced next, so a failed parse has to end the test here, showing the
  // reader's message.
  ASSERT_TRUE(r.scenario) << r.error;
  const std::vector<uint8_t>& b = *r.scenario->setupVariable;
  // Must hold before the indexing below, which goes up to offset 0x1329 (4905), inside a record of
  // 5000 bytes.
  ASSERT_EQ(b.size(), 5000u);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[1], 0xBB);
  // The first byte after the two given ones: the rest of the record is filled with zeros up to its
  // size.
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[0x12E9], 0x34);  // odd offset, little-endian
  EXPECT_EQ(b[0x12EA], 0x12);
  // 10100 is 0x2774, so 0x74 lies at 0x1328 and 0x27 at 0x1329. A decimal number in the file is
  // stored in the same little-endian form as the hex string above.
  EXPECT_EQ(b[0x1328], 10100 & 0xFF);
  EXPECT_EQ(b[0x1329], 10100 >> 8);
}

// "absent" takes something away from the standard board, which is what a scenario starts from when
// it doesn't mention a part.
TEST(ScenarioReader, AbsentSetupAndAbsentDeviceLeaveThemOut) {
  ScenarioRead r = ParseScenario(R"({"setup": "absent", "devices": {"0xC6": "absent"}})", "t.json");
  ASSERT_TRUE(r.scenario) << r.error;
  // An absent variable is an empty optional, which differs from a variable that is there with zero
  // bytes in it.
  EXPECT_FALSE(r.scenario->setupVariable.has_value());
  // The regulator at 0xC0 isn't named in the text and is still there: naming one device leaves the
  // others of the standard board in place.
  EXPECT_EQ(r.scenario->devices.count(0xC0), 1u);
  EXPECT_EQ(r.scenario->devices.count(0xC6), 0u);
}

// Checks the bytes of five HOBs: one raw, three clock-state HOBs (default size, cut short, exact
// length) and one built from a type and data.
TEST(ScenarioReader, ClockStateHobIsLaidOutByField) {
  ScenarioRead r = ParseScenario(R"({"hobs": [{"raw": "01 02"},
      {"clockState": {"ClockStateId": "0x2D", "ResetExempt": "0x11", "Clock1Reduced": 9900}},
      {"clockState": {"dataSize": 8}, "length": 16},
      {"clockState": {}, "length": "0x1A6"}, {"type": 3, "data": "01 02 03 04", "length": 20}]})", "t.json");
  ASSERT_TRUE(r.scenario) << r.error;
  const auto& hobs = r.scenario->hobs;
  // The checks below index up to the fifth HOB, so the count has to be right before they run. The
  // HOBs keep the order of the file.
  ASSERT_EQ(hobs.size(), 5u);
  // Raw bytes go into the list untouched: no header is added and the size is not rounded up to 8.
  EXPECT_EQ(hobs[0], (std::vector<uint8_t>{0x01, 0x02}));
  const std::vector<uint8_t>& h = hobs[1];
  // With no "length" given the HOB is padded: 0x18 + 0x18E is 0x1A6, and the next multiple of 8 is
  // 0x1A8.
  ASSERT_EQ(h.size(), 0x1A8u);  // 0x18 + 0x18E, rounded up to 8
  // The low byte of HobType; 4 is the GUID extension type of the PI specification.
  EXPECT_EQ(h[0], 0x04);
  // The shift binds tighter than the OR, so this reads a little-endian word: 0xA8 | 0x01 << 8 is
  // 0x1A8. HobLength counts the header and the padding as well as the data.
  EXPECT_EQ(h[2] | h[3] << 8, 0x1A8);
  EXPECT_EQ(h[8], 0xC6);  // the name, Data1 little-endian
  // The data starts at 0x18, after 8 bytes of generic header and 16 bytes of GUID, and
  // ClockStateId is its first byte.
  EXPECT_EQ(h[0x18], 0x2D);
  // ResetExempt is at data offset 7: 0x18 + 7 is 0x1F.
  EXPECT_EQ(h[0x1F], 0x11);
  // 9900 is 0x26AC, so the bytes are 0xAC and 0x26. They are the last two of the 0x18E data bytes,
  // at data offset 0x18C, and the padding follows them.
  EXPECT_EQ(h[0x1A4] | h[0x1A5] << 8, 9900);
  // "length" lays the HOB out as a producer would: HobLength and the bytes it takes in the list,
  // cut short (here into the name) or padded, also when it is not a multiple of 8.
  EXPECT_EQ(hobs[2].size(), 16u);
  // An explicit length wins over "dataSize": 8 data bytes would need 0x20 bytes in all, but the
  // HOB stops at 16, which is the header and half of the GUID.
  EXPECT_EQ(hobs[2][2] | hobs[2][3] << 8, 16);
  // 0x1A6 is the full clock-state HOB without padding. The size stays as given, so the rounding to
  // 8 applies when no length is stated.
  EXPECT_EQ(hobs[3].size(), 0x1A6u);
  EXPECT_EQ(hobs[3][2] | hobs[3][3] << 8, 0x1A6);
  // The type and length as two little-endian words, four reserved zero bytes, the four data bytes,
  // then eight zeros that fill the HOB up to the stated 20.
  EXPECT_EQ(hobs[4], (std::vector<uint8_t>{3, 0, 20, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Commands by the register name of the device the fault is for, operations by name; numbers as before.
TEST(ScenarioReader, FaultCommandsAndOperationsByName) {
  // A name is looked up among the registers of the device at the fault's address. 0x50 has names
  // because this text puts a clock generator there. At 0xC6 the names still resolve although the
  // device is absent, and MFR_VOUT_SELECT resolves with no address given.
  ScenarioRead r = ParseScenario(R"({"devices": {"0x50": {"kind": "clock-generator"}, "0xC6": "absent"}, "smbusFaults": [
      {"address": "0xD2", "command": "CLOCK_GEN_ID", "operation": "ReadWord"},
      {"address": "0x50", "command": "CLOCK2_DIVIDER3", "operation": "WriteByte"},
      {"command": "MFR_VOUT_SELECT"},
      {"address": "0xC6", "command": "VOUT_MAX", "operation": "0x03"},
      {"command": "0xF3", "operation": "ReadBlock"},
      {"command": 33}]})", "t.json");
  ASSERT_TRUE(r.scenario) << r.error;
  const auto& f = r.scenario->smbusFaults;
  // The loop below runs over the faults that were read and indexes the expected array with the
  // same counter, so a seventh fault would read past its end.
  ASSERT_EQ(f.size(), 6u);
  // Command and operation of each fault, in file order. CLOCK2_DIVIDER3 becomes 0xF3, the plain
  // number 33 becomes 0x21, and the name ReadBlock becomes 0x84. A fault that gives no operation
  // keeps an empty optional, not a zero.
  const std::pair<uint8_t, std::optional<uint8_t>> expected[] = {
      {0x00, 0x83}, {0xF3, 0x02}, {0xF0, std::nullopt}, {0x24, 0x03}, {0xF3, 0x84}, {0x21, std::nullopt}};
  for (size_t i = 0; i < f.size(); i++) {
    // The index is added to the output because the values alone don't tell which fault of the list
    // is wrong.
    EXPECT_EQ(f[i].command, expected[i].first) << i;
    EXPECT_EQ(f[i].operation, expected[i].second) << i;
  }
}

// A file without "actions" gets a sequence built by the reader, in which "modules" chooses what is
// dispatched. With one module named, one dispatch step appears.
TEST(ScenarioReader, WithoutActionsTheStandardBootRuns) {
  ScenarioRead r = ParseScenario(R"({"modules": ["ClockGenPei"]})", "t.json");
  ASSERT_TRUE(r.scenario) << r.error;
  using K = ScenarioAction::Kind;
  // The kinds are gathered into a list so that one comparison checks the number of steps and their
  // order together.
  std::vector<K> kinds;
  for (const auto& a : r.scenario->actions) kinds.push_back(a.kind);
  // The order matters: the variable PPI is there before the module is dispatched, the SMBus host
  // arrives after it, and the end of PEI is signalled last. The module therefore starts on a board
  // where the sequence has not installed the SMBus host yet.
  EXPECT_EQ(kinds, (std::vector<K>{K::InstallVariablePpi, K::DispatchModule, K::InstallSmbusHost, K::SignalEndOfPei}));
  // Index 1 is the dispatch step, which the comparison above has just checked; its argument comes
  // from the "modules" list.
  EXPECT_EQ(r.scenario->actions[1].module, "ClockGenPei");
}

}  // namespace
}  // namespace sim::test
