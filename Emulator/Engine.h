// One Unicorn engine with the fixed memory map, the board's thunks, the hooks, and the images it
// has loaded. Engines are kept in a pool and reset between runs: the images stay mapped (they are
// never written) and so does the translated code, which is what makes whole-boot runs cheap.
#pragma once

#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/CoverageRecorder.h"
#include "Emulator/ImageSymbols.h"
#include "Platform/GuestMemory.h"
#include "TeImage.h"

namespace sim::emu {

class Engine;
class ImageMachine;
struct ImageCoverage;

// A byte of flash at which an instruction the engine must see could start: a port access (IN,
// OUT and their string forms, with prefixes), CLI or STI, or the halt loop. Its code hook fires
// only if an instruction does start there, and says which one runs (the processor state seen
// inside a port callback does not).
struct CodeSite {
  enum Kind : uint8_t { Port, InterruptFlag, HaltLoop };
  Engine* engine = nullptr;
  const MappedImage* image = nullptr;  // null for flash of the volume outside its placed images
  uint32_t address = 0;
  uint8_t length = 0;  // bytes of the instruction
  Kind kind = Port;
  bool marked = false;  // a port access in a marked region of the image's site table
  bool sets = false;    // STI (CLI clears the flag)
};

struct MappedImage {
  std::string module;
  image::TeImage te;
  ImageSymbols symbols;
  uint32_t base = 0;  // address of RVA 0
  uint32_t size = 0;  // bytes from RVA 0 to the end of the image in memory
  uint32_t mappedSize = 0;  // bytes of host memory behind `bytes`
  uint32_t lead = 0;  // RVAs below this are not the image's (in a volume: the bytes before its TE header)
  uint8_t* bytes = nullptr;  // host memory behind RVA 0
  std::unique_ptr<uint8_t[]> storage;  // an image in its own slot owns its memory
  std::vector<uc_hook> hooks;
  std::unique_ptr<CodeSite[]> sites;  // the hooks' data: fixed while the image is mapped
  size_t siteCount = 0;
  bool markedHooked = false;  // the port sites in marked regions too (see Engine::AddHooks)
  mutable std::map<uint32_t, std::string_view> callNames;  // by address, as ImageMachine names calls
  uc_hook blockHook = 0;  // while the engine's block hooks are on
  bool inVolume = false;   // placed in the mapped firmware volume, not in a slot of its own
  Engine* engine = nullptr;
  uint64_t identity = 0;  // of the build's image file (see Coverage.h)
  bool coverageHooked = false;
  ImageCoverage* coverage = nullptr;  // where its coverage is recorded now (see Engine::BindCoverage)
  // Whether an instruction address lies in a marked region of the site table.
  bool InMarkedRegion(uint32_t address) const;
  bool Contains(uint32_t a) const { return a >= base + lead && a - base < size; }
};

// A translated block as the emulator ran it (for counting instructions).
struct BlockInfo {
  uint64_t address = ~uint64_t(0);
  uint32_t size = 0;
  uint32_t instructions = 0;
};

// Board memory as module code sees it: 32-bit addresses in emulated RAM, the stack, the images.
class ImageMemory : public GuestMemory {
 public:
  explicit ImageMemory(Engine& engine) : engine_(engine) {}
  unsigned PointerSize() const override { return 4; }
  Addr Allocate(size_t size, size_t align) override;
  void Read(Addr address, void* out, size_t size) override;
  void Write(Addr address, const void* in, size_t size) override;

 private:
  Engine& engine_;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A ready engine from the pool (or a new one), and back into the pool after a reset.
  static std::unique_ptr<Engine> Acquire();
  static void Release(std::unique_ptr<Engine> engine);

  uc_engine* uc() { return uc_; }
  ImageMemory& memory() { return memory_; }
  ImageMachine* owner = nullptr;

  // Host memory behind RAM and the stack.
  uint8_t* Ram() { return ram_.get(); }
  uint8_t* Stack() { return stack_.get(); }
  size_t ramUsed = 0;

