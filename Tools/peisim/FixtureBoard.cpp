/*
 * Turns a scenario into the fixture's byte image, or refuses it with a reason in `error` and an
 * empty vector. FixtureBoardBytes first has Calls reduce the actions to the platform's calls and
 * pick the SMBus PPI, then tests what the format can't hold, and then writes the sections one
 * after another through a Writer, with Regulator and Clock writing the body of a device. The image
 * has no offsets or tags between its sections, so a reader finds a field by having read those
 * before it: a change of order or width here has to be made in the format header and its reader
 * too.
 */
#include "FixtureBoard.h"

#include "FixtureBoardFormat.h"

#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Bus/VoltageRegulator.h"

#include <utility>

namespace peisim {

namespace {

constexpr uint16_t kVersion = FIXTURE_BOARD_VERSION;
constexpr uint8_t kRegulator = FIXTURE_KIND_REGULATOR, kClockGenerator = FIXTURE_KIND_CLOCK;
constexpr uint8_t kFaultAddress = FIXTURE_FAULT_ADDRESS, kFaultCommand = FIXTURE_FAULT_COMMAND,
                  kFaultOperation = FIXTURE_FAULT_OPERATION, kFaultReachesDevice = FIXTURE_FAULT_REACHES_DEVICE;
constexpr uint8_t kSetRailVoltage = FIXTURE_CALL_SET_RAIL_VOLTAGE, kProgramClockFrequencies = FIXTURE_CALL_PROGRAM_CLOCK_FREQUENCIES,
                  kProgramSpreadSpectrum = FIXTURE_CALL_PROGRAM_SPREAD_SPECTRUM;
constexpr uint8_t kSmbusHostPpi = FIXTURE_SMBUS_HOST_PPI, kSmbus2Ppi = FIXTURE_SMBUS2_PPI;

// The wider writes are made of two narrower ones, low half first, so the image is little-endian on
// any host: U32(0x01020304) gives 04 03 02 01. U8 drops the bits above the low eight without
// notice, so a count has to be tested before it is written.
struct Writer {
  std::vector<uint8_t> bytes;
  void U8(uint64_t v) { bytes.push_back(uint8_t(v)); }
  void U16(uint64_t v) { U8(v), U8(v >> 8); }
  void U32(uint64_t v) { U16(v), U16(v >> 16); }
  void U64(uint64_t v) { U32(v), U32(v >> 32); }
  void Bytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// Collects the registers first, since their number stands in the header ahead of them.
bool Regulator(const sim::VoltageRegulator& vr, Writer& w, std::string& error) {
  struct Reg {
    uint8_t code, width;
    bool paged;
  };
  std::vector<Reg> regs;
  for (const sim::DeviceRegister& r : vr.Registers()) {
    // PAGE, PMBUS_REVISION and the extended-register window are the fixture's own logic.
    if (r.code == sim::pmbus::kPage || r.code == sim::pmbus::kPmbusRevision || r.code == sim::vr::kMfrExtData ||
        r.code == sim::vr::kMfrExtAddress || r.code == sim::vr::kMfrExtEnable)
      continue;
    // The paged flag travels with the code and width, for the reader to know which page slots
    // count.
    regs.push_back({r.code, uint8_t(r.size), r.where == "per page"});
  }
  if (vr.ExtRegisters().size() > 255 || regs.size() > 255) {
    error = "a regulator with more registers than the fixture holds";
    return false;
  }
  w.U8(vr.PageCount()), w.U8(vr.Page()), w.U8(vr.Revision()), w.U8(vr.ExtEnable()), w.U16(vr.ExtAddress());
  w.U8(regs.size()), w.U8(vr.ExtRegisters().size());
  for (const Reg& r : regs) w.U8(r.code), w.U8(r.width), w.U8(r.paged);
  // A register that is not paged is written for each page too, which keeps the block regular: 2
  // pages of 10 registers take 40 bytes.
  for (unsigned p = 0; p < vr.PageCount(); p++)
    for (const Reg& r : regs) w.U16(vr.Get(p, r.code));
  for (const auto& [address, value] : vr.ExtRegisters()) w.U16(address), w.U32(value);
  return true;
}

// Writes 22 bytes whatever the chip's state, so this kind needs no count or length.
void Clock(const sim::ClockGeneratorChip& clock, Writer& w) {
  w.U8(clock.Bank()), w.U16(clock.Id()), w.U64(clock.Divider(1)), w.U64(clock.Divider(2));
  w.U8(clock.SpreadControl()), w.U16(clock.SpreadAmount());
}

using Kind = sim::ScenarioAction::Kind;

// The platform's calls: what comes between the SMBus host and End-of-PEI on a boot of this
// machine, where the core has dispatched both modules (and, on a platform that offers the
// standard SMBus PPI, the SMBus bridge after them) and the variable service is there. `smbus`:
// which SMBus PPI the platform installs.
bool Calls(const sim::Scenario& s, std::vector<const sim::ScenarioAction*>& calls, uint8_t& smbus, std::string& error) {
  // The pointers put into `calls` refer to s.actions, so the scenario has to outlive them.
  smbus = kSmbusHostPpi;
  if (s.actions.empty()) return true;  // the standard boot: no platform calls
  static const struct {
    uint8_t ppi;
    std::vector<std::pair<Kind, const char*>> head;
  } heads[] = {
      {kSmbusHostPpi,
       {{Kind::InstallVariablePpi, ""}, {Kind::DispatchModule, "VrConfigPei"}, {Kind::DispatchModule, "ClockGenPei"},
        {Kind::InstallSmbusHost, ""}}},
      {kSmbus2Ppi,
       {{Kind::InstallVariablePpi, ""}, {Kind::DispatchModule, "VrConfigPei"}, {Kind::DispatchModule, "ClockGenPei"},
        {Kind::DispatchModule, "SmbusBridgePei"}, {Kind::InstallSmbus2, ""}}},
  };
  size_t i = 0;
  bool matched = false;
  for (const auto& h : heads) {
    // Besides ruling out a list shorter than the head, this keeps the index k within s.actions in
    // the loop below.
    matched = h.head.size() <= s.actions.size();
    // The module name matters for DispatchModule alone; the other steps match by their kind.
    for (size_t k = 0; matched && k < h.head.size(); k++)
      matched = s.actions[k].kind == h.head[k].first &&
                (h.head[k].first != Kind::DispatchModule || s.actions[k].module == h.head[k].second);
    if (matched) {
      smbus = h.ppi;
      i = h.head.size();
      break;
    }
  }
  if (!matched) {
    error = "the actions do not start as a boot of the real firmware does (InstallVariablePpi, DispatchModule VrConfigPei, "
            "DispatchModule ClockGenPei, InstallSmbusHost; or DispatchModule SmbusBridgePei and InstallSmbus2 in place of "
            "InstallSmbusHost)";
    return false;
  }
  // i starts at the first action after the head. End-of-PEI is accepted as the last action and
  // nowhere else. A list that runs out without it ends in the error as well, numbered one past its
  // end: six actions give "action 7".
  for (; i < s.actions.size(); i++) {
    const Kind k = s.actions[i].kind;
    if (k == Kind::SignalEndOfPei && i + 1 == s.actions.size()) return true;
    if (k != Kind::SetRailVoltage && k != Kind::ProgramClockFrequencies && k != Kind::ProgramSpreadSpectrum) break;
    calls.push_back(&s.actions[i]);
  }
  error = std::string("after ") + (smbus == kSmbus2Ppi ? "InstallSmbus2" : "InstallSmbusHost") +
          " the fixture makes only the platform's SetRailVoltage, ProgramClockFrequencies and "
          "ProgramSpreadSpectrum calls, then the firmware signals End-of-PEI (action " + std::to_string(i + 1) + ")";
  return false;
}

}  // namespace

std::vector<uint8_t> FixtureBoardBytes(const sim::Scenario& s, std::string& error) {
  error.clear();
  std::vector<const sim::ScenarioAction*> calls;
  uint8_t smbus = kSmbusHostPpi;
  if (!Calls(s, calls, smbus, error)) return {};
  if (!s.serviceFaults.empty()) {
    error = "PEI service faults: the real core's services cannot be made to fail";
    return {};
  }
  if (!s.hobListEnd) {
    error = "\"hobListEnd\": false: the real core ends its HOB list";
    return {};
  }
  // These counts are stored in one byte each.
  if (s.smbusFaults.size() > 255 || s.hobs.size() > 255 || s.records.size() > 255 || calls.size() > 255) {
    error = "more than 255 faults, HOBs, records or calls";
    return {};
  }
  for (const sim::SmbusFault& f : s.smbusFaults)
    if (f.dataLeft.size() > 255) {
      error = "a fault that leaves more than 255 bytes";
      return {};
    }
  Writer w;
  w.Bytes({'P', 'F', 'X', 'B'});
  w.U16(kVersion);
  w.U16(0);  // the total length, filled in below
  w.U32(s.bootMode);

  w.U8(s.devices.size());
  for (const auto& [address, make] : s.devices) {
    // The device is made here so that its registers can be read; its dynamic type picks the kind
    // byte and the body.
    std::shared_ptr<sim::SmbusDevice> device = make();
    w.U8(address);
    if (auto* vr = dynamic_cast<sim::VoltageRegulator*>(device.get())) {
      w.U8(kRegulator);
      if (!Regulator(*vr, w, error)) return {};
    } else if (auto* clock = dynamic_cast<sim::ClockGeneratorChip*>(device.get())) {
      w.U8(kClockGenerator);
      Clock(*clock, w);
    } else {
      error = "a device of kind \"" + device->Kind() + "\", which the fixture does not model";
      return {};
    }
  }

  w.U8(s.smbusFaults.size());
  for (const sim::SmbusFault& f : s.smbusFaults) {
    // An unset address, command or operation is written as 0, and its flag tells it from a given
    // 0. Address and operation given, on a fault that does not reach the device, make 0x01 | 0x04
    // = 0x05.
    w.U8((f.address ? kFaultAddress : 0) | (f.command ? kFaultCommand : 0) | (f.operation ? kFaultOperation : 0) |
         (f.reachesDevice ? kFaultReachesDevice : 0));
    w.U8(f.address.value_or(0)), w.U8(f.command.value_or(0)), w.U8(f.operation.value_or(0));
    w.U16(f.occurrence), w.U32(f.status);
    w.U8(f.dataLeft.size());
    w.Bytes(f.dataLeft);
  }

  // All 256 bytes are written, 0 for those the scenario leaves out, so the section needs no count.
  for (unsigned i = 0; i < 256; i++) {
    auto it = s.cmos.find(uint8_t(i));
    w.U8(it == s.cmos.end() ? 0 : it->second);
  }

  w.U8(s.hobs.size());
  for (const auto& hob : s.hobs) w.U16(hob.size()), w.Bytes(hob);

  w.U8(s.records.size());
  for (const sim::CallerRecord& r : s.records) w.U16(r.bytes.size()), w.Bytes(r.bytes);

  w.U8(calls.size());
  for (const sim::ScenarioAction* a : calls) {
    uint8_t record = 0;
    // A call names its record, while the image refers to it by index. Index 0 also stands where no
    // name matches.
    for (size_t i = 0; i < s.records.size(); i++)
      if (s.records[i].name == a->record) record = uint8_t(i);
    w.U8(a->kind == Kind::SetRailVoltage ? kSetRailVoltage
         : a->kind == Kind::ProgramClockFrequencies ? kProgramClockFrequencies : kProgramSpreadSpectrum);
    w.U8(a->slaveAddress), w.U16(a->page), w.U16(a->voutCommand), w.U8(a->offsetMode), w.U16(a->offset), w.U8(record);
  }
  w.U8(smbus);
  // The total length has 16 bits, so the size is tested before it is filled in.
  if (w.bytes.size() > 0xFFFF) {
    error = "the board takes more than 64 KiB";
    return {};
  }
  // Offset 6 comes after the four letters and the two version bytes. A length of 0x1234 is stored
  // as 34 12.
  w.bytes[6] = uint8_t(w.bytes.size()), w.bytes[7] = uint8_t(w.bytes.size() >> 8);
  return w.bytes;
}

}  // namespace peisim
