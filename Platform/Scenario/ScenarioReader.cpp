/*
 * Turns scenario text into a Scenario, or into one message saying where and why it was refused.
 * The text is parsed to JSON, laid over its chain of bases by WithBases, then read by
 * ReadDocument, which hands the sections to the Read functions. Those report bad values by
 * throwing ScenarioError, and the ReadText that takes an Origin turns this into the message.
 * Section order matters: devices come before SMBus faults and expectations, which look up
 * addresses and register names in them, and records come before the actions that name them.
 */
#include "ScenarioReader.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "FileIo/InputKinds.h"
#include "JsonText.h"

#include "BootModes.h"
#include "Bus/SmbusHost.h"
#include "DeviceModels.h"
#include "Hex.h"
#include "JsonCursor.h"
#include "KnownGuids.h"
#include "PeiModules.h"
#include "Pei/ClockStateHob.h"
#include "Pei/SetupRecord.h"
#include "ScenarioBase.h"
#include "Status.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kMaxRecordBytes = 0x10000;  // a stored variable of any size up to 64 KiB
constexpr size_t kMaxHobs = 64;
// 0xFFF8 is also the largest multiple of 8 that fits: rounding a longer HOB up would give 0x10000,
// which 16 bits store as 0.
constexpr size_t kMaxHobBytes = 0xFFF8;      // HobLength is 16 bits
// Applies to "smbusFaults" and "serviceFaults" separately.
constexpr size_t kMaxFaults = 64;
// Applies to the scenario's own list and again to the list inside an OnInstall action.
constexpr size_t kMaxActions = 256;
constexpr size_t kMaxRecords = 16;
constexpr uint64_t kMaxBootsAfterReset = 32;  // a clock ramp moves at most 200 codes a boot
// Applies to the "registers" and "calls" lists of "expect", separately.
constexpr size_t kMaxExpectations = 256;

const char* const kServices[] = {"InstallPpi", "LocatePpi", "NotifyPpi", "GetBootMode", "SetBootMode", "GetHobList", "GetVariable"};

// The registers a scenario may preset, and whether the board models them.
constexpr uint16_t kClockChangeControlPort = 0x1854;
constexpr uint32_t kPlatformResetRegister = 0xFE001048;

// Joins names for a message, as in "a", "b" with the quotes included. The count is passed because
// an array argument decays to a pointer.
std::string Quoted(const char* const* names, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) out += (i ? ", \"" : "\"") + std::string(names[i]) + "\"";
  return out;
}

// The shipped modules, in their table's order: a scenario may dispatch any of them.
bool IsModule(const std::string& name) { return pei::FindModule(name.c_str()) != nullptr; }
std::string ModuleNames() {
  std::string out;
  for (const pei::ModuleInfo& m : pei::kModules) out += (out.empty() ? "\"" : ", \"") + std::string(m.name) + "\"";
  return out;
}

// A boot mode may be a JSON number, a name or a number in a string. Names are tried first; a
// string that is no name but starts with a digit goes on to U32, so "0x10" is read as a number and
// "12abc" gets the message about numbers, not the list of names.
uint32_t ReadBootMode(const JsonCursor& c) {
  if (c.IsString()) {
    const std::string s = c.String();
    if (std::optional<uint32_t> mode = BootModeByName(s)) return *mode;
    if (s.empty() || !(s[0] >= '0' && s[0] <= '9'))
      c.Fail("expected a boot mode number or one of: " + BootModeNames() + "; found " + c.Describe());
  }
  return c.U32();
}

// Takes strings alone: a status written as a bare JSON number is refused by String().
Status ReadStatus(const JsonCursor& c) {
  const std::string s = c.String();
  std::optional<Status> st = StatusFromName(s);
  if (!st) c.Fail("expected a status name such as \"EFI_DEVICE_ERROR\" or a hex value such as \"0x80000007\", found " + c.Describe());
  return *st;
}

// Returns 0 for "every" and the 1-based occurrence otherwise. As 0 already has that meaning, a
// written 0 is refused instead of silently matching all calls.
unsigned ReadOccurrence(const JsonCursor& c) {
  if (c.IsString() && c.String() == "every") return 0;
  const uint64_t v = c.Uint(0xFFFF);
  if (v == 0) c.Fail("expected \"every\" or an occurrence from 1 (the first matching call) to 0xFFFF, found 0");
  return unsigned(v);
}

// A SETUP_DATA image: "bytes" over zeros, a "size", then "fields" by name.
std::vector<uint8_t> ReadRecord(const JsonCursor& c, bool fixedSize) {
  // `fixedSize` is true for a caller's record, which has the size kSetupDataSize, and false for
  // the stored "Setup" variable, whose size may vary. "attributes" is allowed here so that the key
  // check passes, but ReadDocument is what reads it.
  if (fixedSize) c.ExpectObject({"bytes", "fields"});
  else c.ExpectObject({"size", "bytes", "fields", "attributes"});
  std::vector<uint8_t> bytes;
  if (c.Has("bytes")) bytes = c["bytes"].Bytes(fixedSize ? kSetupDataSize : kMaxRecordBytes);
  // For the variable, an explicit "size" wins, then the number of bytes given, then
  // kSetupDataSize. So four bytes alone make a 4-byte variable, and the same four bytes with a
  // "size" of 16 make a 16-byte one.
  size_t size = kSetupDataSize;
  if (!fixedSize && c.Has("size")) size = size_t(c["size"].Uint(kMaxRecordBytes));
  else if (!fixedSize && c.Has("bytes")) size = bytes.size();
  if (bytes.size() > size) c["bytes"].Fail("expected at most the record's size of " + std::to_string(size) + " bytes, found " + std::to_string(bytes.size()));
  SetupRecord record(bytes);
  // Resized before the fields are set, so that a named field can lie past the given bytes, and so
  // that a field overrides the bytes at its place.
  record.Resize(size);
  if (c.Has("fields")) {
    for (const auto& [name, v] : c["fields"].Members()) {
      const SetupField* f = FindSetupField(name);
      if (!f) {
        std::string names;
        for (const auto& s : SetupFields()) names += (names.empty() ? "" : ", ") + std::string(s.name);
        throw ScenarioError(v.path(), "unknown SETUP_DATA field \"" + name + "\" (expected one of: " + names + ")");
      }
      const uint32_t value = uint32_t(v.Uint(f->width == 1 ? 0xFF : 0xFFFF));
      // The whole field must fit, not just its start: a 2-byte field at offset 0x10 needs a record
      // of at least 0x12 bytes and is refused in one of 0x11.
      if (f->offset + f->width > size) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "field %s at offset 0x%X lies beyond the record's %zu bytes", f->name, f->offset, size);
        v.Fail(buf);
      }
      record.Set(name, value);
    }
  }
  return record.Bytes();
}