  // Maps an image into its flash slot and hooks it (replacing an image of the same module).
  // Returns null with `error` set when it cannot.
  MappedImage* Map(const std::string& module, image::TeImage te, ImageSymbols symbols, std::string* error);
  // Maps a firmware volume read and execute at `base`: flash holding several images side by side.
  // A volume mapped before goes, with the images placed in it; the same volume again stays.
  bool MapVolume(uint32_t base, const image::Bytes& contents, std::string* error);
  // Places an image that lies in the mapped volume, rebased there (RVA 0 at its image base), in
  // place of an image of the same module.
  // `identity` is that of the build's image the one in the volume was rebased from.
  MappedImage* PlaceInVolume(const std::string& module, image::TeImage te, ImageSymbols symbols, uint64_t identity,
                             std::string* error);
  MappedImage* Find(const std::string& module);
  const MappedImage* ImageAt(uint32_t address) const;
  const std::map<std::string, std::unique_ptr<MappedImage>>& Images() const { return images_; }

  // Makes sure the page holding a board register is routed to the board.
  void MapMmioPage(uint32_t page);

  // The translated block at `address`, decoded once (a small direct-mapped cache).
  const BlockInfo& Block(uint64_t address, uint32_t size);

  // Clears what a run left behind (board memory, per-run state), keeping images and code.
  void Reset();

  // Coverage collection (Coverage.h): the recorder, and, before a run, every image bound to the
  // record it goes to now (none while collection is off), hooked for it the first time (its
  // translated code dropped, since code translated before calls no new hook).
  CoverageRecorder& coverage() { return coverage_; }
  void BindCoverage();

  // The per-block hooks (instruction counting and the calls between images): on only while a run
  // needs them; switching retranslates the images' code.
  void SetBlockHooks(bool on);
  bool BlockHooks() const { return blockHooks_; }
  // Whether an image that is not a shipped module (a test or platform image) is mapped.
  bool HasOtherImages() const;
  // A guard for runs that count no instructions: once armed, a run still going after `seconds`
  // is stopped, and WatchdogFired() says so until the next arming.
  void ArmWatchdog(double seconds);
  void DisarmWatchdog();
  bool WatchdogFired() const { return watchFired_.load(std::memory_order_relaxed); }

  // Counts every guest load and store while on (a measuring aid: it costs a callback an access).
  void CountAccesses(bool on);
  uint64_t loads = 0, stores = 0;

 private:
  uc_engine* uc_ = nullptr;
  ImageMemory memory_{*this};
  std::unique_ptr<uint8_t[]> ram_, stack_;
  struct Volume {
    uint32_t base = 0;
    uint32_t mappedSize = 0;
    image::Bytes contents;
    std::unique_ptr<uint8_t[]> storage;  // a lead of kVolumeLead bytes, then the mapped volume
    std::vector<CodeSite> sites;  // every port site of the volume, fixed while it is mapped
    std::vector<uc_hook> hooks;   // for each site: its hook, 0 while a placed image covers it
  };
  // Removes an image and its hooks (and its slot mapping).
  void Remove(const std::string& module);
  void AddHooks(MappedImage& image);
  void HookSite(CodeSite& site, uc_hook* hook);
  void HookMarkedSites(MappedImage& image);
  // Hooks the port sites of the volume's flash that no placed image covers (and only those).
  void RehookVolume();
  void AddCoverageHook(MappedImage& image);

  std::map<std::string, std::unique_ptr<MappedImage>> images_;
  std::unique_ptr<Volume> volume_;
  std::vector<uint32_t> mmioPages_;
  std::vector<BlockInfo> blocks_;
  size_t disassembler_ = 0;
  CoverageRecorder coverage_;
  uc_hook accessHook_ = 0;
  bool blockHooks_ = false;
  void AddBlockHook(MappedImage& image);
  void WatchdogLoop();
  std::thread watchdog_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchArmed_ = false, watchQuit_ = false;
  std::chrono::steady_clock::time_point watchDeadline_;
  std::atomic<bool> watchFired_{false};
};

}  // namespace sim::emu
