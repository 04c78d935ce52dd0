// The clock module's services and End-of-PEI on a board whose HOB list, caller record and chip
// registers come from the fuzzer: the list may hold short, overlong or malformed HOBs, or run off
// its end; the record's clock fields and the dividers take any value.
//   bytes 0-9: the record's clock fields (Clock1Frequency .. Clock1Reduction, from 0x1328);
//   10-25: the two dividers; 26-27: identification; 28: SPREAD_CONTROL; 29-30: spread amount;
//   31-33: CMOS 0xC0, 0xC2, 0xCA; 34-37: port 0x1854; 38-41: the register at 0xFE001048;
//   42: flags (bit 0: execution goes on after a reset request, bit 1: the list has no end HOB,
//   bit 2: the services are called twice); 43-50: the clock-state HOB's fields (ClockStateId,
//   ResetExempt, Clock1Current, Clock2Current, Clock1Reduced); 51-52: its HobLength (0: the normal
//   one); then raw bytes: HOBs placed before it (first byte: how many of the rest) and after it.
#include <memory>

#include "FuzzSupport.h"
#include "Platform/Bus/ClockGeneratorChip.h"
#include "Platform/Pei/ClockStateHob.h"

namespace {
constexpr size_t kClockFieldsStart = 0x1328;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  sim::Scenario& s = sim::fuzz::FreshDefaultScenario();
  for (auto& r : s.records) {
    const std::vector<uint8_t> fields = in.Bytes(10);
    for (size_t i = 0; i < fields.size(); i++) r.bytes[kClockFieldsStart + i] = fields[i];
  }
  const uint64_t divider1 = in.U64(), divider2 = in.U64();
  const uint16_t id = in.U16();
  const uint8_t spreadControl = in.U8();
  const uint16_t spreadAmount = in.U16();
  s.devices[0xD2] = [=] {
    auto chip = std::make_shared<sim::ClockGeneratorChip>();
    chip->SetDivider(1, divider1);
    chip->SetDivider(2, divider2);
    chip->SetId(id);
    chip->SetSpreadControl(spreadControl);
    chip->SetSpreadAmount(spreadAmount);
    return chip;
  };
  s.cmos[0xC0] = in.U8();
  s.cmos[0xC2] = in.U8();
  s.cmos[0xCA] = in.U8();
  s.ports[0x1854] = in.U32();
  s.mmio[0xFE001048] = in.U32();
  const uint8_t flags = in.U8();
  s.resetEndsRun = !(flags & 1);
  s.hobListEnd = !(flags & 2);

  sim::ClockStateFields f;
  f.clockStateId = in.U8();
  f.resetExempt = in.U8();
  f.clock1Current = in.U16();
  f.clock2Current = in.U16();
  f.clock1Reduced = in.U16();
  const uint16_t length = in.U16();
  sim::HobListBuilder hob;
  if (length) sim::AddClockStateHob(hob, f, length);
  else sim::AddClockStateHob(hob, f);
  const std::vector<uint8_t> clockHob = hob.Build(0, 0);  // handoff, the HOB, end
  const size_t before = in.U8();
  std::vector<uint8_t> raw = in.Rest();
  const size_t split = raw.empty() ? 0 : before % (raw.size() + 1);
  s.hobs.clear();
  if (split) s.hobs.emplace_back(raw.begin(), raw.begin() + split);
  // The clock-state HOB's bytes as laid (whatever its HobLength says): the builder's list minus
  // its handoff HOB and its 8-byte end HOB.
  const size_t handoff = sim::WalkHobs(clockHob).front().length;
  s.hobs.emplace_back(clockHob.begin() + handoff, clockHob.end() - 8);
  if (split < raw.size()) s.hobs.emplace_back(raw.begin() + split, raw.end());

  // The regulator module's work says nothing here and would halve the executions.
  for (auto it = s.actions.begin(); it != s.actions.end(); ++it)
    if (it->kind == sim::ScenarioAction::Kind::DispatchModule && it->module == "VrConfigPei") {
      s.actions.erase(it);
      break;
    }
  if (flags & 4) {
    std::vector<sim::ScenarioAction> twice;
    for (const auto& a : s.actions) {
      twice.push_back(a);
      if (a.kind == sim::ScenarioAction::Kind::ProgramSpreadSpectrum) {
        for (const auto& b : s.actions)
          if (b.kind == sim::ScenarioAction::Kind::ProgramClockFrequencies ||
              b.kind == sim::ScenarioAction::Kind::ProgramSpreadSpectrum)
            twice.push_back(b);
      }
    }
    s.actions = twice;
  }
  sim::fuzz::RunAndCheck(s);
  return 0;
}
