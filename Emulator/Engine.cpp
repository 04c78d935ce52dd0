/*
 * Runs x86 images in a Unicorn machine and passes their port, MMIO, thunk and invalid accesses to
 * the engine's owner through hooks. An engine comes from Acquire, gets images by Map (a flash slot
 * each) or by MapVolume and then PlaceInVolume, and goes back with Release, which keeps mappings
 * and hooks for the next user. ImageMemory gives the board the same bytes the emulated code sees.
 * Hooks hold raw pointers to the engine, its images and their code sites, so these must stay at
 * their address until the hook is deleted. Removing code also drops its translation and the cached
 * block counts, since both are found by address.
 */
#include "Engine.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "Emulator/Coverage.h"
#include "Emulator/ImageMachine.h"
#include "Emulator/MemoryMap.h"
#include "Platform/Board.h"
#include "Platform/Hex.h"
#include "ImageLayout.h"
#include "Platform/Machine.h"
#include "PeiModules.h"

namespace sim::emu {

namespace {
using sim::Hex;

// The slot of a module in flash: fixed for the shipped modules (their table says which), so that
// their addresses do not depend on the order in which they are loaded; a test image takes the first
// free slot after theirs.
unsigned FlashSlot(const std::string& module, const std::map<std::string, std::unique_ptr<MappedImage>>& images) {
  // A shipped module's slot needs no search. For others the search starts at kModuleCount and
  // passes over the slots held by images of another name.
  if (const pei::ModuleInfo* m = pei::FindModule(module.c_str())) return m->flashSlot;
  unsigned slot = unsigned(pei::kModuleCount);
  for (;; slot++) {
    bool used = false;
    for (const auto& [name, image] : images)
      if (name != module && image->base == kFlashBase + slot * kFlashSlotSize) used = true;
    if (!used) return slot;
  }
}

// Hooks look up the owner at each call instead of capturing it: an engine outlives its owner in
// the pool, where owner is null.
Engine* Of(void* user) { return static_cast<Engine*>(user); }

void HookBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
  if (auto* m = Of(user)->owner) m->OnBlock(address, size);
}
void HookInterruptFlag(uc_engine*, uint64_t, uint32_t, void* user) {
  auto* site = static_cast<const CodeSite*>(user);
  if (auto* m = site->engine->owner) m->OnInterruptFlag(*site);
}
void HookHaltLoop(uc_engine*, uint64_t, uint32_t, void* user) {
  auto* site = static_cast<const CodeSite*>(user);
  if (auto* m = site->engine->owner) m->OnHaltLoop(*site);
}
void HookCoverage(uc_engine*, uint64_t address, uint32_t size, void* user) {
  // The hook carries the image itself, so the recorder needs no address lookup per block; Remove
  // deletes the hook before the image is freed.
  auto* image = static_cast<MappedImage*>(user);
  image->engine->coverage().OnBlock(*image, address, size);
}
void HookPortSite(uc_engine*, uint64_t, uint32_t, void* user) {
  auto* site = static_cast<const CodeSite*>(user);
  if (auto* m = site->engine->owner) m->OnPortSite(*site);
}
void HookThunk(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* m = Of(user)->owner;
  // Emulation goes on only if the owner handled the thunk. Without a stop, the jump to itself in
  // the slot would spin.
  if (!m || !m->OnThunk(uint32_t(address))) uc_emu_stop(uc);
}
uint32_t HookIn(uc_engine*, uint32_t port, int size, void* user) {
  auto* m = Of(user)->owner;
  // With no owner, a read gives all ones.
  return m ? m->OnPortIn(port, size) : 0xFFFFFFFFu;
}
void HookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  if (auto* m = Of(user)->owner) m->OnPortOut(port, size, value);
}
void HookAccess(uc_engine*, uc_mem_type type, uint64_t, int, int64_t, void* user) {
  (type == UC_MEM_WRITE ? Of(user)->stores : Of(user)->loads)++;
}
bool HookInvalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* m = Of(user)->owner;
  return m ? m->OnInvalidMemory(type, address, size) : false;
}

// The stack is served by callbacks on plain host memory: on this engine every store to ordinary
// RAM takes a slow path that checks for code written at run time, which a callback avoids.
uint64_t StackRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  // The offset counts from the start of the mapped stack, not from address 0. The copies go
  // through memcpy because a stack access need not be aligned for its size.
  const uint8_t* p = static_cast<uint8_t*>(user) + offset;
  switch (size) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}
void StackWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  // Only the low `size` bytes of the value are stored: a 2-byte store of 0x12345678 writes 0x5678
  // and leaves the bytes after it alone.
  uint8_t* p = static_cast<uint8_t*>(user) + offset;
  switch (size) {
    case 1: *p = uint8_t(value); break;
    case 2: { const uint16_t v = uint16_t(value); std::memcpy(p, &v, 2); break; }
    case 4: { const uint32_t v = uint32_t(value); std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &value, 8);
  }
}

// Unicorn passes an MMIO callback the offset into the mapping, not the address. The page kept here
// is added back, so offset 0x10 in a page at 0xFED00000 reaches the owner as 0xFED00010.
struct MmioContext {
  Engine* engine;
  uint32_t page;
};
uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* c = static_cast<MmioContext*>(user);
  auto* m = c->engine->owner;
  return m ? m->OnMmioRead(c->page + uint32_t(offset), size) : 0xFFFFFFFFu;
}
void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* c = static_cast<MmioContext*>(user);
  if (auto* m = c->engine->owner) m->OnMmioWrite(c->page + uint32_t(offset), size, uint32_t(value));
}

// For steps the engine cannot work without: a failure ends the process. Failures that depend on
// the image or volume given, such as a mapping that does not fit, are reported through `error`
// instead.
void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "emulator: %s: %s\n", what, uc_strerror(err));
    std::abort();
  }
}

// IN and OUT, by immediate port or DX, and the string forms.
bool IsPortOpcode(uint8_t op) { return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F); }
// Operand and address size, LOCK, the two repeat prefixes and the six segment overrides.
bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
      return true;
    default:
      return false;
  }
}

// Bytes of a port instruction starting at `at` (any prefixes, the opcode, an immediate port), or
// 0 if none can start there.
unsigned PortInstructionLength(const uint8_t* bytes, uint32_t at, uint32_t size) {
  uint32_t op = at;
  while (op < size && IsPrefix(bytes[op])) op++;
  if (op >= size || !IsPortOpcode(bytes[op])) return 0;
  // Prefixes plus opcode, plus one byte for the forms with an immediate port: 66 E5 40 gives 1 + 2
  // = 3, F3 6E gives 2, EC alone gives 1.
  return op - at + ((bytes[op] >= 0xE4 && bytes[op] <= 0xE7) ? 2 : 1);
}
}  // namespace

// --- board memory ---

Addr ImageMemory::Allocate(size_t size, size_t align) {
  // A bump allocator: blocks are not freed one by one, the whole RAM is given back by Reset. The
  // offset is rounded up by division, so any nonzero alignment works: 0x105 used bytes and an
  // alignment of 16 place the block at offset 0x110. When RAM runs out the board fails and the
  // result is 0.
  if (align == 0) align = 1;
  size_t at = (engine_.ramUsed + align - 1) / align * align;
  if (at + size > kRamSize) {
    if (engine_.owner && engine_.owner->board()) engine_.owner->board()->Fail("board memory exhausted");
    return 0;
  }
  engine_.ramUsed = at + size;
  // Reset clears only up to ramUsed, so nothing else ensures that a block starts as zeros.
  std::memset(engine_.Ram() + at, 0, size);
  return kRamBase + at;
}

namespace {
// Host memory behind [address, address + size) if it lies wholly in RAM or the stack.
uint8_t* Direct(Engine& e, Addr address, size_t size) {
  // A range that starts inside and runs past the end gets null, not a shortened access. The sum is
  // taken in 64 bits, so that a region's end cannot wrap.
  if (address >= kRamBase && address + size <= uint64_t(kRamBase) + kRamSize) return e.Ram() + (address - kRamBase);
  if (address >= kStackBase && address + size <= uint64_t(kStackTop)) return e.Stack() + (address - kStackBase);
  return nullptr;
}
}  // namespace

void ImageMemory::Read(Addr address, void* out, size_t size) {
  if (uint8_t* p = Direct(engine_, address, size)) {
    std::memcpy(out, p, size);
    return;
  }
  // The range must lie wholly in one image. Volume bytes that no image covers are not found here
  // and count as a bad read.
  if (const MappedImage* image = engine_.ImageAt(uint32_t(address));
      image && address + size <= uint64_t(image->base) + image->size) {
    std::memcpy(out, image->bytes + (address - image->base), size);
    return;
  }
  // The caller's buffer is filled even when the read fails, so it does not go on with
  // uninitialized bytes.
  std::memset(out, 0, size);
  if (engine_.owner && engine_.owner->board())
    engine_.owner->board()->Fail("the board read " + std::to_string(size) + " byte(s) at " + Hex(address, 8) +
                                 ", which is not board memory, the stack or an image");
}