// Stores a 16-bit value low byte first: 0x0128 at offset 2 gives b[2] = 0x28 and b[3] = 0x01. The
// caller makes sure that `at + 1` is inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A HOB as a producer lays it: with "length", HobLength holds that value and the HOB takes that
// many bytes in the list (its contents cut short or padded with zeros; at least the 8-byte
// header), so a length that is not a multiple of 8 puts the next HOB where such a producer would.
std::vector<uint8_t> LaidOut(std::vector<uint8_t> hob, std::optional<uint16_t> length) {
  if (!length) return hob;
  // The size in the list and the HobLength field can differ for small values: a length of 4 writes
  // 4 into the header but leaves 8 bytes, since the header itself has to exist. A length of 0x1D
  // gives exactly 29 bytes.
  hob.resize(std::max<size_t>(*length, 8), 0);
  Put16(hob, 2, *length);
  return hob;
}

// A GUID-extension HOB: header, name, data; HobLength the natural length (data rounded up to 8)
// unless "length" lays it out otherwise.
std::vector<uint8_t> GuidHob(const GuidBytes& name, const std::vector<uint8_t>& data, std::optional<uint16_t> length) {
  // 0x18 is the 8-byte header plus the 16-byte GUID. Five bytes of data make 29, which rounds up
  // to 32, and the 3 bytes after the data stay zero.
  std::vector<uint8_t> hob((0x18 + data.size() + 7) & ~size_t(7), 0);
  Put16(hob, 0, 0x0004);
  Put16(hob, 2, uint16_t(hob.size()));
  std::copy(name.begin(), name.end(), hob.begin() + 8);
  std::copy(data.begin(), data.end(), hob.begin() + 0x18);
  return LaidOut(hob, length);
}

// Builds the bytes of one HOB from one of four forms: the clock state by field, a GUID with data,
// a bare type with data, or raw bytes. The first three get their header here; a raw HOB must bring
// its own.
std::vector<uint8_t> ReadHob(const JsonCursor& c) {
  c.ExpectObject({"clockState", "guid", "type", "data", "length", "raw"});
  // Counting the forms catches both none and several, so the branches below can test them one
  // after another without one hiding another.
  int forms = int(c.Has("clockState")) + int(c.Has("guid")) + int(c.Has("type")) + int(c.Has("raw"));
  if (forms != 1) c.Fail("expected exactly one of \"clockState\", \"guid\", \"type\" or \"raw\" in a HOB");
  std::optional<uint16_t> length;
  if (c.Has("length")) length = uint16_t(c["length"].Uint(0xFFFF));
  if (c.Has("raw")) {
    if (c.Has("data") || c.Has("length")) c.Fail("a \"raw\" HOB is its bytes alone: give neither \"data\" nor \"length\"");
    // Returned as given: neither padded nor checked against the length its own header claims.
    return c["raw"].Bytes(kMaxHobBytes);
  }
  if (c.Has("clockState")) {
    if (c.Has("data")) c["data"].Fail("a clock-state HOB takes its contents from \"clockState\", not \"data\"");
    const JsonCursor cs = c["clockState"];
    cs.ExpectObject({"dataSize", "ClockStateId", "ResetExempt", "Clock1Current", "Clock2Current", "Clock1Reduced"});
    size_t dataSize = kClockStateDataSize;
    // Room for the 0x18 bytes of header and GUID is taken off the limit, so the HOB that GuidHob
    // builds stays within kMaxHobBytes and its length within 16 bits.
    if (cs.Has("dataSize")) dataSize = size_t(cs["dataSize"].Uint(kMaxHobBytes - 0x18));
    // Each field with its data offset; a field the data part cannot hold is refused.
    ClockStateFields fields;
    // Reads one optional field into its member; a field not given leaves the member's initial
    // value. The width sets the largest value accepted, so the assignment loses no bits. The unary
    // plus promotes the member to a plain integer type, which lets one lambda serve members of
    // different widths. For example, Clock1Reduced ends at 0x18C + 2 = 0x18E, so a "dataSize" of
    // 0x18D refuses it.
    auto field = [&](const char* name, size_t offset, size_t width, auto& member) {
      if (!cs.Has(name)) return;
      const JsonCursor v = cs[name];
      member = decltype(+member)(v.Uint(width == 1 ? 0xFF : 0xFFFF));
      if (offset + width > dataSize) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "field %s at HOB offset 0x%zX lies beyond the %zu data bytes of this HOB", name, offset + 0x18, dataSize);
        v.Fail(buf);
      }
    };
    field("ClockStateId", 0x000, 1, fields.clockStateId);
    field("ResetExempt", 0x007, 1, fields.resetExempt);
    field("Clock1Current", 0x188, 2, fields.clock1Current);
    field("Clock2Current", 0x18A, 2, fields.clock2Current);
    field("Clock1Reduced", 0x18C, 2, fields.clock1Reduced);
    const std::vector<uint8_t> data = ClockStateHobData(fields, dataSize);
    return GuidHob(guid::kClockStateHob, data, length);
  }
  std::vector<uint8_t> data;
  if (c.Has("data")) data = c["data"].Bytes(kMaxHobBytes - 0x18);
  if (c.Has("guid")) {
    const JsonCursor g = c["guid"];
    std::optional<GuidBytes> guid = GuidFromNameOrText(g.String());
    if (!guid) g.Fail("expected a GUID such as \"E4BCA5C6-47E4-489A-97FA-2B03EFC99D98\" or one of: " + KnownGuidNames() + "; found " + g.Describe());
    return GuidHob(*guid, data, length);
  }
  // The form check above leaves "type" as the one key that can be present here. 0xFFFF is kept out
  // because it would end the list early and hide the HOBs after it.
  const uint16_t type = c["type"].U16();
  if (type == 0xFFFF) c["type"].Fail("expected a HOB type other than 0xFFFF (the end of the list is set with \"hobListEnd\")");
  // As in GuidHob, but with the 8-byte header alone before the data: 5 data bytes make 13, rounded
  // up to 16.
  std::vector<uint8_t> hob((8 + data.size() + 7) & ~size_t(7), 0);
  Put16(hob, 0, type);
  Put16(hob, 2, uint16_t(hob.size()));
  std::copy(data.begin(), data.end(), hob.begin() + 8);
  return LaidOut(hob, length);
}

