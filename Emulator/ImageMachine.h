// The image backend: runs the modules' IA32 TE images in a CPU emulator against a board.
//
// Each image runs in place from a flash slot, relocated there and mapped read and execute only.
// Board memory and the stack are emulated RAM; every function pointer the board hands out points
// at a thunk whose code hook hands the call to Board::Invoke with the IA32 convention (arguments
// on the stack, removed by the caller; result in EAX) and lets emulation go on at the return
// address. Port
// accesses go to the board, but only from the marked regions of the image's own site table; CLI
// and STI are reported to the board; the halt loop, a reset, and every fault of the module (a
// write into its image, a jump outside the images and the thunks, an unmapped access, a stack
// budget crossed) end the run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/ImageSymbols.h"
#include "TeImage.h"
#include "Platform/Board.h"
#include "Platform/Machine.h"

namespace sim::emu {

class Engine;
struct BlockInfo;
struct MappedImage;
struct CodeSite;
struct ImageFiles;

// What one call into module code cost, for every call including nested callbacks, in call order.
struct CallRecord {
  std::string_view name;  // held for the life of the process
  unsigned depth = 0;  // 0 for a call the board made from outside module code
  uint64_t instructions = 0;  // including nested calls
  uint32_t stackBytes = 0;    // from the return address down to the deepest byte written
  uint32_t ownStackBytes = 0;  // the same without nested calls (a callback run inside a service)
};

class ImageMachine : public Machine {
 public:
  ImageMachine();
  ~ImageMachine() override;
  ImageMachine(const ImageMachine&) = delete;
  ImageMachine& operator=(const ImageMachine&) = delete;

  const char* BackendName() const override { return volume_.empty() ? "image" : "volume"; }
  GuestMemory& Memory() override;
  void Attach(Board* board) override;
  Addr FunctionAddress(BoardFunction f) override;
  std::optional<LoadedModule> Load(const std::string& module) override;
  std::optional<Addr> LoadEntryPoint(const std::string& module) override;
  std::string SymbolAt(Addr function) override;
  std::optional<Status> Call(Addr function, CallKind kind, CallArgs args) override;
  void PlacePeiServicesPointer(Addr peiServices) override;
  CallCost LastCallCost() const override { return last_; }
  // The same images (or volume), stack budgets, time limit and instruction counting.
  std::unique_ptr<Machine> NextBoot() const override;

  // Makes every module come from a firmware volume (the file at `path`, built for flash address
  // `base`) instead of the build's image files: the volume is mapped as flash and each image runs
  // in place where the volume holds it, at the base the volume builder rebased it to.
  void UseVolume(const std::string& path, uint32_t base) {
    volume_ = path;
    volumeBase_ = base;
  }
  // Stack budget in bytes for every call (0: only the stack region limits it), and for the calls
  // of one function by name.
  void SetStackBudget(uint32_t bytes) { budget_ = bytes; }
  void SetStackBudget(const std::string& function, uint32_t bytes) { budgets_[function] = bytes; }
  // Wall-clock limit for every call the board makes from outside module code (20 s unless set):
  // a call still running then is stopped, and the run fails saying so.
  void SetTimeLimit(double seconds) { timeLimit_ = seconds; }
  const std::vector<CallRecord>& CallRecords() const { return records_; }
  // Counts the instructions of every call from now on (CallRecords, LastCallCost), with a hook on
  // every block run; without it the counts are 0 (they are counted anyway while a test or
  // platform image, which may call into another image, is mapped).
  void CountInstructions(bool on = true) { countInstructions_ = on; }
  // Counts the guest's loads and stores from now on (slows the run: for measuring only).
  void CountMemoryAccesses();
  uint64_t Loads() const;
  uint64_t Stores() const;
  void ClearCallRecords() { records_.clear(); }