void ImageMemory::Write(Addr address, const void* in, size_t size) {
  if (uint8_t* p = Direct(engine_, address, size)) {
    std::memcpy(p, in, size);
    return;
  }
  // Nothing is stored from here on; the rest only chooses the message, and without a board the
  // write is dropped silently.
  if (!engine_.owner || !engine_.owner->board()) return;
  if (const MappedImage* image = engine_.ImageAt(uint32_t(address)))
    engine_.owner->board()->Fail("write of " + std::to_string(size) + " byte(s) into the " + image->module +
                                 " image at " + Hex(address, 8) + " (RVA " + Hex(address - image->base, 4) +
                                 "): the image runs from flash");
  else
    engine_.owner->board()->Fail("the board wrote " + std::to_string(size) + " byte(s) at " + Hex(address, 8) +
                                 ", which is not board memory or the stack");
}

// --- the engine ---

Engine::Engine() {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "open");
  // Emulation ends only where a hook stops it, with no exit address: at the end of every run the
  // engine would otherwise drop the translated code at the exit address, a costly page walk.
  Check(uc_ctl_exits_enable(uc_), "use exits");
  // Both buffers start zeroed and are shared with the emulator, not copied, so what the board
  // writes through Ram() is at once what the emulated code reads. RAM is mapped without execute
  // permission: a jump into it ends in HookInvalid.
  ram_.reset(new uint8_t[kRamSize]());
  stack_.reset(new uint8_t[kStackSize]());
  Check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.get()), "map RAM");
  Check(uc_mmio_map(uc_, kStackBase, kStackSize, &StackRead, stack_.get(), &StackWrite, stack_.get()), "map stack");
  // The thunk page: "jmp $" in every slot, INT3 elsewhere.
  Check(uc_mem_map(uc_, kThunkBase, kThunkPageSize, UC_PROT_READ | UC_PROT_EXEC), "map thunks");
  std::vector<uint8_t> page(kThunkPageSize, 0xCC);
  auto slot = [&](uint32_t at) {
    // EB FE is a short jump by -2, counted from the end of the two-byte instruction, so it lands
    // on itself. Slots follow each other at kThunkStride, with function 3 at kThunkBase + 3 *
    // kThunkStride.
    page[at - kThunkBase] = 0xEB;
    page[at - kThunkBase + 1] = 0xFE;
  };
  for (unsigned f = 0; f < unsigned(BoardFunction::Count); f++) slot(kThunkBase + f * kThunkStride);
  slot(kReturnToBoard);
  Check(uc_mem_write(uc_, kThunkBase, page.data(), page.size()), "fill thunks");
  uc_hook h;
  // A begin of 1 above an end of 0 makes Unicorn call the hook for every address. The handles are
  // not kept, as these hooks last as long as the engine.
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&HookInvalid), this, 1, 0), "hook memory");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&HookIn), this, 1, 0, UC_X86_INS_IN), "hook IN");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&HookOut), this, 1, 0, UC_X86_INS_OUT), "hook OUT");
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&HookThunk), this, kThunkBase,
                    kThunkBase + kThunkPageSize - 1),
        "hook thunks");
  MapMmioPage(kMmioPage);
  csh handle;
  Check(cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK ? UC_ERR_OK : UC_ERR_ARG, "open disassembler");
  disassembler_ = handle;
}

Engine::~Engine() {
  // The watchdog calls uc_emu_stop on this emulator, so it has to be joined before uc_close. The
  // flag is set under the mutex its loop reads it with, and the wake-up spares waiting out its
  // pause.
  if (watchdog_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(watchMutex_);
      watchQuit_ = true;
    }
    watchWake_.notify_one();
    watchdog_.join();
  }
  csh handle = disassembler_;
  cs_close(&handle);
  uc_close(uc_);
}

namespace {
std::vector<std::unique_ptr<Engine>>& Pool() {
  static std::vector<std::unique_ptr<Engine>> pool;
  return pool;
}
// Owns the contexts the MMIO callbacks point to. Each is allocated on its own, so a growing vector
// does not move it.
std::vector<std::unique_ptr<MmioContext>>& MmioContexts() {
  static std::vector<std::unique_ptr<MmioContext>> contexts;
  return contexts;
}
}  // namespace

