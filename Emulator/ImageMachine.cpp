#include "ImageMachine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "Emulator/Coverage.h"
#include "Emulator/Engine.h"
#include "Emulator/ImageFiles.h"
#include "Emulator/MemoryMap.h"
#include "InPlaceImage.h"
#include "PeiModules.h"
#include "Platform/Hex.h"

namespace sim::emu {

namespace {
constexpr uint32_t kStackPaint = 0xA5A5A5A5u;
constexpr uint64_t kMaxInstructions = 50'000'000;  // per outermost call, where instructions are counted
constexpr double kMaxSeconds = 20;  // per outermost call: a module that never returns
constexpr size_t kMaxDepth = 16;
constexpr uint32_t kInterruptFlag = 0x200;
using sim::Hex;

uint32_t Reg(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void SetReg(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

const int kSavedRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                          UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP};
constexpr int kSavedCount = sizeof kSavedRegs / sizeof kSavedRegs[0];
}  // namespace

ImageMachine::ImageMachine() : engine_(Engine::Acquire()), timeLimit_(kMaxSeconds) {
  engine_->owner = this;
  dirtyLow_ = kStackBase;
  frames_.reserve(kMaxDepth);
  records_.reserve(64);
}

ImageMachine::~ImageMachine() { Engine::Release(std::move(engine_)); }

GuestMemory& ImageMachine::Memory() { return engine_->memory(); }

std::unique_ptr<Machine> ImageMachine::NextBoot() const {
  auto next = std::make_unique<ImageMachine>();
  next->volume_ = volume_;
  next->volumeBase_ = volumeBase_;
  next->budget_ = budget_;
  next->budgets_ = budgets_;
  next->timeLimit_ = timeLimit_;
  next->countInstructions_ = countInstructions_;
  return next;
}

void ImageMachine::CountMemoryAccesses() { engine_->CountAccesses(true); }
uint64_t ImageMachine::Loads() const { return engine_->loads; }
uint64_t ImageMachine::Stores() const { return engine_->stores; }

void ImageMachine::Attach(Board* board) {
  board_ = board;
  engine_->owner = this;
  for (const auto& [address, reg] : board->mmio) engine_->MapMmioPage(address & ~(kPageSize - 1));
}

Addr ImageMachine::FunctionAddress(BoardFunction f) { return kThunkBase + unsigned(f) * kThunkStride; }

void ImageMachine::PlacePeiServicesPointer(Addr peiServices) {
  GuestMemory& mem = engine_->memory();
  const Addr below = mem.Allocate(8, 8);
  mem.Write32(below, uint32_t(peiServices));
  uc_x86_mmr idtr{};
  idtr.base = below + 4;  // the table itself is empty: no interrupt is ever delivered here
  uc_reg_write(engine_->uc(), UC_X86_REG_IDTR, &idtr);
}

std::optional<LoadedModule> ImageMachine::Load(const std::string& module) {
  MappedImage* image = Ensure(module);
  if (!image) return std::nullopt;
  LoadedModule loaded{module, image->base + image->te.entryPoint, {}};
  for (const auto& [name, rva] : image->symbols.ByName()) loaded.symbols[name] = image->base + rva;
  return loaded;
}

std::optional<Addr> ImageMachine::LoadEntryPoint(const std::string& module) {
  MappedImage* image = Ensure(module);
  if (!image) return std::nullopt;
  return image->base + image->te.entryPoint;
}

MappedImage* ImageMachine::Ensure(const std::string& module) {
  MappedImage* image = engine_->Find(module);
  // The shipped modules come from the volume; another module (a platform module of the tests,
  // which a platform keeps in a volume of its own) from its image file, in a flash slot.
  if (!volume_.empty() && pei::FindModule(module.c_str())) {
    std::string error;
    image = LoadFromVolume(module, &error);
    if (!image) {
      if (board_ && !error.empty()) board_->Fail(error);
      return nullptr;
    }
  } else if (!image || image->inVolume) {
    std::optional<ImageFiles> files = BuiltImageFiles(module);
    if (!files) return nullptr;
    std::string error;
    image = LoadFiles(module, *files, &error);
    if (!image) {
      if (board_) board_->Fail(error);
      return nullptr;
    }
  }
  return image;
}

MappedImage* ImageMachine::LoadFiles(const std::string& module, const ImageFiles& files, std::string* error) {
  image::Bytes teFile, mapFile;
  if (!image::ReadFile(files.image, teFile, *error) || !image::ReadFile(files.linkMap, mapFile, *error, fileio::kLinkMapInput)) return nullptr;
  std::optional<image::TeImage> te = image::ParseTe(teFile, *error);
  if (!te) {
    *error = files.image + ": " + *error;
    return nullptr;
  }
  std::optional<image::LinkMap> map = image::ParseLinkMap(std::string(mapFile.begin(), mapFile.end()), *error);
  if (!map) {
    *error = files.linkMap + ": " + *error;
    return nullptr;
  }
  return engine_->Map(module, std::move(*te), ImageSymbols(*map), error);
}

namespace {
// What a volume holds for one module, once it has been read, checked against the build and its
// link map read: the same for every run of the process while the file stays as it was.
struct VolumeEntry {
  bool found = false;
  std::string error;  // why the image cannot run (empty: it can, or the volume has no such module)
  std::optional<image::TeImage> te;
  std::optional<ImageSymbols> symbols;
  uint64_t identity = 0;
};
struct VolumeRead {
  std::string path;
  uint32_t base = 0;
  std::filesystem::file_time_type written{};
  uintmax_t size = 0;
  std::string error;  // the file could not be read
  std::shared_ptr<const image::Bytes> contents;
  std::map<std::string, VolumeEntry> modules;
};

VolumeRead& ReadVolumeOnce(const std::string& path, uint32_t base) {
  static std::map<std::pair<std::string, uint32_t>, VolumeRead> volumes;
  VolumeRead& v = volumes[{path, base}];
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  const uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (v.contents && !ec && written == v.written && size == v.size) return v;
  v = VolumeRead{path, base, written, size, "", nullptr, {}};
  auto contents = std::make_shared<image::Bytes>();
  if (!image::ReadFile(path, *contents, v.error, fileio::kVolumeInput)) return v;
  v.contents = std::move(contents);
  return v;
}

VolumeEntry ReadVolumeModule(const VolumeRead& v, const std::string& module) {
  VolumeEntry entry;
  std::string& error = entry.error;
  std::optional<fv::InPlaceImage> found = fv::FindInPlaceImage(*v.contents, v.base, module, error);
  if (!found) {
    if (!error.empty()) error = v.path + ": " + error;
    return entry;
  }
  entry.found = true;
  image::TeImage& te = found->te;
  // The link map of the build's image gives the symbols (rebasing moves no RVA), so the image in
  // the volume must be the build's image, moved.
  std::optional<ImageFiles> files = BuiltImageFiles(module);
  image::Bytes built, mapFile;
  if (!files || !image::ReadFile(files->image, built, error) || !image::ReadFile(files->linkMap, mapFile, error, fileio::kLinkMapInput)) {
    error = module + ": the build has no image and link map for the image in the volume";
    return entry;
  }
  std::optional<image::TeImage> builtTe = image::ParseTe(built, error);
  if (!builtTe || image::Rebase(te, builtTe->imageBase) != built) {
    error = v.path + ": the image of " + module + " is not the build's " + files->image + " (the volume is out of date)";
    return entry;
  }
  std::optional<image::LinkMap> map = image::ParseLinkMap(std::string(mapFile.begin(), mapFile.end()), error);
  if (!map) {
    error = files->linkMap + ": " + error;
    return entry;
  }
  error.clear();
  entry.te = std::move(te);
  entry.symbols.emplace(*map);
  entry.identity = ImageIdentity(built);
  return entry;
}
}  // namespace

MappedImage* ImageMachine::LoadFromVolume(const std::string& module, std::string* error) {
  VolumeRead& v = ReadVolumeOnce(volume_, volumeBase_);
  if (!v.contents) {
    *error = v.error;
    return nullptr;
  }
  auto it = v.modules.find(module);
  if (it == v.modules.end()) it = v.modules.emplace(module, ReadVolumeModule(v, module)).first;
  const VolumeEntry& entry = it->second;
  if (!entry.found || !entry.error.empty()) {
    *error = entry.error;
    return nullptr;
  }
  if (!engine_->MapVolume(volumeBase_, *v.contents, error)) return nullptr;
  MappedImage* placed = engine_->Find(module);
  if (placed && placed->inVolume && placed->te.file == entry.te->file) return placed;
  return engine_->PlaceInVolume(module, *entry.te, *entry.symbols, entry.identity, error);
}

std::string ImageMachine::SymbolAt(Addr function) {
  const MappedImage* image = engine_->ImageAt(uint32_t(function));
  if (!image || function > 0xFFFFFFFFu) return "";
  if (function == image->base + image->te.entryPoint) return EntryPointName(image->module);
  return image->symbols.NameAt(uint32_t(function) - image->base);
}

namespace {
std::string_view Interned(std::string name) {
  static std::set<std::string, std::less<>> names;
  return *names.insert(std::move(name)).first;
}
}  // namespace

std::string_view ImageMachine::CallName(Addr function) {
  const MappedImage* image = function <= 0xFFFFFFFFu ? engine_->ImageAt(uint32_t(function)) : nullptr;
  if (image) {
    auto it = image->callNames.find(uint32_t(function));
    if (it != image->callNames.end()) return it->second;
  }
  std::string name = SymbolAt(function);
  if (name.empty()) name = "function@" + Hex(function, 8);
  const std::string_view kept = Interned(std::move(name));
  if (image) image->callNames.emplace(uint32_t(function), kept);
  return kept;
}

std::string ImageMachine::Where(uint32_t address) const {
  const MappedImage* image = engine_->ImageAt(address);
  if (!image) return Hex(address, 8);
  auto [name, offset] = image->symbols.Nearest(address - image->base);
  std::string where = image->module + "!" + (name.empty() ? "?" : name);
  if (offset) where += "+" + Hex(offset, 1);
  return where + " (" + Hex(address, 8) + ")";
}

// --- calls ---

std::optional<Status> ImageMachine::Call(Addr function, CallKind kind, CallArgs args) {
  (void)kind;  // on IA32 every argument of every module function the board calls is one stack word
  if (!board_ || board_->Stopped()) return std::nullopt;
  uc_engine* uc = engine_->uc();
  if (frames_.size() >= kMaxDepth) {
    board_->Fail("calls into module code nested deeper than " + std::to_string(kMaxDepth));
    return std::nullopt;
  }
  const bool outermost = frames_.empty();
  uint32_t saved[kSavedCount] = {};
  uint32_t esp;
  if (outermost) {
    // A fresh processor for every call from outside: flat registers, the board's interrupt flag,
    // and a freshly painted stack (only what the last run dirtied needs repainting).
    for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                    UC_X86_REG_EBP})
      SetReg(uc, reg, 0);
    SetReg(uc, UC_X86_REG_EFLAGS, 0x2 | (board_->interruptsEnabled ? kInterruptFlag : 0));
    Paint(dirtyLow_, kStackTop);
    paintTop_ = kStackTop;
    engine_->BindCoverage();
    engine_->SetBlockHooks(countInstructions_ || engine_->HasOtherImages());
    instructions_ = 0;
    lastBlock_ = 0;
    esp = kStackTop;
  } else {
    for (int i = 0; i < kSavedCount; i++) saved[i] = Reg(uc, kSavedRegs[i]);
    esp = saved[7];
    // Close the caller's own account, then paint below it for the callee (below the deepest
    // write the paint is intact).
    const uint32_t lowest = SampleStack();
    NoteWrites(lowest);
    if (board_->Stopped()) return std::nullopt;
    Paint(lowest, esp);
    paintTop_ = esp;
  }
  const uint32_t callerEsp = esp;
  esp -= uint32_t(4 * args.size());
  if (esp < kStackBase + 64) {
    board_->Fail("no stack left for a call into module code");
    return std::nullopt;
  }
  GuestMemory& mem = engine_->memory();
  for (size_t i = 0; i < args.size(); i++) mem.Write32(esp + 4 * i, uint32_t(args[i]));
  esp -= 4;
  mem.Write32(esp, kReturnToBoard);