// Builds the board's devices: what the scenario gives, then the standard devices it does not
// mention. `devices` is null when the scenario has no such section, which yields the standard
// board. `formats` receives just the data formats that the scenario declares.
std::map<uint8_t, DeviceFactory> ReadDevices(const JsonCursor* devices, std::map<uint8_t, std::vector<RegisterFormat>>& formats) {
  std::map<uint8_t, DeviceFactory> out;
  std::map<uint8_t, const StandardDevice*> standard;
  for (const auto& d : StandardDevices()) standard[d.address] = &d;
  std::map<uint8_t, bool> given;
  if (devices) {
    for (const auto& [key, c] : devices->Members()) {
      const uint8_t address = uint8_t(JsonCursor::KeyNumber(key, 0xFF, devices->path()));
      // "0xC0" and "192" are different JSON keys but one address, so duplicates have to be found
      // by value.
      if (given.count(address)) c.Fail("this SMBus address is given twice");
      // Noted before the "absent" test, so that an address declared empty also counts as given and
      // the last loop does not put the standard device back.
      given[address] = true;
      if (c.IsString()) {
        if (c.String() != "absent") c.Fail("expected a device (an object) or \"absent\", found " + c.Describe());
        continue;
      }
      if (!c.IsObject()) c.Fail("expected a device (an object) or \"absent\", found " + c.Describe());
      auto it = standard.find(address);
      std::string kind;
      if (c.Has("kind")) kind = c["kind"].String();
      else if (it != standard.end()) kind = it->second->kind;
      else c.Fail("expected \"kind\" for a device at an address the standard board leaves empty");
      // The standard defaults apply only while the kind stays the standard one. A device of
      // another kind at the same address starts from no defaults, since those belong to the kind
      // it replaces.
      const Json defaults = it != standard.end() && kind == it->second->kind ? it->second->defaults : Json::object();
      out[address] = ParseDevice(kind, c, defaults);
      if (c.Has("dataFormats")) formats[address] = ReadDataFormats(kind, c["dataFormats"]);
    }
  }
  for (const auto& d : StandardDevices()) {
    if (given.count(d.address)) continue;
    const Json empty = Json::object();
    out[d.address] = ParseDevice(d.kind, JsonCursor(empty, "/devices"), d.defaults);
  }
  return out;
}

// A command by number, or by the register's name on the device the fault is for (on any device
// of the board when the fault names no address, if the name means one code on all of them).
uint8_t ReadCommand(const JsonCursor& c, std::optional<uint8_t> address, const std::map<uint8_t, DeviceFactory>& devices) {
  if (!c.IsString()) return c.U8();
  const std::string name = c.String();
  uint64_t number = 0;
  // A numeric string is taken as the code itself, so "0x21" skips the search by name, and U8
  // checks its range.
  if (JsonCursor::ParseNumber(name, &number)) return c.U8();
  std::vector<std::pair<std::string, std::shared_ptr<SmbusDevice>>> models;  // "0xC0" -> model
  if (address) {
    auto it = devices.find(*address);
    // The factory makes a throwaway model, used here just for its register names. If the scenario
    // left a standard address empty, the loop below uses a model of the standard kind, so a fault
    // at that address can still name a register.
    std::shared_ptr<SmbusDevice> model = it != devices.end() ? it->second() : nullptr;
    for (const auto& d : StandardDevices())
      if (!model && d.address == *address) model = MakeDeviceModel(d.kind);
    if (!model) c.Fail("expected a command number: the board has no device at " + Hex(*address, 2) + " whose register names it could be");
    models.push_back({Hex(*address, 2), model});
  } else {
    for (const auto& [a, make] : devices) models.push_back({Hex(a, 2), make()});
  }
  // Keyed by code, so that devices agreeing on the name share one entry. If 0xC0 and 0xC2 both
  // have it at 0x21, the map holds one code and the name is clear. If another device has it at
  // 0x30, there are two codes and the name is refused as ambiguous.
  std::map<uint8_t, std::string> codes;  // code -> the devices that have the name there
  for (const auto& [where, model] : models)
    for (unsigned code = 0; code < 0x100; code++)
      if (model->CommandName(uint8_t(code)) == name) codes[uint8_t(code)] += (codes[uint8_t(code)].empty() ? "" : ", ") + where;
  if (codes.size() == 1) return codes.begin()->first;
  if (codes.empty()) {
    // The name was found nowhere: list the register names of the devices searched, grouped by
    // device.
    std::string names;
    for (const auto& [where, model] : models) {
      std::string list;
      for (unsigned code = 0; code < 0x100; code++)
        if (std::string n = model->CommandName(uint8_t(code)); !n.empty()) list += (list.empty() ? "" : ", ") + n;
      names += (names.empty() ? "" : "; ") + model->Kind() + " at " + where + ": " + list;
    }
    c.Fail("expected a command number or a register name (" + names + "), found " + c.Describe());
  }
  std::string meanings;
  for (const auto& [code, where] : codes) meanings += (meanings.empty() ? "" : ", ") + Hex(code, 2) + " on " + where;
  c.Fail("\"" + name + "\" is a different command on different devices (" + meanings + "): give the fault an \"address\"");
}

uint8_t ReadOperation(const JsonCursor& c) {
  if (c.IsString())
    for (const auto& o : smbus::kOperationNames)
      if (c.String() == o.name) return o.code;
  std::string names;
  for (const auto& o : smbus::kOperationNames) names += (names.empty() ? "" : ", ") + std::string(o.name) + " (" + Hex(o.code, 2) + ")";
  uint64_t number = 0;
  // A string that is neither a name nor a number gets the list of operations; without this test,
  // U8 would complain about a malformed number instead.
  if (c.IsString() && !JsonCursor::ParseNumber(c.String(), &number)) c.Fail("expected an SMBus operation: " + names + "; found " + c.Describe());
  const uint8_t op = c.U8();
  // Any code the bus treats as a read or a write passes, whether or not the name table lists it.
  if (!smbus::IsRead(op) && !smbus::IsWrite(op)) c.Fail("expected an SMBus operation: " + names + "; found " + c.Describe());
  return op;
}