std::unique_ptr<Engine> Engine::Acquire() {
  // The engine released last is reused first. It may still hold images and a volume from its
  // earlier user, so a caller finds them with Find or replaces them with Map.
  auto& pool = Pool();
  if (pool.empty()) return std::make_unique<Engine>();
  std::unique_ptr<Engine> e = std::move(pool.back());
  pool.pop_back();
  return e;
}

void Engine::Release(std::unique_ptr<Engine> engine) {
  engine->Reset();
  Pool().push_back(std::move(engine));
}

void Engine::Reset() {
  // Clears what belongs to one user: the owner, the access counts and the allocated RAM. Images,
  // the volume and their hooks stay.
  owner = nullptr;
  CountAccesses(false);
  loads = stores = 0;
  std::memset(ram_.get(), 0, ramUsed);
  ramUsed = 0;
}

void Engine::CountAccesses(bool on) {
  // The hook handle doubles as the on/off state, with 0 meaning off, so repeated calls with the
  // same value do nothing and a second hook that would count twice is not added.
  if (on == (accessHook_ != 0)) return;
  if (on) {
    Check(uc_hook_add(uc_, &accessHook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&HookAccess), this, 1, 0),
          "hook accesses");
  } else {
    uc_hook_del(uc_, accessHook_);
    accessHook_ = 0;
  }
}

void Engine::MapMmioPage(uint32_t page) {
  for (uint32_t p : mmioPages_)
    if (p == page) return;
  MmioContexts().push_back(std::make_unique<MmioContext>(MmioContext{this, page}));
  MmioContext* c = MmioContexts().back().get();
  // A page that cannot be mapped is not recorded, so a later call for it tries again instead of
  // returning early.
  if (uc_mmio_map(uc_, page, kPageSize, &MmioRead, c, &MmioWrite, c) == UC_ERR_OK) mmioPages_.push_back(page);
}

MappedImage* Engine::Find(const std::string& module) {
  auto it = images_.find(module);
  return it == images_.end() ? nullptr : it->second.get();
}

const MappedImage* Engine::ImageAt(uint32_t address) const {
  for (const auto& [name, image] : images_)
    if (image->Contains(address)) return image.get();
  return nullptr;
}

namespace {
// An image that runs in place has every section's file data at its RVA: the flash bytes are the
// memory image.
bool LaidOutInPlace(const std::string& module, const image::TeImage& te, std::string* error) {
  // A section without file data passes whatever its offsets say, since it has no bytes that could
  // be in the wrong place.
  for (const image::Section& s : te.sections)
    if (s.sizeOfRawData && s.pointerToRawData != s.virtualAddress) {
      *error = module + ": section " + s.name + " has its data at file offset " + Hex(s.pointerToRawData, 8) +
               " but RVA " + Hex(s.virtualAddress, 8) + ": the image is not laid out to run in place";
      return false;
    }
  return true;
}

// Bytes below a volume's start that an image placed in it may span: its stripped header bytes.
constexpr uint32_t kVolumeLead = 0x10000;
}  // namespace

void Engine::Remove(const std::string& module) {
  // The order matters: hooks go first because they point into the image and its sites, then the
  // translated code, then the mapping, and only then is the image freed with its storage.
  MappedImage* old = Find(module);
  if (!old) return;
  for (uc_hook h : old->hooks) uc_hook_del(uc_, h);
  if (old->blockHook) uc_hook_del(uc_, old->blockHook);
  uc_ctl_remove_cache(uc_, old->base, uint64_t(old->base) + old->size);
  const bool inVolume = old->inVolume;
  // An image in the volume has no mapping of its own; unmapping here would tear a hole in the
  // volume.
  if (!inVolume) uc_mem_unmap(uc_, old->base, old->mappedSize);
  images_.erase(module);
  // Only after the erase does RehookVolume see these addresses as uncovered and hook the volume's
  // port sites there again.
  if (inVolume) RehookVolume();
  // Entries are matched by address and size alone, so new code at the same place would otherwise
  // get the old instruction count.
  for (BlockInfo& b : blocks_) b = BlockInfo{};
}

