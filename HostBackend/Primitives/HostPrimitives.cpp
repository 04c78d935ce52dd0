#include "HostPrimitives.h"

#include <cstdlib>

#include "Library/CpuPrimitives.h"

namespace sim {

namespace {
PrimitiveTarget* gTarget = nullptr;
}  // namespace

void SetPrimitiveTarget(PrimitiveTarget* target) { gTarget = target; }
PrimitiveTarget* ActivePrimitiveTarget() { return gTarget; }

}  // namespace sim

using sim::ActivePrimitiveTarget;
using sim::PrimitiveTarget;


extern "C" VOID HostIoWrite(UINT16 Port, UINT8 Size, UINT32 Value) {
  PrimitiveTarget* m = ActivePrimitiveTarget();
  m->board()->PortOut(Port, Size, Value);
  m->UnwindIfStopped();
}

extern "C" UINT32 HostIoRead(UINT16 Port, UINT8 Size) {
  PrimitiveTarget* m = ActivePrimitiveTarget();
  UINT32 v = m->board()->PortIn(Port, Size);
  m->UnwindIfStopped();
  return v;
}

extern "C" [[noreturn]] VOID HostDeadLoop(VOID) {
  PrimitiveTarget* m = ActivePrimitiveTarget();
  m->board()->Halt();
  m->UnwindIfStopped();
  std::abort();  // a halt outside any call: nothing to unwind to
}

extern "C" BOOLEAN HostGetInterruptState(VOID) { return ActivePrimitiveTarget()->board()->interruptsEnabled ? TRUE : FALSE; }
extern "C" VOID HostSetInterruptState(BOOLEAN Enabled) { ActivePrimitiveTarget()->board()->SetInterruptFlag(Enabled != 0); }

extern "C" UINT32 HostMmioRead32(UINTN Address) {
  PrimitiveTarget* m = ActivePrimitiveTarget();
  UINT32 v = m->board()->MmioRead(uint32_t(Address), 4);
  m->UnwindIfStopped();
  return v;
}

extern "C" VOID HostMmioWrite32(UINTN Address, UINT32 Value) {
  PrimitiveTarget* m = ActivePrimitiveTarget();
  m->board()->MmioWrite(uint32_t(Address), 4, Value);
  m->UnwindIfStopped();
}
