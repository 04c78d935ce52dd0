#include "HostMachine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "PeiModulesBase/PiPei.h"
#include "PeiModulesBase/ReadOnlyVariable2.h"
#include "PeiModulesBase/Smbus2.h"
#include "Ppi/ClockGen.h"
#include "Ppi/SmbusHost.h"
#include "Ppi/VrVoltage.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__; either
// one selects the real poisoning calls below.
#define PEI_HOST_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PEI_HOST_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#define PEI_POISON(p, n) __asan_poison_memory_region(p, n)
#define PEI_UNPOISON(p, n) __asan_unpoison_memory_region(p, n)
#else
#define PEI_POISON(p, n) ((void)(p), (void)(n))
#define PEI_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sim {

namespace {
// Not owned. Attach, Call and RunHost set it, and the destructor clears it if it still points to
// that machine.
HostMachine* gActive = nullptr;

// Board statuses use the IA32 encoding; the host build's EFI_STATUS carries the error bit in bit 63.
EFI_STATUS ToHost(uint64_t s) { return (s & kErrorBit) ? (EFI_MAX_BIT | (s & ~uint64_t(kErrorBit))) : EFI_STATUS(s); }
// The reverse of ToHost: 0x8000000000000003 becomes kErrorBit | 3. Only the low 31 bits of an
// error code are kept; a success value passes unchanged.
Status FromHost(EFI_STATUS s) { return (s & EFI_MAX_BIT) ? Status(kErrorBit | (s & 0x7FFFFFFF)) : Status(s); }

// The trailing 0 keeps the array from being empty when a service passes no arguments.
// UnwindIfStopped may jump away instead of returning, so no local with a destructor may be alive
// across it, here or in the trampolines.
template <typename... A>
EFI_STATUS Forward(BoardFunction f, A... a) {
  uint64_t args[] = {uint64_t(a)..., 0};
  HostMachine* m = HostMachine::Active();
  uint64_t r = m->board()->Invoke(f, args);
  m->UnwindIfStopped();
  return ToHost(r);
}

#define PTR(x) reinterpret_cast<uintptr_t>(x)

EFI_STATUS EFIAPI HostInstallPpi(const EFI_PEI_SERVICES** ps, const EFI_PEI_PPI_DESCRIPTOR* d) {
  return Forward(BoardFunction::InstallPpi, PTR(ps), PTR(d));
}
EFI_STATUS EFIAPI HostReInstallPpi(const EFI_PEI_SERVICES** ps, const EFI_PEI_PPI_DESCRIPTOR* o,
                                   const EFI_PEI_PPI_DESCRIPTOR* n) {
  return Forward(BoardFunction::ReInstallPpi, PTR(ps), PTR(o), PTR(n));
}
EFI_STATUS EFIAPI HostLocatePpi(const EFI_PEI_SERVICES** ps, const EFI_GUID* g, UINTN i, EFI_PEI_PPI_DESCRIPTOR** d,
                                VOID** p) {
  return Forward(BoardFunction::LocatePpi, PTR(ps), PTR(g), i, PTR(d), PTR(p));
}
EFI_STATUS EFIAPI HostNotifyPpi(const EFI_PEI_SERVICES** ps, const EFI_PEI_NOTIFY_DESCRIPTOR* n) {
  return Forward(BoardFunction::NotifyPpi, PTR(ps), PTR(n));
}
EFI_STATUS EFIAPI HostGetBootMode(const EFI_PEI_SERVICES** ps, EFI_BOOT_MODE* m) {
  return Forward(BoardFunction::GetBootMode, PTR(ps), PTR(m));
}
EFI_STATUS EFIAPI HostSetBootMode(const EFI_PEI_SERVICES** ps, EFI_BOOT_MODE m) {
  return Forward(BoardFunction::SetBootMode, PTR(ps), m);
}
EFI_STATUS EFIAPI HostGetHobList(const EFI_PEI_SERVICES** ps, VOID** h) {
  return Forward(BoardFunction::GetHobList, PTR(ps), PTR(h));
}
EFI_STATUS EFIAPI HostCreateHob(const EFI_PEI_SERVICES** ps, UINT16 t, UINT16 l, VOID** h) {
  return Forward(BoardFunction::CreateHob, PTR(ps), t, l, PTR(h));
}
EFI_STATUS EFIAPI HostUnsupported() { return Forward(BoardFunction::UnsupportedService); }
EFI_STATUS EFIAPI HostGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* t, const CHAR16* n, const EFI_GUID* g,
                                  UINT32* a, UINTN* s, VOID* d) {
  return Forward(BoardFunction::GetVariable, PTR(t), PTR(n), PTR(g), PTR(a), PTR(s), PTR(d));
}
EFI_STATUS EFIAPI HostNextVariableName(const VOID* t, UINTN* s, CHAR16* n, EFI_GUID* g) {
  return Forward(BoardFunction::NextVariableName, PTR(t), PTR(s), PTR(n), PTR(g));
}
EFI_STATUS EFIAPI HostSmbusRead(UINTN a, UINTN c, UINTN o, UINTN* l, VOID* b) {
  return Forward(BoardFunction::SmbusRead, a, c, o, PTR(l), PTR(b));
}
EFI_STATUS EFIAPI HostSmbusWrite(UINTN a, UINTN c, UINTN o, UINTN* l, VOID* b) {
  return Forward(BoardFunction::SmbusWrite, a, c, o, PTR(l), PTR(b));
}
EFI_STATUS EFIAPI HostSmbusUnused() { return Forward(BoardFunction::SmbusUnusedSlot); }
EFI_STATUS EFIAPI HostSmbus2Execute(const EFI_PEI_SMBUS2_PPI* t, EFI_SMBUS_DEVICE_ADDRESS a, EFI_SMBUS_DEVICE_COMMAND c,
                                    EFI_SMBUS_OPERATION o, BOOLEAN pec, UINTN* l, VOID* b) {
  return Forward(BoardFunction::Smbus2Execute, PTR(t), UINTN(a.SmbusDeviceAddress), c, UINTN(o), pec, PTR(l), PTR(b));
}
EFI_STATUS EFIAPI HostSmbus2Unused() { return Forward(BoardFunction::Smbus2UnusedSlot); }
}  // namespace