MappedImage* Engine::Map(const std::string& module, image::TeImage te, ImageSymbols symbols, std::string* error) {
  // The earlier image of this name goes first, which frees its slot. If a later step fails, the
  // module is left unmapped.
  Remove(module);
  if (!LaidOutInPlace(module, te, error)) return nullptr;
  auto image = std::make_unique<MappedImage>();
  image->module = module;
  image->base = kFlashBase + FlashSlot(module, images_) * kFlashSlotSize;
  // The file's bytes start at RVA Adjust(), so they can reach past SizeOfImage: with an image size
  // of 0x3000, an Adjust of 0x200 and a 0x2F00-byte file, the size is 0x3100, which takes 0x4000
  // bytes of 4 KiB pages.
  const uint32_t size = std::max<uint32_t>(te.SizeOfImage(), te.Adjust() + uint32_t(te.file.size()));
  if (size > kFlashSlotSize) {
    *error = module + ": image of " + std::to_string(size) + " bytes does not fit its 64 KiB flash slot";
    return nullptr;
  }
  image->size = size;
  image->mappedSize = (size + kPageSize - 1) / kPageSize * kPageSize;
  image->storage.reset(new uint8_t[image->mappedSize]());
  image->bytes = image->storage.get();
  // Relocated for its flash slot the way a firmware-volume builder places an XIP image.
  const image::Bytes rebased = image::Rebase(te, image->base);
  std::memcpy(image->bytes + te.Adjust(), rebased.data(), rebased.size());
  if (uc_mem_map_ptr(uc_, image->base, image->mappedSize, UC_PROT_READ | UC_PROT_EXEC, image->bytes) != UC_ERR_OK) {
    *error = module + ": cannot map the image at " + Hex(image->base, 8);
    return nullptr;
  }
  // Hashed from the file as given, not from the rebased copy, so the identity does not depend on
  // the slot. It has to come before the move empties `te`.
  image->identity = ImageIdentity(te.file);
  image->te = std::move(te);
  image->symbols = std::move(symbols);
  // Needs the base, bytes and te set above, as it scans the bytes by section and looks up the
  // marked regions.
  AddHooks(*image);
  MappedImage* result = image.get();
  images_[module] = std::move(image);
  return result;
}

bool Engine::MapVolume(uint32_t base, const image::Bytes& contents, std::string* error) {
  // The same volume at the same base keeps its mapping, hooks and placed images.
  if (volume_ && volume_->base == base && volume_->contents == contents) return true;
  // The names are copied first, because Remove erases from images_, which would break a loop over
  // it. These images must go before the volume, as their bytes point into its storage.
  std::vector<std::string> placed;
  for (const auto& [name, image] : images_)
    if (image->inVolume) placed.push_back(name);
  for (const std::string& name : placed) Remove(name);
  if (volume_) {
    for (uc_hook h : volume_->hooks)
      if (h) uc_hook_del(uc_, h);
    uc_ctl_remove_cache(uc_, volume_->base, uint64_t(volume_->base) + volume_->mappedSize);
    uc_mem_unmap(uc_, volume_->base, volume_->mappedSize);
    volume_.reset();
  }
  // The old volume is already gone here, so a failure below leaves the engine with no volume.
  for (BlockInfo& b : blocks_) b = BlockInfo{};
  // Contents of 0x2345 bytes take 0x3000 with 4 KiB pages. The rest of the last page reads as
  // 0xFF, like erased flash. A volume may end exactly at 4 GiB, which is why the sum needs 64
  // bits.
  const uint64_t mapped = (uint64_t(contents.size()) + kPageSize - 1) / kPageSize * kPageSize;
  if (base % kPageSize != 0 || contents.empty() || base + mapped > 0x100000000ull) {
    *error = "a volume of " + std::to_string(contents.size()) + " bytes cannot be mapped at " + Hex(base, 8) +
             " (page-aligned, below 4 GiB)";
    return false;
  }
  auto v = std::make_unique<Volume>();
  v->base = base;
  v->mappedSize = uint32_t(mapped);
  v->contents = contents;
  // The lead in front of the contents is host memory only: it is not mapped for the emulated code,
  // but gives an image whose base lies below the volume valid bytes to point at.
  v->storage.reset(new uint8_t[kVolumeLead + mapped]());
  std::memset(v->storage.get() + kVolumeLead, 0xFF, mapped);
  std::memcpy(v->storage.get() + kVolumeLead, contents.data(), contents.size());
  if (uc_mem_map_ptr(uc_, base, mapped, UC_PROT_READ | UC_PROT_EXEC, v->storage.get() + kVolumeLead) != UC_ERR_OK) {
    *error = "cannot map the volume at " + Hex(base, 8) + ": it overlaps memory the machine already uses";
    return false;
  }
  // Its port sites, hooked wherever no placed image covers them (see AddHooks).
  const uint32_t n = uint32_t(contents.size());
  // Each offset is tried because x86 code can be entered at any byte: 66 ED gives two sites, one
  // of length 2 at the prefix and one of length 1 at the opcode.
  for (uint32_t at = 0; at < n; at++)
    if (const unsigned length = PortInstructionLength(contents.data(), at, n)) {
      CodeSite site;
      site.engine = this;
      site.address = base + at;
      site.length = uint8_t(length);
      v->sites.push_back(site);
    }
  // Zero means not hooked. The hooks are made last, when the site list is complete, because each
  // points to its site and a growing vector would move them.
  v->hooks.assign(v->sites.size(), 0);
  volume_ = std::move(v);
  RehookVolume();
  return true;
}

