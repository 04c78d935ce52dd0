// The port-write delay loop: two writes of 0xFF to port 0xEB per count. No timer is read; the wait
// is the bus time of the writes. Compiled into both modules.
#include "Library/CpuPrimitives.h"
#include "Library/IoDelayLib.h"

extern "C" __attribute__((noinline)) VOID IoDelay(UINT32 Count) {
#pragma clang loop unroll(disable)
  for (UINT32 Index = 0; Index < Count; Index++) {
    IoWrite8(IO_DELAY_PORT, IO_DELAY_VALUE);
    IoWrite8(IO_DELAY_PORT, IO_DELAY_VALUE);
  }
}