  // --- called by the engine's hooks ---
  Board* board() { return board_; }
  void OnBlock(uint64_t address, uint32_t size);
  void OnPortSite(const CodeSite& site) { portSite_ = &site; }
  void OnInterruptFlag(const CodeSite& site);
  void OnHaltLoop(const CodeSite& site);
  // Code reached the board's entry-point page: true if it was a board function's slot and the
  // call was serviced there, so that emulation goes on at the return address; otherwise the
  // engine stops and the run loop sees where.
  bool OnThunk(uint32_t address);
  uint32_t OnPortIn(uint32_t port, int size);
  void OnPortOut(uint32_t port, int size, uint32_t value);
  uint64_t OnMmioRead(uint32_t address, unsigned size);
  void OnMmioWrite(uint32_t address, unsigned size, uint32_t value);
  bool OnInvalidMemory(int type, uint64_t address, int size);

 private:
  struct Frame {
    std::string_view name;  // see CallName
    uint32_t top = 0;        // ESP once the call has returned (just above the return address)
    uint32_t lowestOwn = 0;  // deepest stack address the call itself wrote
    uint32_t lowestAll = 0;  // ... or any call nested in it
    uint32_t budget = 0;
    uint64_t startInstructions = 0;
    size_t record = 0;
  };
  struct Fault {
    int type = 0;
    uint32_t address = 0;
    int size = 0;
    bool seen = false;
  };

  // The module's image, mapped (and hooked) if it is not yet; null if there is none (a board
  // error says why, where there is one).
  MappedImage* Ensure(const std::string& module);
  MappedImage* LoadFiles(const std::string& module, const ImageFiles& files, std::string* error);
  // The module's image from the volume; null with `error` empty if the volume has no such module.
  MappedImage* LoadFromVolume(const std::string& module, std::string* error);
  // The name a call to `function` is known by (its symbol, or its address), kept once for the
  // process so that a call makes no copy of it.
  std::string_view CallName(Addr function);
  std::optional<Status> Run();
  void CallIntoImage(const MappedImage& image, uint32_t at);
  void ReturnFromImage();
  void ServiceThunk(BoardFunction f);
  // The stack is painted; the lowest word that no longer holds the paint is the high-water mark.
  void Paint(uint32_t from, uint32_t to);
  uint32_t SampleStack();
  void NoteWrites(uint32_t lowest);
  void CheckOwnBudget(uint32_t lowest);
  void StopEmulation();
  // The board stopped the run in the port access now executing: emulation ends after it.
  void StopAfterPortInstruction();
  void FailFromError(int err);
  std::string Where(uint32_t address) const;
  // The IN or OUT now executing, or null if unknown; once only.
  const CodeSite* PortInstruction();
  // Where the code that went wrong was, for a message: the last block, or the return address
  // on the stack where no block was seen.
  std::string CodeAt();
  bool CheckPortSite(const char* access, uint32_t port, unsigned size, uint32_t value);

  std::unique_ptr<Engine> engine_;
  Board* board_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<CallRecord> records_;
  CallCost last_;
  uint32_t budget_ = 0;
  std::map<std::string, uint32_t, std::less<>> budgets_;
  double timeLimit_;
  uint64_t instructions_ = 0;
  const CodeSite* portSite_ = nullptr;  // the IN or OUT that started last (its code hook), until its access
  bool countInstructions_ = false;
  uint64_t lastBlock_ = 0;
  const CodeSite* portAt_ = nullptr;  // the IN or OUT executing now
  uint64_t coverageEnd_ = 0;  // where the block running stopped being executed, 0 if it runs on
  uint32_t paintTop_ = 0;  // the stack below this was painted; writes show as changed words
  uint32_t dirtyLow_ = 0;  // lowest stack address the last run may have changed
  Fault fault_;
  // Calls from one image into another, open now: where each returns to, and ESP once it has.
  struct CrossCall {
    std::string name;
    uint32_t returnAddress = 0;
    uint32_t esp = 0;
  };
  std::vector<CrossCall> crossCalls_;
  const MappedImage* blockImage_ = nullptr;  // the image of the block executing now
  std::string volume_;
  uint32_t volumeBase_ = 0;
};

}  // namespace sim::emu