MappedImage* Engine::PlaceInVolume(const std::string& module, image::TeImage te, ImageSymbols symbols, uint64_t identity,
                                   std::string* error) {
  Remove(module);
  if (!volume_) {
    *error = module + ": no volume is mapped to place the image in";
    return nullptr;
  }
  if (!LaidOutInPlace(module, te, error)) return nullptr;
  // The image is already rebased, so its own base says where it must lie; its file bytes start
  // Adjust() above that.
  const uint64_t base = te.imageBase, header = base + te.Adjust();
  const uint64_t fileEnd = header + te.file.size();
  // Flash holds only the file's bytes. Zeroed data past them would fall on whatever follows in the
  // volume.
  if (te.SizeOfImage() > te.Adjust() + te.file.size()) {
    *error = module + ": the image needs memory beyond its file data, which a volume cannot give it in place";
    return nullptr;
  }
  // The bounds come first, so the comparison stays inside the contents. The bytes must match
  // exactly, as it is the volume's copy that runs.
  if (header < volume_->base || fileEnd > uint64_t(volume_->base) + volume_->contents.size() ||
      !std::equal(te.file.begin(), te.file.end(), volume_->contents.begin() + (header - volume_->base))) {
    *error = module + ": the image with base " + Hex(base, 8) + " does not lie at " + Hex(header, 8) + " in the volume at " +
             Hex(volume_->base, 8);
    return nullptr;
  }
  auto image = std::make_unique<MappedImage>();
  image->module = module;
  image->base = uint32_t(base);
  image->size = uint32_t(fileEnd - base);
  // RVAs below this are the stripped header, where the volume holds something else; hooks and
  // scans therefore start at the lead.
  image->lead = te.Adjust();
  // The difference can be negative, hence the signed arithmetic: a base of 0xFFDFFF00 in a volume
  // at 0xFFE00000 gives -0x100, which points into the lead.
  image->bytes = volume_->storage.get() + kVolumeLead + (int64_t(image->base) - int64_t(volume_->base));
  image->mappedSize = uint32_t(uint64_t(volume_->base) + volume_->mappedSize - base);
  image->inVolume = true;
  image->identity = identity;
  image->te = std::move(te);
  image->symbols = std::move(symbols);
  // Code here may have been translated for an image placed before, without this image's hooks.
  uc_ctl_remove_cache(uc_, header, fileEnd);
  AddHooks(*image);
  MappedImage* result = image.get();
  images_[module] = std::move(image);
  // The image must be in images_ by now: its port sites have hooks from AddHooks, and this removes
  // the volume's own ones beneath them.
  RehookVolume();
  return result;
}

void Engine::AddBlockHook(MappedImage& image) {
  // Unicorn takes an inclusive end address, hence the -1. The handle is kept apart from
  // image.hooks so that SetBlockHooks can delete this one alone.
  Check(uc_hook_add(uc_, &image.blockHook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&HookBlock), this, image.base + image.lead,
                    uint64_t(image.base) + image.size - 1),
        "hook image blocks");
}

void Engine::SetBlockHooks(bool on) {
  if (on == blockHooks_) return;
  // Also read by AddHooks, so images mapped later follow the current setting.
  blockHooks_ = on;
  for (BlockInfo& b : blocks_) b = BlockInfo{};
  for (auto& [name, image] : images_) {
    if (on) {
      AddBlockHook(*image);
    } else if (image->blockHook) {
      uc_hook_del(uc_, image->blockHook);
      image->blockHook = 0;
    }
    // Code translated before carries the hook's call, or lacks it.
    uc_ctl_remove_cache(uc_, image->base + image->lead, uint64_t(image->base) + image->size);
  }
}

bool Engine::HasOtherImages() const {
  for (const auto& [name, image] : images_)
    if (!pei::FindModule(name.c_str())) return true;
  return false;
}

void Engine::ArmWatchdog(double seconds) {
  // Sets the deadline from now and clears the fired flag of the run before. The thread is started
  // on first use and then kept; it is not woken here, as it looks at the deadline every 50 ms
  // anyway.
  std::lock_guard<std::mutex> lock(watchMutex_);
  watchArmed_ = true;
  watchFired_ = false;
  watchDeadline_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  if (!watchdog_.joinable()) watchdog_ = std::thread([this] { WatchdogLoop(); });
}