  Frame frame;
  frame.name = CallName(function);
  frame.top = esp + 4;
  frame.lowestOwn = frame.lowestAll = esp;
  auto named = budgets_.find(frame.name);
  frame.budget = named != budgets_.end() ? named->second : budget_;
  frame.startInstructions = instructions_;
  frame.record = records_.size();
  records_.push_back({frame.name, unsigned(frames_.size()), 0, 0, 0});
  frames_.push_back(frame);
  SetReg(uc, UC_X86_REG_ESP, esp);
  SetReg(uc, UC_X86_REG_EIP, uint32_t(function));

  // The call starts in the callee's image; only a jump from there into another image is a call
  // between images.
  if (outermost) crossCalls_.clear();
  blockImage_ = nullptr;
  if (outermost) engine_->ArmWatchdog(timeLimit_);
  std::optional<Status> result = Run();
  if (outermost) engine_->DisarmWatchdog();
  blockImage_ = nullptr;

  const uint32_t lowest = SampleStack();
  NoteWrites(lowest);
  Frame done = frames_.back();
  frames_.pop_back();
  CallRecord& record = records_[done.record];
  record.instructions = instructions_ - done.startInstructions;
  record.stackBytes = done.top - done.lowestAll;
  record.ownStackBytes = done.top - done.lowestOwn;
  if (board_->Stopped()) result = std::nullopt;
  if (outermost) {
    last_ = {record.instructions, record.stackBytes};
    dirtyLow_ = result ? std::min(done.lowestAll, paintTop_) : kStackBase;
    return result;
  }
  // Back in the caller: repainted below its stack pointer, its later writes there are its own.
  for (Frame& f : frames_) f.lowestAll = std::min(f.lowestAll, done.lowestAll);
  Paint(lowest, callerEsp);
  paintTop_ = callerEsp;
  if (result)
    for (int i = 0; i < kSavedCount; i++) SetReg(uc, kSavedRegs[i], saved[i]);
  return result;
}