SmbusFault ReadSmbusFault(const JsonCursor& c, const std::map<uint8_t, DeviceFactory>& devices) {
  c.ExpectObject({"address", "command", "operation", "occurrence", "status", "dataLeft", "reachesDevice"});
  SmbusFault f;
  // Without an "occurrence", the fault applies to every matching call, 0 being the value
  // ReadOccurrence gives for "every".
  f.occurrence = 0;
  if (c.Has("address")) f.address = c["address"].U8();
  // The address must have been read by now, because ReadCommand uses it to choose the device whose
  // register names count.
  if (c.Has("command")) f.command = ReadCommand(c["command"], f.address, devices);
  if (c.Has("operation")) f.operation = ReadOperation(c["operation"]);
  if (c.Has("occurrence")) f.occurrence = ReadOccurrence(c["occurrence"]);
  if (c.Has("status")) f.status = ReadStatus(c["status"]);
  if (c.Has("dataLeft")) f.dataLeft = c["dataLeft"].Bytes(255);
  if (c.Has("reachesDevice")) f.reachesDevice = c["reachesDevice"].Bool();
  return f;
}

ServiceFault ReadServiceFault(const JsonCursor& c) {
  c.ExpectObject({"service", "guid", "occurrence", "status"});
  ServiceFault f;
  // The one required key: operator[] fails when it is missing, while the others are tested with
  // Has first.
  f.service = c["service"].String();
  bool known = false;
  for (const char* s : kServices) known = known || f.service == s;
  if (!known) c["service"].Fail("expected a service: " + Quoted(kServices, std::size(kServices)) + "; found " + c["service"].Describe());
  if (c.Has("guid")) {
    const JsonCursor g = c["guid"];
    f.guid = GuidFromNameOrText(g.String());
    if (!f.guid) g.Fail("expected a GUID or one of: " + KnownGuidNames() + "; found " + g.Describe());
  }
  f.occurrence = c.Has("occurrence") ? ReadOccurrence(c["occurrence"]) : 0;
  if (c.Has("status")) {
    f.status = ReadStatus(c["status"]);
    // A failed service reports an error; one that reports success must also have done its work
    // (found the PPI, filled the buffer), which a fault cannot stand in for.
    if (!IsError(f.status))
      c["status"].Fail("expected an error status such as \"EFI_NOT_FOUND\" (a service fault makes the service fail), found " +
                       StatusName(f.status));
  }
  return f;
}

// Reads one action, written as a bare name or as an object with "action" and its arguments.
// `records` must already be complete, as the clock actions are checked against it. The function
// calls itself for the actions inside an OnInstall.
ScenarioAction ReadAction(const JsonCursor& c, const std::vector<CallerRecord>& records) {
  using K = ScenarioAction::Kind;
  struct Named {
    const char* name;
    K kind;
  };
  static const Named kActions[] = {
      {"InstallVariablePpi", K::InstallVariablePpi},   {"InstallSmbusHost", K::InstallSmbusHost},
      {"InstallSmbus2", K::InstallSmbus2},
      {"DispatchModule", K::DispatchModule},           {"SetRailVoltage", K::SetRailVoltage},
      {"ProgramClockFrequencies", K::ProgramClockFrequencies}, {"ProgramSpreadSpectrum", K::ProgramSpreadSpectrum},
      {"SignalEndOfPei", K::SignalEndOfPei},           {"OnInstall", K::OnInstall},
      {"DispatchConsumer", K::DispatchConsumer},
  };
  // Anything but a string must be an object with "action"; a number or an array fails inside
  // operator[].
  const JsonCursor name = c.IsString() ? c : c["action"];
  const std::string n = name.String();
  ScenarioAction a;
  bool found = false;
  for (const auto& k : kActions)
    if (n == k.name) {
      a.kind = k.kind;
      found = true;
    }
  if (!found) {
    std::string names;
    for (const auto& k : kActions) names += (names.empty() ? "\"" : ", \"") + std::string(k.name) + "\"";
    name.Fail("expected an action: " + names + "; found " + name.Describe());
  }
  // A new action kind with arguments must be added here as well as to the switch, or its bare name
  // would be accepted with its arguments left at their defaults.
  const bool takesArguments = a.kind == K::DispatchModule || a.kind == K::DispatchConsumer || a.kind == K::SetRailVoltage ||
                              a.kind == K::ProgramClockFrequencies || a.kind == K::ProgramSpreadSpectrum ||
                              a.kind == K::OnInstall;
  if (c.IsString()) {
    if (takesArguments) c.Fail("the action \"" + n + "\" takes arguments: write it as an object {\"action\": \"" + n + "\", ...}");
    return a;
  }
  switch (a.kind) {
    case K::DispatchModule: {
      c.ExpectObject({"action", "module"});
      const JsonCursor m = c["module"];
      a.module = m.String();
      if (!IsModule(a.module)) m.Fail("expected a module: " + ModuleNames() + "; found " + m.Describe());
      break;
    }
    case K::DispatchConsumer: {
      // Any image the build made may be dispatched; one that is missing is an error of the run.
      c.ExpectObject({"action", "module"});
      const JsonCursor m = c["module"];
      a.module = m.String();
      // One to 64 characters, letters, digits and underscores, which keeps dots and path
      // separators out of the image's name.
      bool plain = !a.module.empty() && a.module.size() <= 64;
      for (char ch : a.module) plain = plain && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
      if (!plain) m.Fail("expected the name of a platform module's image (letters, digits and _), found " + m.Describe());
      // Shipped modules are refused here, so a module has one way to be dispatched, under the
      // action meant for it.
      if (IsModule(a.module)) m.Fail("\"" + a.module + "\" is a module of this project: dispatch it with \"DispatchModule\"");
      break;
    }
    case K::SetRailVoltage:
      c.ExpectObject({"action", "slaveAddress", "page", "voutCommand", "offsetMode", "offset"});
      // The one required argument; the others are 0 when left out.
      a.slaveAddress = c["slaveAddress"].U8();
      a.page = c.Has("page") ? c["page"].U16() : 0;
      a.voutCommand = c.Has("voutCommand") ? c["voutCommand"].U16() : 0;
      a.offsetMode = c.Has("offsetMode") ? c["offsetMode"].U8() : 0;
      a.offset = c.Has("offset") ? c["offset"].U16() : 0;
      break;
    case K::ProgramClockFrequencies:
    case K::ProgramSpreadSpectrum: {
      c.ExpectObject({"action", "record"});
      const JsonCursor r = c["record"];
      a.record = r.String();
      bool known = false;
      // A misspelled record is caught while reading, not in the middle of a run.
      for (const auto& rec : records) known = known || rec.name == a.record;
      if (!known) r.Fail("expected the name of a record given under \"records\", found " + r.Describe());
      break;
    }
    case K::OnInstall: {
      c.ExpectObject({"action", "ppi", "actions"});
      const JsonCursor g = c["ppi"];
      std::optional<GuidBytes> guid = GuidFromNameOrText(g.String());
      if (!guid) g.Fail("expected a PPI GUID or one of: " + KnownGuidNames() + "; found " + g.Describe());
      a.ppi = *guid;
      // What a consumer's notification does: call the services, or wait for another PPI.
      for (const JsonCursor& n : c["actions"].Elements(kMaxActions)) {
        // The nested action is read in full first and its kind is tested after, so a malformed one
        // reports its own error. Nested OnInstall actions recurse, to a depth bounded by the
        // nesting limit that ParseJson puts on the text.
        ScenarioAction nested = ReadAction(n, records);
        if (nested.kind != K::SetRailVoltage && nested.kind != K::ProgramClockFrequencies &&
            nested.kind != K::ProgramSpreadSpectrum && nested.kind != K::OnInstall)
          (n.IsString() ? n : n["action"]).Fail("expected an action a consumer's notification takes: \"SetRailVoltage\", "
                                                "\"ProgramClockFrequencies\", \"ProgramSpreadSpectrum\" or \"OnInstall\"; found " +
                                                (n.IsString() ? n : n["action"]).Describe());
        a.actions.push_back(std::move(nested));
      }
      break;
    }
    default:
      // Actions without arguments may also be written as objects, but then with no other key.
      c.ExpectObject({"action"});
      break;
  }
  return a;
}

