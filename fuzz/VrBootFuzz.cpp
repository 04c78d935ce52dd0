// A whole boot of the standard board driven by the "Setup" bytes, the boot mode and CMOS byte
// 0x0E: the regulator module decides between settings and defaults and programs both regulators
// (the clock module runs beside it as on the real board).
//   byte 0: boot mode; byte 1: CMOS 0x0E; byte 2: bit 0 no "Setup" variable, bit 1 no variable PPI;
//   bytes 3-4: the stored variable's size; then the bytes of the record from Vr0Droop (0x12E6) on.
#include "FuzzSupport.h"

namespace {
constexpr size_t kFieldsStart = 0x12E6;
constexpr size_t kRecordSize = 0x1362;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  sim::Scenario& s = sim::fuzz::FreshDefaultScenario();
  s.bootMode = in.U8();
  s.cmos[0x0E] = in.U8();
  const uint8_t flags = in.U8();
  const size_t stored = in.U16() % (kRecordSize + 0x100);  // shorter, exact or longer than the record
  if (!s.setupVariable) s.setupVariable.emplace();
  std::vector<uint8_t>& record = *s.setupVariable;
  record.assign(stored, 0);
  for (size_t i = 0; kFieldsStart + i < stored && in.Left(); i++) record[kFieldsStart + i] = in.U8();
  if (flags & 1) s.setupVariable.reset();
  if (flags & 2)
    for (auto it = s.actions.begin(); it != s.actions.end(); ++it)
      if (it->kind == sim::ScenarioAction::Kind::InstallVariablePpi) {
        s.actions.erase(it);
        break;
      }
  sim::fuzz::RunAndCheck(s);
  return 0;
}