std::optional<Status> ImageMachine::Run() {
  uc_engine* uc = engine_->uc();
  for (;;) {
    fault_ = {};
    portSite_ = nullptr;
    coverageEnd_ = 0;
    // The engine has no exit address (see Engine::Engine): `until` is not used.
    const uc_err err = uc_emu_start(uc, Reg(uc, UC_X86_REG_EIP), 0, 0, 0);
    const uint32_t eip = Reg(uc, UC_X86_REG_EIP);
    // A fault stops before the faulting instruction; a stop the board asked for, after the
    // instruction that led to it.
    engine_->coverage().Stopped(err != UC_ERR_OK ? eip : coverageEnd_);
    if (board_->Stopped()) return std::nullopt;
    if (engine_->WatchdogFired()) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", timeLimit_);
      board_->Fail((frames_.empty() ? std::string("module code") : std::string(frames_.front().name)) + " did not return within " +
                   seconds + " seconds (now at " + Where(eip) + ")");
      return std::nullopt;
    }
    const bool atBoard = err == UC_ERR_OK;
    if (atBoard && eip == kReturnToBoard) {
      const uint32_t esp = Reg(uc, UC_X86_REG_ESP);
      const Frame& frame = frames_.back();
      if (esp != frame.top) {
        board_->Fail(std::string(frame.name) + " returned with ESP " + Hex(esp, 8) + " instead of " + Hex(frame.top, 8) +
                     ": it did not follow the IA32 calling convention");
        return std::nullopt;
      }
      return Status(Reg(uc, UC_X86_REG_EAX));
    }
    if (atBoard && eip >= kThunkBase && eip < kThunkBase + unsigned(BoardFunction::Count) * kThunkStride &&
        (eip - kThunkBase) % kThunkStride == 0) {
      ServiceThunk(BoardFunction((eip - kThunkBase) / kThunkStride));
      if (board_->Stopped()) return std::nullopt;
      continue;
    }
    if (err != UC_ERR_OK) {
      FailFromError(err);
      return std::nullopt;
    }
    if (eip >= kThunkBase && eip < kThunkBase + kThunkPageSize)
      board_->Fail("jump to " + Hex(eip, 8) + ", into the board's entry-point page but to no entry point, from the code at " +
                   CodeAt());
    else
      board_->Fail("emulation stopped at " + Where(eip) + " for no known reason");
    return std::nullopt;
  }
}