std::string ReadEnd(const JsonCursor& e) {
  const std::string end = e.String();
  if (end != "completed" && end != "halt" && end != "reset" && end != "error")
    e.Fail("expected \"completed\", \"halt\", \"reset\" or \"error\", found " + e.Describe());
  return end;
}

// What a value is expected to be: "equals", "min", "max" (at least one), and a "mask" that keeps
// only some of its bits before they are compared.
void ReadValueExpectation(const JsonCursor& c, RunCheck& check) {
  bool any = false;
  if (c.Has("mask")) check.Number("mask", c["mask"].Uint(UINT64_MAX));
  for (const char* key : {"equals", "min", "max"})
    if (c.Has(key)) {
      check.Number(key, c[key].Uint(UINT64_MAX));
      any = true;
    }
  // A mask alone is refused, since it gives nothing to compare with.
  if (!any) c.Fail("expected \"equals\", \"min\" or \"max\" (a value the run must leave, or its limits)");
  // A range such as 5 to 3 could not be met by a value; equal limits are allowed and ask for
  // exactly that value.
  if (c.Has("min") && c.Has("max") && c["min"].Uint(UINT64_MAX) > c["max"].Uint(UINT64_MAX))
    c["min"].Fail("expected a \"min\" no greater than the \"max\"");
}

// A value alone means "equals"; an object gives the expectation's keys.
void ReadValueOrExpectation(const JsonCursor& c, RunCheck& check) {
  if (!c.IsObject()) {
    check.Number("equals", c.Uint(UINT64_MAX));
    return;
  }
  c.ExpectObject({"equals", "min", "max", "mask"});
  ReadValueExpectation(c, check);
}

// A device of the board by address or by its name on the standard board ("Vr0").
uint8_t ReadDeviceAddress(const JsonCursor& c, const std::map<uint8_t, DeviceFactory>& devices) {
  uint8_t address = 0;
  uint64_t number = 0;
  // A string that does not parse as a number is looked up as a device name; numbers and numeric
  // strings go to U8.
  if (c.IsString() && !JsonCursor::ParseNumber(c.String(), &number)) {
    bool found = false;
    std::string names;
    for (const auto& d : StandardDevices()) {
      names += (names.empty() ? "\"" : ", \"") + std::string(d.name) + "\"";
      if (c.String() == d.name) {
        address = d.address;
        found = true;
      }
    }
    if (!found) c.Fail("expected a device address such as \"0xC0\" or a name (" + names + "), found " + c.Describe());
  } else {
    address = c.U8();
  }
  // Tested for names as well: "Vr0" is a known name even on a board that declares its address
  // absent. Callers rely on this check when they look the address up with at().
  if (!devices.count(address)) c.Fail("the board has no device at " + Hex(address, 2));
  return address;
}

// A register of a device that the run is expected to leave, or to keep within limits: by name or
// number, with the page for a register that has one per page; or an extended register.
RunCheck ReadRegisterExpectation(const JsonCursor& c, const std::map<uint8_t, DeviceFactory>& devices) {
  c.ExpectObject({"device", "page", "register", "ext", "equals", "min", "max", "mask"});
  const uint8_t address = ReadDeviceAddress(c["device"], devices);
  // A fresh model at power-on shows which registers exist and how its snapshot is laid out, so a
  // wrong name or page is refused before the run.
  const std::shared_ptr<SmbusDevice> model = devices.at(address)();
  DeviceState state;
  model->Snapshot(state);
  RunCheck check;
  check.Text("check", "register").Text("device", Hex(address, 2));
  // The two tests are equal when both keys are there or neither is, and both cases are refused.
  if (c.Has("register") == c.Has("ext")) c.Fail("expected one of \"register\" (its name or number) or \"ext\" (an extended register's address)");
  if (c.Has("ext")) {
    if (!state.hasExt) c["ext"].Fail("the " + model->Kind() + " at " + Hex(address, 2) + " has no extended registers");
    if (c.Has("page")) c["page"].Fail("an extended register has no page");
    check.Text("ext", Hex(c["ext"].U16(), 4));
    ReadValueExpectation(c, check);
    return check;
  }
  const JsonCursor r = c["register"];
  std::string name;
  uint64_t code = 0;
  const bool byNumber = !r.IsString() || JsonCursor::ParseNumber(r.String(), &code);
  if (byNumber) {
    code = r.U8();
    // A register covers the codes from d.code up to, but not including, d.code + d.count. One with
    // a count of 4 at 0x10 takes in 0x10 to 0x13, and none of these numbers is accepted for it, as
    // each would mean a single byte.
    for (const DeviceRegister& d : model->Registers())
      if (code >= d.code && code < d.code + d.count) {
        if (d.count > 1) r.Fail(Hex(code, 2) + " is one byte of " + d.name + ": give the register by its name");
        name = d.name;
      }
    if (name.empty()) r.Fail("the " + model->Kind() + " has no register " + Hex(code, 2));
  } else {
    name = r.String();
  }
  // Where the state holds it: among the registers of each page, or once for the device.
  const size_t pagedEnd = state.headCount + (state.hasPages ? state.perPage : 0);
  bool paged = false, found = false;
  std::string names;
  for (size_t i = 0; i < state.registers.size(); i++) {
    // Page 0 stands for the others, so a paged register appears once in the list of names.
    if (i >= pagedEnd && i < state.headCount + state.pageCount * state.perPage) continue;  // the other pages
    const std::string n = state.registers[i].name;
    names += (names.empty() ? "" : ", ") + n;
    if (n == name) {
      found = true;
      paged = i >= state.headCount && i < pagedEnd;
    }
  }
  if (!found && byNumber)
    r.Fail(Hex(code, 2) + " is " + name + ", which the state of the " + model->Kind() + " holds within a register of its own: give that register's name (one of: " + names + ")");
  if (!found) r.Fail("the " + model->Kind() + " has no register \"" + name + "\" (expected one of: " + names + ")");
  if (paged) {
    if (!c.Has("page")) c.Fail("expected the \"page\" of " + name + ", a register of each page (0 to " + std::to_string(state.pageCount - 1) + ")");
    // Pages count from 0, so a device with 3 pages accepts 0 to 2.
    const uint64_t page = c["page"].Uint(state.pageCount - 1);
    check.Number("page", page);
  } else if (c.Has("page")) {
    c["page"].Fail(name + " is one register of the device, not one of each page");
  }
  check.Text("register", name);
  ReadValueExpectation(c, check);
  return check;
}

