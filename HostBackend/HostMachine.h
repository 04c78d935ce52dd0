// The host backend: runs the module sources compiled for the host against a board. Board
// functions are reached through host trampolines with the real C signatures; the machine
// primitives (port I/O, halt, interrupt flag, MMIO) call into the active board. A halt, a reset
// that ends the run, or an error of the run unwinds the module code of each open call; the
// board's own frames between the calls return as usual.
#pragma once

#include <csetjmp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostBackend/Primitives/HostPrimitives.h"
#include "Platform/Board.h"
#include "Platform/Machine.h"
#include "PeiModulesBase/BaseTypes.h"

namespace sim {

// Board memory is cut from a few large blocks (a run lays out a dozen small structures). Under
// AddressSanitizer whatever is not handed out stays poisoned, gaps between the pieces included,
// so an access past one piece is still reported.
class HostMemory : public GuestMemory {
 public:
  HostMemory() = default;
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;
  ~HostMemory() override { Reset(); }
  unsigned PointerSize() const override { return sizeof(void*); }
  Addr Allocate(size_t size, size_t align) override;
  void Read(Addr address, void* out, size_t size) override;
  void Write(Addr address, const void* in, size_t size) override;
  void Reset();

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t used_ = 0;  // of the last block
};

// A module as the host build provides it: its entry point and the functions the trace names.
struct HostModule {
  const char* name;
  const void* entryPoint;  // EFI_PEIM_ENTRY_POINT2, or null while the module has none
  std::vector<std::pair<const void*, const char*>> symbols;
};
// Every module linked into the host build (defined next to the module glue).
const std::vector<HostModule>& HostModules();

class HostMachine : public Machine, public PrimitiveTarget {
 public:
  HostMachine();
  ~HostMachine() override;
  const char* BackendName() const override { return "host"; }
  GuestMemory& Memory() override { return memory_; }
  void Attach(Board* board) override;
  Addr FunctionAddress(BoardFunction f) override;
  std::optional<LoadedModule> Load(const std::string& module) override;
  std::optional<Addr> LoadEntryPoint(const std::string& module) override;
  std::string SymbolAt(Addr function) override;
  std::optional<Status> Call(Addr function, CallKind kind, CallArgs args) override;
  std::unique_ptr<Machine> NextBoot() const override { return std::make_unique<HostMachine>(); }

  // Runs host code that calls module internals directly (host-only unit tests), with the same
  // unwinding as Call: nullopt if the run stopped inside.
  std::optional<Status> RunHost(EFI_STATUS (*fn)(void*), void* context);

  Board* board() override { return board_; }
  // Unwinds to the innermost open Call if the board has stopped the run.
  void UnwindIfStopped() override;
  static HostMachine* Active();

 private:
  HostMemory memory_;
  Board* board_ = nullptr;
  static constexpr unsigned kMaxLevels = 32;
  unsigned depth_ = 0;             // calls into module code now open
  std::jmp_buf* levels_[kMaxLevels] = {};  // where each open call returns to when the run stops inside (in its frame)
};

}  // namespace sim