// A call into the board is serviced inside the slot's code hook: setting EIP there makes the
// engine go on at the return address without ending the run (a stop and a restart cost more
// than the call itself). A board function that calls module code again starts a nested run
// from inside the hook, which the engine allows.
bool ImageMachine::OnThunk(uint32_t address) {
  if (!board_ || board_->Stopped() || address < kThunkBase ||
      address >= kThunkBase + unsigned(BoardFunction::Count) * kThunkStride || (address - kThunkBase) % kThunkStride != 0)
    return false;
  ServiceThunk(BoardFunction((address - kThunkBase) / kThunkStride));
  return !board_->Stopped() && !engine_->WatchdogFired();
}

void ImageMachine::ServiceThunk(BoardFunction f) {
  uc_engine* uc = engine_->uc();
  const uint32_t esp = Reg(uc, UC_X86_REG_ESP);
  // The return address is on the stack now: a cheap check of the caller's budget before the
  // exact one at its return.
  CheckOwnBudget(esp);
  if (board_->Stopped()) return;
  GuestMemory& mem = engine_->memory();
  const uint32_t ret = mem.Read32(esp);
  uint64_t args[8] = {};
  const unsigned n = BoardFunctionArgCount(f);
  for (unsigned i = 0; i < n && i < 8; i++) args[i] = mem.Read32(esp + 4 + 4 * i);
  if (board_->Stopped()) return;
  const uint64_t r = board_->Invoke(f, args);
  if (board_->Stopped()) return;
  // cdecl: the callee pops only the return address; the caller removes the arguments.
  SetReg(uc, UC_X86_REG_EAX, uint32_t(r));
  SetReg(uc, UC_X86_REG_EDX, uint32_t(r >> 32));
  SetReg(uc, UC_X86_REG_ESP, esp + 4);
  SetReg(uc, UC_X86_REG_EIP, ret);
}