void Engine::DisarmWatchdog() {
  // The loop checks and stops while holding this mutex, so once this returns no further stop comes
  // until the next arming. watchFired_ is left for the run loop to read.
  std::lock_guard<std::mutex> lock(watchMutex_);
  watchArmed_ = false;
}

void Engine::WatchdogLoop() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (!watchQuit_) {
    // Stopped again at every look until the run loop sees it: a stop while the emulator is
    // between two starts (servicing a board call) has no effect.
    if (watchArmed_ && std::chrono::steady_clock::now() >= watchDeadline_) {
      watchFired_ = true;
      uc_emu_stop(uc_);
    }
    // Releases the mutex while it waits, which lets the other threads arm, disarm or quit. The
    // pause is also about how late a deadline can be noticed.
    watchWake_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void Engine::AddCoverageHook(MappedImage& image) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&HookCoverage), &image, image.base + image.lead,
                    uint64_t(image.base) + image.size - 1),
        "hook image coverage");
  // Kept among the image's hooks, so it stays until Remove. While coverage is off it still fires,
  // but the recorder finds a null coverage pointer and records nothing.
  image.hooks.push_back(h);
  image.coverageHooked = true;
}

// Points each image at its record in the current collection. It has to be called again after
// collection starts or a CoverageScope begins or ends, as the pointers would otherwise keep naming
// the earlier record.
void Engine::BindCoverage() {
  const bool on = CoverageOn();
  for (auto& [name, image] : images_) {
    image->coverage = nullptr;
    if (!on) continue;
    if (!image->coverageHooked) {
      AddCoverageHook(*image);
      HookMarkedSites(*image);
      // Code translated before the hooks were added does not call them, so it must be translated
      // again.
      uc_ctl_remove_cache(uc_, image->base, uint64_t(image->base) + image->size);
    }
    image->coverage = &CollectedCoverage().For(image->module, image->identity, image->size);
  }
}

namespace {

void* HookFor(const CodeSite& site) {
  switch (site.kind) {
    case CodeSite::Port: return reinterpret_cast<void*>(&HookPortSite);
    case CodeSite::InterruptFlag: return reinterpret_cast<void*>(&HookInterruptFlag);
    default: return reinterpret_cast<void*>(&HookHaltLoop);
  }
}
}  // namespace

void Engine::HookSite(CodeSite& site, uc_hook* hook) {
  // Begin and end are the same address, so the hook covers the one instruction starting there.
  // Unicorn keeps the pointer to the site, which must not move while hooked.
  Check(uc_hook_add(uc_, hook, UC_HOOK_CODE, HookFor(site), &site, site.address, site.address), "hook image");
}

// On this engine every hooked instruction that runs walks the whole list of code hooks, so the
// port accesses the modules make all the time carry none: a port site gets a hook only outside
// the marked regions, where any access is refused. An access no hook announced therefore comes
// from a marked region: the volume's flash outside its images is hooked the same way, the board's
// entry-point page holds no port instruction, and nothing else is executable. The port sites in
// marked regions are hooked only to record coverage, which needs to know where a run stopped.
void Engine::AddHooks(MappedImage& image) {
  image.engine = this;
  if (CoverageOn()) AddCoverageHook(image);
  if (blockHooks_) AddBlockHook(image);
  const uint8_t* bytes = image.bytes;
  const uint32_t size = image.size;
  std::vector<CodeSite> found;
  auto add = [&](uint32_t rva, unsigned length, CodeSite::Kind kind, bool sets) {
    CodeSite site;
    site.engine = this;
    site.image = &image;
    site.address = image.base + rva;
    site.length = uint8_t(length);
    site.kind = kind;
    // Only port sites are ever marked; CLI, STI and halt loops are hooked wherever they are found.
    site.marked = kind == CodeSite::Port && image.InMarkedRegion(site.address);
    site.sets = sets;
    found.push_back(site);
  };
  // Every byte at which an IN or OUT would start, anywhere in the image (all of it is mapped
  // executable).
  for (uint32_t rva = image.lead; rva < size; rva++)
    if (const unsigned length = PortInstructionLength(bytes, rva, size)) add(rva, length, CodeSite::Port, false);
  // CLI, STI and the halt loop (JMP to itself), by their bytes in the executable sections.
  for (const image::Section& s : image.te.sections) {
    if (!(s.characteristics & image::kSecExecute)) continue;
    // The larger of the two sizes counts, cut at the image's end so that the scan stays inside its
    // bytes.
    const uint32_t end = std::min(s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData), size);
    for (uint32_t rva = std::max(s.virtualAddress, image.lead); rva < end; rva++) {
      const uint8_t b = bytes[rva];
      // The match is by byte value, so an FA inside another instruction gets a hook too; it fires
      // only if execution starts an instruction there. `sets` tells STI (FB) from CLI (FA).
      if (b == 0xFA || b == 0xFB) add(rva, 1, CodeSite::InterruptFlag, b == 0xFB);
      if (b == 0xEB && rva + 1 < end && bytes[rva + 1] == 0xFE) add(rva, 2, CodeSite::HaltLoop, false);
    }
  }
  image.siteCount = found.size();
  // Copied into an array of the final size before any hook is made, since hooks point at its
  // elements and `found` ends with this function.
  image.sites.reset(new CodeSite[found.size()]);
  std::copy(found.begin(), found.end(), image.sites.get());
  for (size_t i = 0; i < image.siteCount; i++) {
    CodeSite& site = image.sites[i];
    if (site.marked) continue;
    uc_hook h;
    HookSite(site, &h);
    image.hooks.push_back(h);
  }
  if (CoverageOn()) HookMarkedSites(image);
}