// "expect": how the run ends, or an object of what it is meant to end with and leave.
void ReadExpect(const JsonCursor& e, Scenario& s) {
  // The short form, a string, says how the run ends and adds no checks.
  if (!e.IsObject()) {
    if (!e.IsString())
      e.Fail("expected how the run ends (\"completed\", \"halt\", \"reset\", \"error\") or an object of expectations, found " + e.Describe());
    s.expect = ReadEnd(e);
    return;
  }
  e.ExpectObject({"outcome", "boots", "registers", "cmos", "hob", "calls", "settingsLanded"});
  // An empty object would look like an expectation while testing nothing.
  if (e.Size() == 0)
    e.Fail("expected at least one of \"outcome\", \"boots\", \"registers\", \"cmos\", \"hob\", \"calls\" or \"settingsLanded\"");
  if (e.Has("outcome")) s.expect = ReadEnd(e["outcome"]);
  if (e.Has("registers"))
    for (const JsonCursor& r : e["registers"].Elements(kMaxExpectations)) s.checks.push_back(ReadRegisterExpectation(r, s.devices));
  if (e.Has("cmos"))
    for (const auto& [key, v] : e["cmos"].Members()) {
      RunCheck check;
      // The byte number is written in one form, so "0x10" and "16" name the same byte in the
      // check.
      check.Text("check", "cmos").Text("byte", Hex(JsonCursor::KeyNumber(key, 0xFF, e["cmos"].path()), 2));
      ReadValueOrExpectation(v, check);
      s.checks.push_back(std::move(check));
    }
  if (e.Has("hob"))
    for (const auto& [field, v] : e["hob"].Members()) {
      static const char* const kFields[] = {"ClockStateId", "ResetExempt", "Clock1Current", "Clock2Current", "Clock1Reduced"};
      bool known = false;
      for (const char* f : kFields) known = known || field == f;
      if (!known) throw ScenarioError(v.path(), "expected a field of the clock-state HOB: " + Quoted(kFields, std::size(kFields)));
      RunCheck check;
      check.Text("check", "hob").Text("field", field);
      ReadValueOrExpectation(v, check);
      s.checks.push_back(std::move(check));
    }
  if (e.Has("calls"))
    for (const JsonCursor& c : e["calls"].Elements(kMaxExpectations)) {
      c.ExpectObject({"function", "occurrence", "status"});
      const JsonCursor f = c["function"];
      if (!pei::FindModuleFunction(f.String().c_str())) {
        std::string names;
        for (const pei::ModuleFunction& m : pei::kModuleFunctions) names += (names.empty() ? "\"" : ", \"") + std::string(m.name) + "\"";
        f.Fail("expected a function of the modules: " + names + "; found " + f.Describe());
      }
      RunCheck check;
      check.Text("check", "call").Text("function", f.String());
      // The default is the first call, unlike the faults, where leaving out the occurrence means
      // every call.
      check.Number("occurrence", c.Has("occurrence") ? ReadOccurrence(c["occurrence"]) : 1);
      // Read as a status and turned back into its name, so the check holds one spelling however
      // the scenario wrote it.
      check.Text("status", StatusName(ReadStatus(c["status"])));
      s.checks.push_back(std::move(check));
    }
  if (e.Has("settingsLanded")) {
    // False is refused because there is no check for the opposite.
    if (!e["settingsLanded"].Bool())
      e["settingsLanded"].Fail("expected true (every setting the regulator module means to give lands), or leave it out");
    s.checks.push_back(RunCheck().Text("check", "settings").Number("landed", 1));
  }
  if (e.Has("boots")) {
    // The limit is one more than that of "bootsAfterReset": the first boot plus up to 32 after
    // resets makes 33.
    const uint64_t boots = e["boots"].Uint(kMaxBootsAfterReset + 1);
    if (boots == 0) e["boots"].Fail("expected the number of boots the run makes, from 1");
    s.checks.push_back(RunCheck().Text("check", "boots").Number("equals", boots));
  }
}