namespace {
void Poison(const void* p, size_t n) { PEI_POISON(p, n); }
void Unpoison(const void* p, size_t n) { PEI_UNPOISON(p, n); }
constexpr size_t kBlockSize = 16384;
constexpr size_t kGap = 32;  // left between pieces (poisoned under AddressSanitizer)

// Works only when align is a power of two: 0x1005 with align 16 becomes 0x1010.
uintptr_t AlignUp(uintptr_t v, size_t align) { return (v + align - 1) & ~uintptr_t(align - 1); }

// A block of the standard size left by the last machine of this thread that ended, for the next
// one (runs follow each other: the block is used again, not allocated and touched anew).
std::unique_ptr<uint8_t[]>& SpareBlock() {
  thread_local std::unique_ptr<uint8_t[]> spare;
  return spare;
}
}  // namespace

// Cuts the next piece from the last block, or opens a new block if it does not fit; the rest of an
// older block is not revisited. Size 0 is treated as 1, so every call gets an address of its own.
// The alignment is raised to at least that of max_align_t.
Addr HostMemory::Allocate(size_t size, size_t align) {
  if (size == 0) size = 1;
  align = std::max<size_t>(align, alignof(std::max_align_t));
  uintptr_t piece = 0;
  if (!blocks_.empty()) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(blocks_.back().bytes.get());
    // With the block at 0x1000, used_ 20 and align 16, the sum 0x1034 rounds up to 0x1040; a piece
    // of 100 bytes then leaves used_ at 164.
    piece = AlignUp(base + used_ + kGap, align);
    if (piece + size > base + blocks_.back().size) piece = 0;
  }
  if (piece == 0) {
    // A new block; a piece too large to share one gets a block of its own size.
    const size_t bytes = std::max(kBlockSize, size + align);
    std::unique_ptr<uint8_t[]> block = bytes == kBlockSize && SpareBlock() ? std::move(SpareBlock())
                                                                           : std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
    blocks_.push_back({std::move(block), bytes});
    Poison(blocks_.back().bytes.get(), bytes);
    piece = AlignUp(reinterpret_cast<uintptr_t>(blocks_.back().bytes.get()), align);
  }
  // Counts from the start of the last block, so it begins afresh with each new block and includes
  // gaps and padding.
  used_ = piece + size - reinterpret_cast<uintptr_t>(blocks_.back().bytes.get());
  // The piece must be unpoisoned before it is cleared, or AddressSanitizer would report the
  // memset. The clearing matters because a reused block still holds the previous run's bytes.
  Unpoison(reinterpret_cast<void*>(piece), size);
  std::memset(reinterpret_cast<void*>(piece), 0, size);
  return piece;
}