void Engine::HookMarkedSites(MappedImage& image) {
  // Both AddHooks and BindCoverage may ask for this; the flag keeps a site from being hooked
  // twice.
  if (image.markedHooked) return;
  image.markedHooked = true;
  for (size_t i = 0; i < image.siteCount; i++) {
    if (!image.sites[i].marked) continue;
    uc_hook h;
    HookSite(image.sites[i], &h);
    image.hooks.push_back(h);
  }
}

// Brings the volume's port hooks in line with the images now placed: a site inside an image loses
// its hook, one outside gets it back. Sites already right are left alone, so it can be called
// after any change to images_.
void Engine::RehookVolume() {
  if (!volume_) return;
  for (size_t i = 0; i < volume_->sites.size(); i++) {
    CodeSite& site = volume_->sites[i];
    bool covered = false;
    for (const auto& [name, image] : images_)
      if (image->inVolume && image->Contains(site.address)) covered = true;
    uc_hook& h = volume_->hooks[i];
    if (covered && h) {
      uc_hook_del(uc_, h);
      h = 0;
    } else if (!covered && !h) {
      HookSite(site, &h);
    }
  }
}

namespace {
constexpr size_t kBlockCacheSlots = 4096;
}

const BlockInfo& Engine::Block(uint64_t address, uint32_t size) {
  // Allocated on first use; until then the loops that reset the cache have nothing to do.
  if (blocks_.empty()) blocks_.resize(kBlockCacheSlots);
  // Mixing in the page number spreads blocks at equal page offsets: 0xFFF12345 goes to slot 0x345
  // ^ 0xF12 = 0xC57. The slot is reused in place, so the returned reference holds this block only
  // until another one falls on it.
  BlockInfo& b = blocks_[(address ^ (address >> 12)) & (kBlockCacheSlots - 1)];
  if (b.address == address && b.size == size) return b;
  b.address = address;
  b.size = size;
  b.instructions = 0;
  std::vector<uint8_t> code(size);
  // An empty or unreadable block is cached with a count of 0. Disassembly ends at the first bytes
  // it cannot decode, so the count covers the instructions before them.
  if (size == 0 || uc_mem_read(uc_, address, code.data(), size) != UC_ERR_OK) return b;
  cs_insn* insn = nullptr;
  const size_t count = cs_disasm(csh(disassembler_), code.data(), size, address, 0, &insn);
  b.instructions = uint32_t(count);
  if (insn) cs_free(insn, count);
  return b;
}

bool MappedImage::InMarkedRegion(uint32_t address) const {
  const uint32_t rva = address - base;
  const auto& regions = te.siteTable.regions;
  // Finds the first region starting after the address, which leaves the one before it as the only
  // candidate; this needs regions sorted by start and not overlapping. The end is inclusive: with
  // regions 0x100 to 0x120 and 0x200 to 0x210, RVA 0x120 is inside, 0x121 is not, and 0x50 has no
  // region before it.
  auto it = std::upper_bound(regions.begin(), regions.end(), rva,
                             [](uint32_t v, const image::SiteRegion& r) { return v < r.start; });
  return it != regions.begin() && rva <= std::prev(it)->end;
}

}  // namespace sim::emu