// --- stack accounting ---

// The paint is one byte repeated, so painting is a fill and the scan a comparison of blocks.
static_assert((kStackPaint & 0xFF) * 0x01010101u == kStackPaint);

void ImageMachine::Paint(uint32_t from, uint32_t to) {
  if (to <= from) return;
  from &= ~3u;
  to = (to + 3) & ~3u;
  std::memset(engine_->Stack() + (from - kStackBase), kStackPaint & 0xFF, to - from);
}

uint32_t ImageMachine::SampleStack() {
  static const std::array<uint8_t, 256> kPaintBlock = [] {
    std::array<uint8_t, 256> b;
    b.fill(kStackPaint & 0xFF);
    return b;
  }();
  const uint8_t* base = engine_->Stack();
  const uint32_t end = ((paintTop_ + 3) & ~3u) - kStackBase;
  uint32_t at = 0;
  while (at + kPaintBlock.size() <= end && std::memcmp(base + at, kPaintBlock.data(), kPaintBlock.size()) == 0)
    at += uint32_t(kPaintBlock.size());
  for (; at < end; at++)
    if (base[at] != (kStackPaint & 0xFF)) return kStackBase + (at & ~3u);
  return paintTop_;
}

void ImageMachine::NoteWrites(uint32_t lowest) {
  if (frames_.empty()) return;
  // Since the last paint only the innermost call has run.
  Frame& inner = frames_.back();
  inner.lowestOwn = std::min(inner.lowestOwn, lowest);
  for (Frame& f : frames_) f.lowestAll = std::min(f.lowestAll, lowest);
  CheckOwnBudget(inner.lowestOwn);
}