// Ends the life of every address handed out. Blocks are unpoisoned before they are freed or kept,
// so their next user does not inherit the marks. At most one standard block stays as the thread's
// spare; clear frees the rest.
void HostMemory::Reset() {
  for (Block& b : blocks_) {
    Unpoison(b.bytes.get(), b.size);
    if (b.size == kBlockSize && !SpareBlock()) SpareBlock() = std::move(b.bytes);
  }
  blocks_.clear();
  used_ = 0;
}

void HostMemory::Read(Addr address, void* out, size_t size) { std::memcpy(out, reinterpret_cast<const void*>(address), size); }
void HostMemory::Write(Addr address, const void* in, size_t size) { std::memcpy(reinterpret_cast<void*>(address), in, size); }

HostMachine::HostMachine() = default;
HostMachine::~HostMachine() {
  // Another machine may have become active since; its registration must then stay.
  if (gActive == this) {
    gActive = nullptr;
    SetPrimitiveTarget(nullptr);
  }
}

HostMachine* HostMachine::Active() { return gActive; }

// The board is not owned and must outlive its use here. Call and RunHost use the pointer without a
// null check.
void HostMachine::Attach(Board* board) {
  board_ = board;
  gActive = this;
  SetPrimitiveTarget(this);
}

Addr HostMachine::FunctionAddress(BoardFunction f) {
  switch (f) {
    case BoardFunction::InstallPpi: return PTR(&HostInstallPpi);
    case BoardFunction::ReInstallPpi: return PTR(&HostReInstallPpi);
    case BoardFunction::LocatePpi: return PTR(&HostLocatePpi);
    case BoardFunction::NotifyPpi: return PTR(&HostNotifyPpi);
    case BoardFunction::GetBootMode: return PTR(&HostGetBootMode);
    case BoardFunction::SetBootMode: return PTR(&HostSetBootMode);
    case BoardFunction::GetHobList: return PTR(&HostGetHobList);
    case BoardFunction::CreateHob: return PTR(&HostCreateHob);
    case BoardFunction::GetVariable: return PTR(&HostGetVariable);
    case BoardFunction::NextVariableName: return PTR(&HostNextVariableName);
    case BoardFunction::SmbusRead: return PTR(&HostSmbusRead);
    case BoardFunction::SmbusWrite: return PTR(&HostSmbusWrite);
    case BoardFunction::SmbusUnusedSlot: return PTR(&HostSmbusUnused);
    case BoardFunction::Smbus2Execute: return PTR(&HostSmbus2Execute);
    case BoardFunction::Smbus2UnusedSlot: return PTR(&HostSmbus2Unused);
    case BoardFunction::UnsupportedService:
    case BoardFunction::Count: break;
  }
  return PTR(&HostUnsupported);
}

std::optional<LoadedModule> HostMachine::Load(const std::string& module) {
  for (const auto& m : HostModules()) {
    if (module != m.name) continue;
    // A module without an entry point gives address 0 here, while an unknown module name gives
    // nullopt.
    LoadedModule loaded{m.name, PTR(m.entryPoint), {}};
    for (const auto& [p, n] : m.symbols) loaded.symbols[n] = PTR(p);
    return loaded;
  }
  return std::nullopt;
}