// Reads a document whose bases are already merged in. Keys left out keep the defaults of Scenario,
// and `name` serves for messages. Throws ScenarioError at the first problem, so a Scenario that is
// returned has passed all the checks on the way.
Scenario ReadDocument(const Json& doc, const std::string& name) {
  // The empty path stands for the whole document; the paths of members grow from it.
  const JsonCursor root(doc, "");
  root.ExpectObject({"base", "description", "bootMode", "cmos", "setup", "hobs", "hobListEnd", "devices", "smbusFaults",
                     "serviceFaults", "ports", "mmio", "interrupts", "resetEndsRun", "bootsAfterReset", "records", "modules", "actions", "expect"});
  Scenario s;
  s.file = name;
  if (root.Has("description")) s.description = root["description"].String();
  if (root.Has("bootMode")) s.bootMode = ReadBootMode(root["bootMode"]);
  if (root.Has("cmos"))
    for (const auto& [key, v] : root["cmos"].Members())
    {
      const uint8_t index = uint8_t(JsonCursor::KeyNumber(key, 0xFF, root["cmos"].path()));
      // The JSON reader refuses a key repeated in the same spelling; this catches "0x10" beside
      // "16".
      if (s.cmos.count(index)) v.Fail("this CMOS byte is given twice");
      s.cmos[index] = v.U8();
    }
  if (root.Has("setup")) {
    const JsonCursor c = root["setup"];
    if (c.IsString()) {
      // "absent" leaves setupVariable empty, the same as having no "setup" key. It matters over a
      // base, where it takes away the variable that the base supplies.
      if (c.String() != "absent") c.Fail("expected \"absent\" or a record (an object), found " + c.Describe());
    } else {
      s.setupVariable = ReadRecord(c, false);
      if (c.Has("attributes")) s.setupAttributes = c["attributes"].U32();
    }
  }
  if (root.Has("hobs"))
    for (const JsonCursor& h : root["hobs"].Elements(kMaxHobs)) s.hobs.push_back(ReadHob(h));
  if (root.Has("hobListEnd")) s.hobListEnd = root["hobListEnd"].Bool();
  if (root.Has("devices")) {
    const JsonCursor d = root["devices"];
    // Fills dataFormats along with the devices. The faults and expectations read below look into
    // s.devices, so this has to come first.
    s.devices = ReadDevices(&d, s.dataFormats);
  } else {
    s.devices = ReadDevices(nullptr, s.dataFormats);
  }
  if (root.Has("smbusFaults"))
    for (const JsonCursor& f : root["smbusFaults"].Elements(kMaxFaults)) s.smbusFaults.push_back(ReadSmbusFault(f, s.devices));
  if (root.Has("serviceFaults"))
    for (const JsonCursor& f : root["serviceFaults"].Elements(kMaxFaults)) s.serviceFaults.push_back(ReadServiceFault(f));
  if (root.Has("ports"))
    for (const auto& [key, v] : root["ports"].Members()) {
      const uint16_t port = uint16_t(JsonCursor::KeyNumber(key, 0xFFFF, root["ports"].path()));
      if (port != kClockChangeControlPort) v.Fail("expected only the preset of port 0x1854 (the clock-change control register)");
      if (v.IsString() && v.String() == "undecoded") {
        s.undecodedPorts.insert(port);  // nothing answers there: reads give all ones, writes go nowhere
        continue;
      }
      s.ports[port] = v.U32();
    }
  if (root.Has("mmio"))
    for (const auto& [key, v] : root["mmio"].Members()) {
      const uint32_t address = uint32_t(JsonCursor::KeyNumber(key, 0xFFFFFFFFu, root["mmio"].path()));
      if (address != kPlatformResetRegister) v.Fail("expected only the preset of the register at 0xFE001048");
      s.mmio[address] = v.U32();
    }
  if (root.Has("interrupts")) s.interruptsEnabled = root["interrupts"].Bool();
  if (root.Has("resetEndsRun")) s.resetEndsRun = root["resetEndsRun"].Bool();
  if (root.Has("bootsAfterReset")) {
    const JsonCursor b = root["bootsAfterReset"];
    s.bootsAfterReset = unsigned(b.Uint(kMaxBootsAfterReset));
    // Depends on "resetEndsRun" having been read just above. An explicit 0 is accepted, as it asks
    // for no further boot.
    if (!s.resetEndsRun && s.bootsAfterReset > 0)
      b.Fail("a run that goes on past a reset in the same boot (\"resetEndsRun\": false) has no next boot: give one of the two");
  }
  if (root.Has("records")) {
    const JsonCursor r = root["records"];
    if (r.Size() > kMaxRecords) r.Fail("expected at most " + std::to_string(kMaxRecords) + " records");
    // The key becomes the record's name, which the clock actions refer to. The size is fixed, so
    // shorter "bytes" still give a whole record.
    for (const auto& [key, v] : r.Members()) s.records.push_back({key, ReadRecord(v, true)});
  }
  // Starts as the modules marked for the standard boot; a "modules" list replaces it and sets the
  // dispatch order. It has no effect when "actions" is given.
  std::vector<std::string> modules;
  for (const pei::ModuleInfo& m : pei::kModules)
    if (m.standardBoot) modules.push_back(m.name);
  if (root.Has("modules")) {
    if (root.Has("actions")) root["modules"].Fail("give either \"modules\" (the standard boot sequence) or \"actions\", not both");
    modules.clear();
    // The cap at the number of modules loses nothing, because the same module may not be listed
    // twice. An empty list is accepted and gives a boot that dispatches none.
    for (const JsonCursor& m : root["modules"].Elements(pei::kModuleCount)) {
      const std::string n = m.String();
      if (!IsModule(n)) m.Fail("expected a module: " + ModuleNames() + "; found " + m.Describe());
      for (const auto& prior : modules)
        if (prior == n) m.Fail("module \"" + n + "\" is listed twice");
      modules.push_back(n);
    }
  }
  if (root.Has("expect")) ReadExpect(root["expect"], s);
  if (root.Has("actions")) {
    // Relies on s.records being filled, since ReadAction checks record names against it.
    for (const JsonCursor& a : root["actions"].Elements(kMaxActions)) s.actions.push_back(ReadAction(a, s.records));
  } else {
    // The standard boot: the variable service is there from the start, the modules are dispatched,
    // the SMBus host appears, End-of-PEI.
    using K = ScenarioAction::Kind;
    auto step = [&s](K kind, const std::string& module = {}) {
      ScenarioAction a;
      a.kind = kind;
      a.module = module;
      s.actions.push_back(a);
    };
    // The order is part of the standard boot: the variable PPI is installed before the modules are
    // dispatched, and the SMBus host after them, so its arrival can run the notifications they
    // registered.
    step(K::InstallVariablePpi);
    for (const auto& m : modules) step(K::DispatchModule, m);
    step(K::InstallSmbusHost);
    step(K::SignalEndOfPei);
  }
  return s;
}

// The text as a JSON document, keys given twice and overdeep nesting refused; "" or the message.
std::string ParseJson(const std::string& text, const std::string& name, Json& doc) {
  // Tested before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxScenarioBytes)
    return name + ": the file holds " + std::to_string(text.size()) + " bytes; a scenario may hold at most " +
           std::to_string(kMaxScenarioBytes);
  // One document and nothing after it, read in time linear in the text.
  JsonTextError e;
  if (ParseJsonText(text, kMaxScenarioDepth, doc, e)) return "";
  // Only the default case gives a line and column; the others are described by the key, the depth
  // limit or the parser's own text.
  switch (e.kind) {
    case JsonTextError::Kind::DuplicateKey: return name + ": the key \"" + e.what + "\" is given twice in one object";
    case JsonTextError::Kind::TooDeep:
      return name + ": values nest deeper than " + std::to_string(kMaxScenarioDepth) + " levels; no scenario nests that deep";
    case JsonTextError::Kind::NumberOverflow: return name + ": not valid JSON: " + e.what;
    default: return name + ":" + LineColumn(text, e.byte) + ": not valid JSON: " + e.what;
  }
}