void ImageMachine::CheckOwnBudget(uint32_t lowest) {
  if (frames_.empty()) return;
  const Frame& inner = frames_.back();
  if (!inner.budget || lowest >= inner.top) return;
  const uint32_t used = inner.top - lowest;
  if (used > inner.budget)
    board_->Fail("stack budget exceeded: " + std::string(inner.name) + " used " + std::to_string(used) + " bytes of stack, its budget is " +
                 std::to_string(inner.budget));
}

// --- hooks ---

void ImageMachine::StopEmulation() { uc_emu_stop(engine_->uc()); }

void ImageMachine::OnBlock(uint64_t address, uint32_t size) {
  const uint32_t at = uint32_t(address);
  if (!crossCalls_.empty() && at == crossCalls_.back().returnAddress) ReturnFromImage();
  if (!blockImage_ || !blockImage_->Contains(at)) {
    const MappedImage* image = engine_->ImageAt(at);
    if (blockImage_ && image && image != blockImage_) CallIntoImage(*image, at);
    blockImage_ = image;
  }
  lastBlock_ = address;
  instructions_ += engine_->Block(address, size).instructions;
  if (instructions_ > kMaxInstructions && board_ && !board_->Stopped()) {
    board_->Fail((frames_.empty() ? std::string("module code") : std::string(frames_.front().name)) +
                 " did not return within " + std::to_string(kMaxInstructions) + " instructions (now at " + Where(uint32_t(address)) + ")");
    StopEmulation();
  }
}

// Code of one image that jumps to a function of another (a platform module calling a service
// through a PPI it located) makes a call of its own in the trace, as a call the board makes does.
void ImageMachine::CallIntoImage(const MappedImage& image, uint32_t at) {
  if (!board_ || board_->Stopped()) return;
  const std::string name = image.symbols.NameAt(at - image.base);
  if (name.empty()) return;
  uc_engine* uc = engine_->uc();
  const uint32_t esp = Reg(uc, UC_X86_REG_ESP);
  crossCalls_.push_back({name, engine_->memory().Read32(esp), esp + 4});
  TraceEvent call;
  call.kind = EventKind::Call;
  call.name = name;
  board_->trace().Add(std::move(call));
}

void ImageMachine::ReturnFromImage() {
  uc_engine* uc = engine_->uc();
  if (!board_ || board_->Stopped() || Reg(uc, UC_X86_REG_ESP) != crossCalls_.back().esp) return;
  TraceEvent ret;
  ret.kind = EventKind::Return;
  ret.name = crossCalls_.back().name;
  ret.status = Status(Reg(uc, UC_X86_REG_EAX));
  ret.hasStatus = true;
  crossCalls_.pop_back();
  board_->trace().Add(std::move(ret));
}

void ImageMachine::OnInterruptFlag(const CodeSite& site) {
  if (!board_ || board_->Stopped()) return;
  board_->SetInterruptFlag(site.sets);  // STI sets, CLI clears; the CPU does the same to EFLAGS
}

void ImageMachine::OnHaltLoop(const CodeSite& site) {
  if (!board_ || board_->Stopped()) return;
  coverageEnd_ = site.address + 2;  // the loop's jump is reached; it never leaves it
  board_->Halt();
  StopEmulation();
}

const CodeSite* ImageMachine::PortInstruction() {
  const CodeSite* site = portSite_;
  portSite_ = nullptr;
  return site;
}

std::string ImageMachine::CodeAt() {
  if (lastBlock_) return Where(uint32_t(lastBlock_));
  const uint32_t esp = Reg(engine_->uc(), UC_X86_REG_ESP);
  uint32_t ret = 0;
  if (esp >= kStackBase && esp <= kStackTop - 4) std::memcpy(&ret, engine_->Stack() + (esp - kStackBase), 4);
  return engine_->ImageAt(ret) ? "the call returning to " + Where(ret) : std::string("an unknown place");
}

