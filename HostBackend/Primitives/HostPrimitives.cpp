#include "HostPrimitives.h"

#include <cstdlib>

#include "Library/CpuPrimitives.h"
#include "PeiModulesBase/PeiServicesTablePointer.h"

namespace sim {

namespace {
PrimitiveTarget* gTarget = nullptr;
Board* gBoard = nullptr;  // the target's board, taken when the target is set
}  // namespace

void SetPrimitiveTarget(PrimitiveTarget* target) {
  gTarget = target;
  gBoard = target ? target->board() : nullptr;
}
PrimitiveTarget* ActivePrimitiveTarget() { return gTarget; }

}  // namespace sim

using sim::ActivePrimitiveTarget;
using sim::Board;
using sim::gBoard;
using sim::gTarget;

namespace {
// Leaves the module code if the access stopped the run (the usual case is that it did not).
inline void UnwindIfStopped(Board* board) {
  if (board->Stopped()) gTarget->UnwindIfStopped();
}
}  // namespace

extern "C" VOID HostIoWrite(UINT16 Port, UINT8 Size, UINT32 Value) {
  Board* b = gBoard;
  b->PortOut(Port, Size, Value);
  UnwindIfStopped(b);
}

extern "C" UINT32 HostIoRead(UINT16 Port, UINT8 Size) {
  Board* b = gBoard;
  UINT32 v = b->PortIn(Port, Size);
  UnwindIfStopped(b);
  return v;
}

extern "C" [[noreturn]] VOID HostDeadLoop(VOID) {
  Board* b = gBoard;
  b->Halt();
  UnwindIfStopped(b);
  std::abort();  // a halt outside any call: nothing to unwind to
}

extern "C" BOOLEAN HostGetInterruptState(VOID) { return gBoard->interruptsEnabled ? TRUE : FALSE; }
extern "C" VOID HostSetInterruptState(BOOLEAN Enabled) { gBoard->SetInterruptFlag(Enabled != 0); }

extern "C" UINT32 HostMmioRead32(UINTN Address) {
  Board* b = gBoard;
  UINT32 v = b->MmioRead(uint32_t(Address), 4);
  UnwindIfStopped(b);
  return v;
}

extern "C" VOID HostMmioWrite32(UINTN Address, UINT32 Value) {
  Board* b = gBoard;
  b->MmioWrite(uint32_t(Address), 4, Value);
  UnwindIfStopped(b);
}

extern "C" CONST EFI_PEI_SERVICES** HostGetPeiServicesTablePointer(VOID) {
  return reinterpret_cast<CONST EFI_PEI_SERVICES**>(gBoard->pei.PeiServices());
}
