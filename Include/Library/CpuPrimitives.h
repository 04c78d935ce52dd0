// The machine primitives the modules use: marked port I/O, the halt loop, the interrupt flag and
// one memory-mapped register access. Each has an IA32 form (inline assembly) and a host form that
// calls into the simulated board; module code cannot tell them apart.
//
// Marking: every port access is one opening NOP (0x90), the loads of port and value, the IN or
// OUT, and one closing NOP. The labels IoSiteB<n>/IoSiteE<n> sit on the two NOPs; the image build
// collects them from the link map into the image's port-I/O site table. A stretch of code that is
// marked without NOPs carries IoStretchB<n> on its first instruction and IoStretchE<n> on the
// instruction after its last one (see KeepByteRestoreInterrupts). <n> comes from %= and is unique
// within an object file; the labels are plain local symbols, so no section switch is needed.
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#if defined(MDE_CPU_IA32)

#define CPU_ALWAYS_INLINE inline __attribute__((always_inline))

static CPU_ALWAYS_INLINE VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__(
      "IoSiteB%=:\n\tnop\n\t"
      "movw %w0, %%dx\n\t"
      "movb %b1, %%al\n\t"
      "outb %%al, %%dx\n\t"
      "IoSiteE%=:\n\tnop"
      :
      : "ri"(Port), "qi"(Value)
      : "eax", "edx", "memory");
}

static CPU_ALWAYS_INLINE UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__(
      "IoSiteB%=:\n\tnop\n\t"
      "movw %w1, %%dx\n\t"
      "inb %%dx, %%al\n\t"
      "IoSiteE%=:\n\tnop"
      : "=a"(Value)
      : "ri"(Port)
      : "edx", "memory");
  return Value;
}

static CPU_ALWAYS_INLINE VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__(
      "IoSiteB%=:\n\tnop\n\t"
      "movw %w0, %%dx\n\t"
      "movl %1, %%eax\n\t"
      "outl %%eax, %%dx\n\t"
      "IoSiteE%=:\n\tnop"
      :
      : "ri"(Port), "ri"(Value)
      : "eax", "edx", "memory");
}

static CPU_ALWAYS_INLINE UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__(
      "IoSiteB%=:\n\tnop\n\t"
      "movw %w1, %%dx\n\t"
      "inl %%dx, %%eax\n\t"
      "IoSiteE%=:\n\tnop"
      : "=a"(Value)
      : "ri"(Port)
      : "edx", "memory");
  return Value;
}

// The halt: an endless loop the processor never leaves (jmp to itself).
[[noreturn]] static CPU_ALWAYS_INLINE VOID CpuDeadLoop(VOID) {
  for (;;) {
    __asm__ __volatile__("1:\n\tjmp 1b" ::: "memory");
  }
}

static CPU_ALWAYS_INLINE BOOLEAN GetInterruptState(VOID) {
  UINT32 Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags) : : "memory");
  return (Flags & 0x200) != 0 ? TRUE : FALSE;
}

static CPU_ALWAYS_INLINE VOID DisableInterrupts(VOID) { __asm__ __volatile__("cli" ::: "memory"); }
static CPU_ALWAYS_INLINE VOID EnableInterrupts(VOID) { __asm__ __volatile__("sti" ::: "memory"); }

// Keeps a byte just read from a port and restores the interrupt flag noted before the access
// (sets it again if InterruptsWereEnabled, else leaves it clear). The whole stretch, from keeping
// the byte to the instruction after the restore, is one marked region: IoStretchB<n> on the
// keeping move, IoStretchE<n> on the instruction that follows the restore.
static CPU_ALWAYS_INLINE UINT8 KeepByteRestoreInterrupts(UINT8 Value, BOOLEAN InterruptsWereEnabled) {
  UINT8 Kept;
  __asm__ __volatile__(
      "IoStretchB%=:\n\t"
      "movb %b1, %b0\n\t"
      "testb %b2, %b2\n\t"
      "jz IoStretchE%=\n\t"
      "sti\n"
      "IoStretchE%=:"
      : "=&q"(Kept)
      : "q"(Value), "q"(InterruptsWereEnabled)
      : "cc", "memory");
  return Kept;
}

static CPU_ALWAYS_INLINE UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }
static CPU_ALWAYS_INLINE VOID MmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }

#else  // host build: every primitive is a call into the simulated board

extern "C" {
VOID HostIoWrite(UINT16 Port, UINT8 Size, UINT32 Value);
UINT32 HostIoRead(UINT16 Port, UINT8 Size);
[[noreturn]] VOID HostDeadLoop(VOID);
BOOLEAN HostGetInterruptState(VOID);
VOID HostSetInterruptState(BOOLEAN Enabled);
UINT32 HostMmioRead32(UINTN Address);
VOID HostMmioWrite32(UINTN Address, UINT32 Value);
}

static inline VOID IoWrite8(UINT16 Port, UINT8 Value) { HostIoWrite(Port, 1, Value); }
static inline UINT8 IoRead8(UINT16 Port) { return (UINT8)HostIoRead(Port, 1); }
static inline VOID IoWrite32(UINT16 Port, UINT32 Value) { HostIoWrite(Port, 4, Value); }
static inline UINT32 IoRead32(UINT16 Port) { return HostIoRead(Port, 4); }
[[noreturn]] static inline VOID CpuDeadLoop(VOID) { HostDeadLoop(); }
static inline BOOLEAN GetInterruptState(VOID) { return HostGetInterruptState(); }
static inline VOID DisableInterrupts(VOID) { HostSetInterruptState(FALSE); }
static inline VOID EnableInterrupts(VOID) { HostSetInterruptState(TRUE); }
static inline UINT8 KeepByteRestoreInterrupts(UINT8 Value, BOOLEAN InterruptsWereEnabled) {
  if (InterruptsWereEnabled) {
    HostSetInterruptState(TRUE);
  }
  return Value;
}
static inline UINT32 MmioRead32(UINTN Address) { return HostMmioRead32(Address); }
static inline VOID MmioWrite32(UINTN Address, UINT32 Value) { HostMmioWrite32(Address, Value); }

#endif