// Every IN and OUT must lie in a marked region of its own image's site table. Only the port
// sites outside the marked regions are hooked (and, while coverage is recorded, those in them):
// an access no hook announced comes from a marked region (see Engine::AddHooks).
bool ImageMachine::CheckPortSite(const char* access, uint32_t port, unsigned size, uint32_t value) {
  const CodeSite* site = PortInstruction();
  portAt_ = site;
  if (!site || site->marked) return true;
  coverageEnd_ = site->address;  // the access is refused: the instruction does not complete
  std::string what = std::string("port ") + access + " of " + std::to_string(size) + " byte(s)";
  if (access[0] == 'w') what = "port write of " + Hex(value, 2);
  board_->Fail(what + " at " + Hex(port, 4) + " outside every marked region of the image's site table, by the instruction at " +
               Where(site->address));
  StopEmulation();
  return false;
}

uint32_t ImageMachine::OnPortIn(uint32_t port, int size) {
  if (!board_ || board_->Stopped()) return 0xFFFFFFFFu;
  if (!CheckPortSite("read", port, unsigned(size), 0)) return 0xFFFFFFFFu;
  const uint32_t v = board_->PortIn(uint16_t(port), unsigned(size));
  if (board_->Stopped()) StopAfterPortInstruction();
  return v;
}

void ImageMachine::OnPortOut(uint32_t port, int size, uint32_t value) {
  if (!board_ || board_->Stopped()) return;
  if (!CheckPortSite("write", port, unsigned(size), value)) return;
  board_->PortOut(uint16_t(port), unsigned(size), value);
  if (board_->Stopped()) StopAfterPortInstruction();
}

void ImageMachine::StopAfterPortInstruction() {
  if (portAt_) coverageEnd_ = portAt_->address + portAt_->length;
  StopEmulation();
}

uint64_t ImageMachine::OnMmioRead(uint32_t address, unsigned size) {
  if (!board_ || board_->Stopped()) return 0xFFFFFFFFu;
  const uint32_t v = board_->MmioRead(address, size);
  if (board_->Stopped()) StopEmulation();
  return v;
}

void ImageMachine::OnMmioWrite(uint32_t address, unsigned size, uint32_t value) {
  if (!board_ || board_->Stopped()) return;
  board_->MmioWrite(address, size, value);
  if (board_->Stopped()) StopEmulation();
}

bool ImageMachine::OnInvalidMemory(int type, uint64_t address, int size) {
  fault_ = {type, uint32_t(address), size, true};
  return false;
}

void ImageMachine::FailFromError(int err) {
  uc_engine* uc = engine_->uc();
  const uint32_t eip = Reg(uc, UC_X86_REG_EIP);
  const std::string by = " by the instruction at " + Where(eip);
  const uint32_t a = fault_.address;
  const std::string bytes = std::to_string(fault_.size) + " byte(s)";
  if (!fault_.seen) {
    board_->Fail(std::string("processor fault (") + uc_strerror(uc_err(err)) + ") at " + Where(eip));
    return;
  }
  switch (fault_.type) {
    case UC_MEM_WRITE_PROT:
      if (const MappedImage* image = engine_->ImageAt(a))
        board_->Fail("write of " + bytes + " into the " + image->module + " image at " + Hex(a, 8) + " (RVA " +
                     Hex(a - image->base, 4) + ")" + by + ": the image runs from flash");
      else
        board_->Fail("write of " + bytes + " into read-only memory at " + Hex(a, 8) + by);
      return;
    case UC_MEM_WRITE_UNMAPPED:
      if (a < kStackBase && a >= kStackBase - kPageSize)
        board_->Fail("stack overflow: write of " + bytes + " at " + Hex(a, 8) + ", below the stack region" + by);
      else
        board_->Fail("write of " + bytes + " at unmapped address " + Hex(a, 8) + by);
      return;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      board_->Fail("read of " + bytes + " at unmapped address " + Hex(a, 8) + by);
      return;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      board_->Fail("jump to " + Hex(a, 8) + ", outside the images and the board's entry points, from the code at " +
                   CodeAt());
      return;
    default:
      board_->Fail(std::string("memory fault (") + uc_strerror(uc_err(err)) + ") at " + Hex(a, 8) + by);
  }
}

}  // namespace sim::emu