// Reads a file into `text` and returns "" on success or the message. Not to be confused with the
// overload below, which takes the text itself and an Origin.
std::string ReadText(const std::string& path, std::string& text) {
  std::string error;
  return fileio::ReadInputFile(path, fileio::kScenarioInput, text, error) ? "" : error;
}

// Where a scenario came from: its name in messages, the folder its "base" is looked up in (none:
// only the shipped scenarios), and what identifies it in a chain of bases.
struct Origin {
  std::string name;
  std::optional<std::filesystem::path> folder;
  std::string identity;
};

// Thrown by WithBases and caught in ReadText. Its message already names the scenario and the
// place, so it is passed on as it stands, whereas a ScenarioError still needs both put together.
struct BaseFailure {
  std::string message;
};

// The document merged over its chain of bases; `chain` holds the scenarios above it.
Json WithBases(const Json& doc, const Origin& origin, std::vector<Origin>& chain) {
  // A document that is not an object also passes through here; ReadDocument then refuses it with
  // the usual message.
  if (!doc.is_object() || !doc.contains("base")) return doc;
  const Json& base = doc["base"];
  const std::string at = origin.name + ": at /base: ";
  if (!base.is_string() || base.get<std::string>().empty())
    throw BaseFailure{at + "expected the file name of the scenario this one builds on (relative to this one, or a shipped scenario such as \"default.json\"), found " + base.dump()};
  const std::string ref = base.get<std::string>();
  Origin next;
  std::string text;
  std::error_code ec;
  // Anything of that name next to this one is the base: a folder, fifo or device is refused by
  // the input routine for what it is.
  if (origin.folder && std::filesystem::exists(std::filesystem::symlink_status(*origin.folder / ref, ec))) {
    // The test above looks at a link itself, not its target. A link that leads nowhere therefore
    // counts as present and fails on reading, instead of giving way to a shipped scenario of the
    // same name.
    const std::filesystem::path file = *origin.folder / ref;
    next.name = file.lexically_normal().string();
    next.folder = file.parent_path();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
    // The canonical path makes "a.json", "./a.json" and a link to it one identity, which the loop
    // test below needs. If it cannot be worked out, the normalized name has to do.
    next.identity = ec ? next.name : canonical.string();
    if (std::string failure = ReadText(file.string(), text); !failure.empty()) throw BaseFailure{at + failure};
  } else if (const ShippedScenario* shipped = ref.find('/') == std::string::npos ? FindShippedScenario(ref) : nullptr) {
    // The folder stays unset, so the base of a shipped scenario can only be another shipped one.
    // The "shipped:" prefix keeps its identity apart from that of a file with the same name.
    next.name = "shipped scenario " + ref;
    next.identity = "shipped:" + ref;
    text = shipped->text;
  } else {
    std::string names;
    for (const auto& s : ShippedScenarios()) names += (names.empty() ? "" : ", ") + std::string(s.name);
    throw BaseFailure{at + "no scenario \"" + ref + "\"" + (origin.folder ? " next to this one" : "") +
                      " and no shipped scenario of that name (shipped: " + names + ")"};
  }
  // Pushed before the search, so that a scenario naming itself as its base is found too.
  chain.push_back(origin);
  for (const Origin& o : chain)
    if (o.identity == next.identity) {
      std::string loop;
      for (const Origin& c : chain) loop += c.name + " -> ";
      throw BaseFailure{at + "the bases come back to a scenario already in the chain: " + loop + next.name};
    }
  // The chain counts the scenarios above the new base, including the first, which is no base. With
  // the limit of 8, an eighth base finds 8 entries and passes, and a ninth finds 9 and is refused.
  if (chain.size() > kMaxBaseChain)
    throw BaseFailure{at + "more than " + std::to_string(kMaxBaseChain) + " bases in a chain"};
  Json baseDoc;
  if (std::string failure = ParseJson(text, next.name, baseDoc); !failure.empty()) throw BaseFailure{at + "the base: " + failure};
  if (!baseDoc.is_object()) throw BaseFailure{at + "the base " + next.name + " is not a scenario (a JSON object)"};
  Json merged = MergeScenarioOver(WithBases(baseDoc, next, chain), doc);
  // Restores the caller's chain. A throw skips this, which does no harm, as ReadText then drops
  // the whole chain.
  chain.pop_back();
  return merged;
}

// Takes the text through parsing, merging and reading, and returns either the scenario with its
// merged document or an error. The steps run in that order because a base can supply keys that the
// scenario leaves out, so missing keys can be judged only after merging.
ScenarioRead ReadText(const std::string& text, const Origin& origin) {
  ScenarioRead out;
  Json doc;
  if (std::string failure = ParseJson(text, origin.name, doc); !failure.empty()) {
    out.error = failure;
    return out;
  }
  try {
    std::vector<Origin> chain;
    doc = WithBases(doc, origin, chain);
  } catch (const BaseFailure& f) {
    out.error = f.message;
    return out;
  }
  try {
    // Errors found here carry this scenario's name even when the bad value came from a base, since
    // the merged document does not record where a value came from.
    out.scenario = ReadDocument(doc, origin.name);
    // Set only once the document has been read without an error.
    out.merged = doc;
  } catch (const ScenarioError& e) {
    // The message reads like "a.json: at /cmos/0x10: expected ...", with "/" standing for the
    // whole document.
    out.error = origin.name + ": at " + (e.path.empty() ? "/" : e.path) + ": " + e.what();
  }
  return out;
}

}  // namespace

ScenarioRead ParseScenario(const std::string& text, const std::string& name) {
  // Text without a file has no folder, so its "base" can name only a shipped scenario; the given
  // name doubles as its identity.
  return ReadText(text, Origin{name, std::nullopt, name});
}

ScenarioRead ReadScenarioFile(const std::string& path) {
  std::string text;
  if (std::string failure = ReadText(path, text); !failure.empty()) {
    ScenarioRead out;
    out.error = failure;
    return out;
  }
  std::error_code ec;
  // Worked out in the same way as for a base in WithBases, so that a chain leading back to this
  // file is recognized.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  // For a bare "a.json" the parent path is empty, and joining a base's name to it gives that name
  // alone, so the base is looked up in the current folder.
  return ReadText(text, Origin{path, std::filesystem::path(path).parent_path(), ec ? path : canonical.string()});
}

}  // namespace sim