std::optional<Addr> HostMachine::LoadEntryPoint(const std::string& module) {
  for (const auto& m : HostModules())
    if (module == m.name) return PTR(m.entryPoint);
  return std::nullopt;
}

// The reverse lookup of Load: an address back to a name, the empty string if no module lists it.
std::string HostMachine::SymbolAt(Addr function) {
  for (const auto& m : HostModules()) {
    if (PTR(m.entryPoint) == function) return EntryPointName(m.name);
    for (const auto& [p, n] : m.symbols)
      if (PTR(p) == function) return n;
  }
  return "";
}

// Unwinds only the module code of the innermost call: the board's own frames between the calls
// (a notification run inside InstallPpi, a consumer's step inside it) return as usual, each seeing
// that the run has stopped, so nothing of theirs is skipped.
void HostMachine::UnwindIfStopped() {
  // With no call open there is no place to jump to, so the function simply returns and the caller
  // goes on.
  if (board_ && board_->Stopped() && depth_ > 0) std::longjmp(*levels_[depth_ - 1], 1);
}

std::optional<Status> HostMachine::Call(Addr function, CallKind kind, CallArgs a) {
  gActive = this;
  SetPrimitiveTarget(this);
  auto invoke = [&]() -> EFI_STATUS {
    switch (kind) {
      case CallKind::Entry:
        return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(function)(reinterpret_cast<EFI_PEI_FILE_HANDLE>(a[0]),
                                                               reinterpret_cast<const EFI_PEI_SERVICES**>(a[1]));
      case CallKind::Notify:
        return reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(function)(
            reinterpret_cast<EFI_PEI_SERVICES**>(a[0]), reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(a[1]),
            reinterpret_cast<VOID*>(a[2]));
      case CallKind::SetRailVoltage:
        return reinterpret_cast<VR_SET_RAIL_VOLTAGE>(function)(
            reinterpret_cast<const VR_VOLTAGE_PPI*>(a[0]), reinterpret_cast<const EFI_PEI_SERVICES**>(a[1]),
            UINT8(a[2]), UINT16(a[3]), UINT16(a[4]), UINT8(a[5]), UINT16(a[6]));
      case CallKind::ClockService:
        return reinterpret_cast<CLOCK_GEN_SERVICE>(function)(reinterpret_cast<const CLOCK_GEN_PPI*>(a[0]),
                                                             reinterpret_cast<const EFI_PEI_SERVICES**>(a[1]),
                                                             reinterpret_cast<SETUP_DATA*>(a[2]));
      case CallKind::SmbusTransfer:
        return reinterpret_cast<SMBUS_HOST_TRANSFER>(function)(UINTN(a[0]), UINTN(a[1]), UINTN(a[2]),
                                                               reinterpret_cast<UINTN*>(a[3]), reinterpret_cast<VOID*>(a[4]));
    }
    return EFI_UNSUPPORTED;
  };
  if (depth_ == kMaxLevels) {
    board_->Fail("calls into module code nested deeper than " + std::to_string(kMaxLevels));
    return std::nullopt;
  }
  const unsigned level = depth_;
  std::jmp_buf here;
  levels_[level] = &here;
  if (setjmp(here) != 0) {
    depth_ = level;
    return std::nullopt;
  }
  depth_ = level + 1;
  EFI_STATUS s = invoke();
  depth_ = level;
  if (board_->Stopped()) return std::nullopt;
  return FromHost(s);
}

// Must be the outermost call: it takes slot 0 and resets depth_ to 0, which would lose any Call
// still open. Module calls made by fn through the board nest from level 1 on.
std::optional<Status> HostMachine::RunHost(EFI_STATUS (*fn)(void*), void* context) {
  gActive = this;
  SetPrimitiveTarget(this);
  std::jmp_buf here;
  levels_[0] = &here;
  if (setjmp(here) != 0) {
    depth_ = 0;
    return std::nullopt;
  }
  depth_ = 1;
  EFI_STATUS s = fn(context);
  depth_ = 0;
  if (board_->Stopped()) return std::nullopt;
  return FromHost(s);
}

}  // namespace sim
