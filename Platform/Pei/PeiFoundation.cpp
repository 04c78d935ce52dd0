#include "PeiFoundation.h"

#include <algorithm>

#include <cstring>

#include "../Board.h"
#include "../PiGuids.h"

namespace sim {

namespace {
constexpr uint32_t kPpiFlag = 0x00000010;
constexpr uint32_t kNotifyCallback = 0x00000020;
// Covers both notify types, callback 0x20 and dispatch 0x40. Registration takes either;
// RunNotifications runs those with the callback bit.
constexpr uint32_t kNotifyTypes = 0x00000060;
constexpr uint32_t kTerminateList = 0x80000000;
// Bounds the walk over a guest list that lacks a terminator, and sizes the local arrays that hold
// its entries.
constexpr unsigned kMaxListEntries = 64;
constexpr unsigned kServiceSlots = 28;

BoardFunction SlotFunction(unsigned slot) {
  switch (slot) {
    case 0: return BoardFunction::InstallPpi;
    case 1: return BoardFunction::ReInstallPpi;
    case 2: return BoardFunction::LocatePpi;
    case 3: return BoardFunction::NotifyPpi;
    case 4: return BoardFunction::GetBootMode;
    case 5: return BoardFunction::SetBootMode;
    case 6: return BoardFunction::GetHobList;
    case 7: return BoardFunction::CreateHob;
    default: return BoardFunction::UnsupportedService;
  }
}

// For trace text: each UTF-16 unit outside ASCII becomes '?'. Variable lookup uses the original
// name, so two names shown alike stay distinct.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}
}  // namespace

void PeiFoundation::Materialize(Machine& machine) {
  machine_ = &machine;
  GuestMemory& mem = machine.Memory();
  const unsigned ptr = mem.PointerSize();
  const size_t tableSize = 0x18 + kServiceSlots * ptr;
  servicesTable_ = mem.Allocate(tableSize);
  mem.Write64(servicesTable_, 0x5652455320494550ULL);  // "PEI SERV"
  mem.Write32(servicesTable_ + 8, (1u << 16) | 70);    // PI 1.70
  mem.Write32(servicesTable_ + 12, uint32_t(tableSize));
  for (unsigned i = 0; i < kServiceSlots; i++)
    mem.WritePointer(servicesTable_ + 0x18 + i * ptr, machine.FunctionAddress(SlotFunction(i)));
  peiServices_ = mem.Allocate(ptr);
  mem.WritePointer(peiServices_, servicesTable_);
  machine.PlacePeiServicesPointer(peiServices_);

  hobList_ = mem.Allocate(hobs.Size(), 8);
  std::vector<uint8_t> list = hobs.Build(hobList_, bootMode);
  mem.Write(hobList_, list.data(), list.size());
  hobListSize_ = list.size();
}

void PeiFoundation::PlatformReset() {
  machine_ = nullptr;
  peiServices_ = servicesTable_ = hobList_ = 0;
  hobListSize_ = 0;
  hobs = HobListBuilder();
  ppis_.clear();
  notifications_.clear();
}

std::optional<Status> PeiFoundation::Fault(const char* service, const GuidBytes* guid) {
  return Fault(service, guid, guid ? 1 : 0);
}

// Returns the status of the first fault in list order that is due. Occurrence 0 is due on each
// matching call, and 3 on the third. A fault bound to a GUID matches when that GUID is among
// `guids`, so it cannot match when count is 0.
std::optional<Status> PeiFoundation::Fault(const char* service, const GuidBytes* guids, size_t count) {
  std::optional<Status> hit;
  for (auto& f : faults) {
    if (f.service != service) continue;
    if (f.guid && std::find(guids, guids + count, *f.guid) == guids + count) continue;
    // Counting goes on after a hit, so that later faults in the list keep a correct count of
    // matching calls.
    f.seen++;
    if (!hit && (f.occurrence == 0 || f.occurrence == f.seen)) hit = f.status;
  }
  return hit;
}

void PeiFoundation::TracePei(const char* service, Status status, const GuidBytes* guid, std::optional<uint64_t> value,
                             const std::string& name) {
  TraceEvent& e = board_.trace().Append(EventKind::Pei);
  e.name = service;
  e.status = status;
  e.hasStatus = true;
  if (guid) {
    e.hasGuid = true;
    e.guid = *guid;
  }
  if (value) {
    e.hasValue = true;
    e.value = *value;
  }
  if (!name.empty()) e.More().detail = name;
}

// Lays out a table of function pointers in guest memory, each one leading module code back to a
// board function.
Addr PeiFoundation::BoardPpi(const std::vector<BoardFunction>& slots, size_t headerBytes) {
  GuestMemory& mem = machine_->Memory();
  Addr ppi = mem.Allocate(headerBytes + slots.size() * mem.PointerSize());
  for (size_t i = 0; i < slots.size(); i++)
    mem.WritePointer(ppi + headerBytes + i * mem.PointerSize(), machine_->FunctionAddress(slots[i]));
  return ppi;
}

Addr PeiFoundation::BoardDescriptor(const uint8_t* guid, Addr ppi) {
  GuestMemory& mem = machine_->Memory();
  const unsigned ptr = mem.PointerSize();
  Addr g = mem.AllocateCopy(guid, 16, 8);
  Addr d = mem.Allocate(3 * ptr);
  // The terminate flag makes this one descriptor a complete list, so Install stops after it. The
  // flags field is pointer-sized; its readers use the low 32 bits.
  mem.WritePointer(d, kPpiFlag | kTerminateList);
  mem.WritePointer(d + ptr, g);
  mem.WritePointer(d + 2 * ptr, ppi);
  return d;
}

void PeiFoundation::InstallVariablePpi() {
  Addr ppi = BoardPpi({BoardFunction::GetVariable, BoardFunction::NextVariableName}, 0);
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = "InstallPpi";
  e.More().detail = "EFI_PEI_READ_ONLY_VARIABLE2_PPI";
  // The action is recorded before Install so that events from the callbacks it triggers follow it.
  // Passing false keeps Install from adding a PEI event of its own.
  board_.trace().Add(std::move(e));
  Install(BoardDescriptor(guid::kReadOnlyVariable2Ppi.data(), ppi), false);
}

void PeiFoundation::InstallSmbusHostPpi() {
  // The two unused slots put read and write at the third and fourth places of the interface.
  Addr ppi = BoardPpi({BoardFunction::SmbusUnusedSlot, BoardFunction::SmbusUnusedSlot, BoardFunction::SmbusRead,
                       BoardFunction::SmbusWrite},
                      0);
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = "InstallPpi";
  e.More().detail = "SMBUS_HOST_PPI";
  board_.trace().Add(std::move(e));
  Install(BoardDescriptor(guid::kSmbusHostPpi.data(), ppi), false);
}

void PeiFoundation::InstallSmbus2Ppi() {
  // Execute, ArpDevice, GetArpMap, Notify, then the 16-byte Identifier of the controller (zero).
  GuestMemory& mem = machine_->Memory();
  const unsigned ptr = mem.PointerSize();
  Addr ppi = mem.Allocate(4 * ptr + 16);
  mem.WritePointer(ppi, machine_->FunctionAddress(BoardFunction::Smbus2Execute));
  for (unsigned i = 1; i < 4; i++) mem.WritePointer(ppi + i * ptr, machine_->FunctionAddress(BoardFunction::Smbus2UnusedSlot));
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = "InstallPpi";
  e.More().detail = "EFI_PEI_SMBUS2_PPI";
  board_.trace().Add(std::move(e));
  Install(BoardDescriptor(guid::kSmbus2Ppi.data(), ppi), false);
}

void PeiFoundation::InstallEndOfPeiSignal() {
  // Nothing is written to this block; it just gives the signal an address to install.
  Addr ppi = machine_->Memory().Allocate(8);
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = "InstallPpi";
  e.More().detail = "EFI_END_OF_PEI_SIGNAL_PPI";
  board_.trace().Add(std::move(e));
  Install(BoardDescriptor(guid::kEndOfPeiSignalPpi.data(), ppi), false);
}

void PeiFoundation::InstallDescriptor(Addr list, const std::string& what) {
  TraceEvent e;
  e.kind = EventKind::Action;
  e.name = "InstallPpi";
  e.More().detail = what;
  board_.trace().Add(std::move(e));
  Install(list, false);
}

void PeiFoundation::NotifyScenario(const GuidBytes& guid, std::function<void()> run) {
  Notification n{};
  n.guid = guid;
  n.flags = kNotifyCallback;
  // Shared so that the copy RunNotifications makes of the entry refers to the same function and
  // keeps it alive.
  n.scenario = std::make_shared<const std::function<void()>>(std::move(run));
  notifications_.push_back(std::move(n));
  // The entry is already registered, so a PPI installed by `run` reaches it through Install.
  // Looping up to the live size would run it twice for that PPI.
  const size_t at = notifications_.size() - 1, installed = ppis_.size();
  for (size_t i = 0; i < installed; i++) {
    RunNotifications(ppis_[i], at, at + 1);
    if (board_.Stopped()) break;
  }
}

// `instance` drops only on a GUID match, because && skips the decrement otherwise: instance 1
// gives the second PPI with this GUID.
std::optional<Addr> PeiFoundation::FindPpi(const GuidBytes& guid, unsigned instance) const {
  for (const auto& p : ppis_)
    if (p.guid == guid && instance-- == 0) return p.ppi;
  return std::nullopt;
}

// Works in two passes: the whole list is read and checked first, then its PPIs are added. A bad
// entry or a missing terminator therefore installs nothing, even when earlier entries were good.
Status PeiFoundation::Install(Addr list, bool traced) {
  GuestMemory& mem = machine_->Memory();
  const unsigned ptr = mem.PointerSize();
  InstalledPpi added[kMaxListEntries];
  size_t count = 0;
  Status status = kSuccess;
  if (list == 0) status = kInvalidParameter;
  for (unsigned i = 0; status == kSuccess; i++) {
    if (i == kMaxListEntries) {
      status = kInvalidParameter;  // no terminator in sight
      break;
    }
    Addr d = list + i * 3 * ptr;
    uint32_t flags = uint32_t(mem.ReadPointer(d));
    Addr guidPtr = mem.ReadPointer(d + ptr);
    if ((flags & kPpiFlag) == 0 || guidPtr == 0) {
      status = kInvalidParameter;
      break;
    }
    InstalledPpi p{};
    mem.Read(guidPtr, p.guid.data(), 16);
    p.descriptor = d;
    p.ppi = mem.ReadPointer(d + 2 * ptr);
    added[count++] = p;
    if (flags & kTerminateList) break;
  }
  // Dropping the entries also leaves the GUID out of the failure's trace event; a success shows
  // the first GUID of the list.
  if (status != kSuccess) count = 0;
  if (traced) TracePei("InstallPpi", status, count == 0 ? nullptr : &added[0].guid);
  if (status != kSuccess) return status;
  const size_t waiting = notifications_.size();  // those registered before this installation
  for (size_t i = 0; i < count; i++) {
    // Added before its callbacks run, so that they can locate it. If one of them registers a
    // notification, NotifyPpi runs that for this PPI, which is why the range here ends at
    // `waiting`.
    ppis_.push_back(added[i]);
    RunNotifications(added[i], 0, waiting);
    if (board_.Stopped()) break;
  }
  return kSuccess;
}

// Takes the PPI by value because callers pass elements of ppis_, and a callback that installs
// another PPI may move that vector.
void PeiFoundation::RunNotifications(InstalledPpi ppi, size_t first, size_t end) {
  for (size_t i = first; i < end; i++) {
    const Notification n = notifications_[i];  // what it runs may register more and move the list
    if (n.guid != ppi.guid || (n.flags & kNotifyCallback) == 0) continue;
    if (n.scenario) (*n.scenario)();
    else board_.CallModule(n.function, CallKind::Notify, {peiServices_, n.descriptor, ppi.ppi});
    if (board_.Stopped()) return;
  }
}

// Reads the GUIDs of a PPI list without installing it, so that a fault bound to any of them can be
// matched beforehand. A malformed list gives the GUIDs up to the bad entry.
std::vector<GuidBytes> PeiFoundation::ListGuids(Addr list) const {
  std::vector<GuidBytes> out;
  if (list == 0) return out;
  GuestMemory& mem = machine_->Memory();
  const unsigned ptr = mem.PointerSize();
  for (unsigned i = 0; i < kMaxListEntries; i++) {
    const Addr d = list + i * 3 * ptr;
    const uint32_t flags = uint32_t(mem.ReadPointer(d));
    const Addr guidPtr = mem.ReadPointer(d + ptr);
    if ((flags & kPpiFlag) == 0 || guidPtr == 0) break;  // where Install stops reading too
    GuidBytes g;
    mem.Read(guidPtr, g.data(), 16);
    out.push_back(g);
    if (flags & kTerminateList) break;
  }
  return out;
}

Status PeiFoundation::InstallPpi(const uint64_t* args) {
  // The guest list is read here just when faults are configured. A fault that hits returns before
  // Install, so no PPI is added and no callback runs.
  const std::vector<GuidBytes> listed = faults.empty() ? std::vector<GuidBytes>{} : ListGuids(args[1]);
  if (std::optional<Status> f = Fault("InstallPpi", listed.data(), listed.size())) {
    TracePei("InstallPpi", *f);
    return *f;
  }
  return Install(args[1], true);
}

Status PeiFoundation::LocatePpi(const uint64_t* args) {
  GuestMemory& mem = machine_->Memory();
  // Null pointers are refused before Fault is asked, so such a call does not count towards a
  // fault's occurrence. GetBootMode and GetHobList ask Fault first, so there it does.
  if (args[1] == 0 || args[4] == 0) {
    TracePei("LocatePpi", kInvalidParameter);
    return kInvalidParameter;
  }
  GuidBytes guid;
  mem.Read(args[1], guid.data(), 16);
  if (std::optional<Status> f = Fault("LocatePpi", &guid)) {
    TracePei("LocatePpi", *f, &guid);
    return *f;
  }
  uint64_t instance = args[2];
  for (const auto& p : ppis_) {
    if (p.guid != guid || instance-- != 0) continue;
    // The descriptor output is optional; the PPI output was required above.
    if (args[3]) mem.WritePointer(args[3], p.descriptor);
    mem.WritePointer(args[4], p.ppi);
    TracePei("LocatePpi", kSuccess, &guid);
    return kSuccess;
  }
  TracePei("LocatePpi", kNotFound, &guid);
  return kNotFound;
}

// Like Install, checks the whole list before registering any of it. Then it runs the new callbacks
// for the PPIs already present.
Status PeiFoundation::NotifyPpi(const uint64_t* args) {
  GuestMemory& mem = machine_->Memory();
  const unsigned ptr = mem.PointerSize();
  Notification list[kMaxListEntries];
  GuidBytes guids[kMaxListEntries];
  size_t count = 0;
  Status status = args[1] == 0 ? kInvalidParameter : kSuccess;
  for (unsigned i = 0; status == kSuccess; i++) {
    if (i == kMaxListEntries) {
      status = kInvalidParameter;
      break;
    }
    Addr d = args[1] + i * 3 * ptr;
    Notification n{};
    n.flags = uint32_t(mem.ReadPointer(d));
    Addr guidPtr = mem.ReadPointer(d + ptr);
    n.function = mem.ReadPointer(d + 2 * ptr);
    n.descriptor = d;
    if ((n.flags & kNotifyTypes) == 0 || guidPtr == 0 || n.function == 0) {
      status = kInvalidParameter;
      break;
    }
    mem.Read(guidPtr, n.guid.data(), 16);
    guids[count] = n.guid;
    list[count++] = n;
    if (n.flags & kTerminateList) break;
  }
  // Asked even for a bad list, with the GUIDs read so far, and a hit replaces the status found
  // above.
  if (std::optional<Status> f = Fault("NotifyPpi", guids, count)) status = *f;
  // The event is completed before any callback runs, since callbacks may add events of their own.
  TraceEvent& e = board_.trace().Append(EventKind::Pei);
  e.name = "NotifyPpi";
  if (count) e.More().guids.assign(guids, guids + count);
  e.status = status;
  e.hasStatus = true;
  if (status != kSuccess) return status;
  const size_t first = notifications_.size();
  notifications_.insert(notifications_.end(), list, list + count);
  // A callback whose PPI is already installed runs at once.
  const size_t installed = ppis_.size();
  // Goes PPI by PPI in installation order, running the new entries for each. PPIs that callbacks
  // install are left to Install, which already sees these entries.
  for (size_t i = 0; i < installed; i++) {
    RunNotifications(ppis_[i], first, first + count);
    if (board_.Stopped()) break;
  }
  return kSuccess;
}

Status PeiFoundation::GetBootMode(const uint64_t* args) {
  if (std::optional<Status> f = Fault("GetBootMode", nullptr)) {
    TracePei("GetBootMode", *f);
    return *f;
  }
  if (args[1] == 0) {
    TracePei("GetBootMode", kInvalidParameter);
    return kInvalidParameter;
  }
  machine_->Memory().Write32(args[1], bootMode);
  TracePei("GetBootMode", kSuccess, nullptr, bootMode);
  return kSuccess;
}

Status PeiFoundation::SetBootMode(const uint64_t* args) {
  if (std::optional<Status> f = Fault("SetBootMode", nullptr)) {
    TracePei("SetBootMode", *f);
    return *f;
  }
  bootMode = uint32_t(args[1]);
  TracePei("SetBootMode", kSuccess, nullptr, bootMode);
  return kSuccess;
}

Status PeiFoundation::GetHobList(const uint64_t* args) {
  if (std::optional<Status> f = Fault("GetHobList", nullptr)) {
    TracePei("GetHobList", *f);
    return *f;
  }
  if (args[1] == 0) {
    TracePei("GetHobList", kInvalidParameter);
    return kInvalidParameter;
  }
  // Each successful call hands out the address of the one list Materialize wrote.
  machine_->Memory().WritePointer(args[1], hobList_);
  TracePei("GetHobList", kSuccess);
  return kSuccess;
}

// Supports the usual two calls: one with a small size to learn the length, then one with a buffer.
// The name is matched as UTF-16 together with the GUID.
Status PeiFoundation::GetVariable(const uint64_t* args) {
  GuestMemory& mem = machine_->Memory();
  const Addr nameAddr = args[1], guidAddr = args[2], attrAddr = args[3], sizeAddr = args[4], data = args[5];
  if (nameAddr == 0 || guidAddr == 0 || sizeAddr == 0) {
    TracePei("GetVariable", kInvalidParameter);
    return kInvalidParameter;
  }
  std::u16string name;
  for (unsigned i = 0;; i++) {
    // Up to 255 characters and a terminator are accepted. Beyond that the board is told of a
    // failure, and no PEI event is traced.
    if (i == 256) {
      board_.Fail("GetVariable: variable name without a terminator");
      return kInvalidParameter;
    }
    char16_t c = char16_t(mem.Read16(nameAddr + 2 * i));
    if (c == 0) break;
    name += c;
  }
  GuidBytes guid;
  mem.Read(guidAddr, guid.data(), 16);
  const std::string shown = Utf8(name);
  if (std::optional<Status> f = Fault("GetVariable", &guid)) {
    TracePei("GetVariable", *f, &guid, {}, shown);
    return *f;
  }
  const StoredVariable* v = variables.Find(name, guid);
  if (!v) {
    TracePei("GetVariable", kNotFound, &guid, {}, shown);
    return kNotFound;
  }
  const uint64_t capacity = mem.ReadPointer(sizeAddr);
  // Written before the capacity check so that a short call learns the size needed: capacity 0 for
  // a 12-byte variable stores 12 and returns buffer too small.
  mem.WritePointer(sizeAddr, v->data.size());
  if (capacity < v->data.size()) {
    TracePei("GetVariable", kBufferTooSmall, &guid, v->data.size(), shown);
    return kBufferTooSmall;
  }
  if (!v->data.empty()) {
    // A null buffer is an error just when there are bytes to copy; an empty variable succeeds
    // without one.
    if (data == 0) {
      TracePei("GetVariable", kInvalidParameter, &guid, v->data.size(), shown);
      return kInvalidParameter;
    }
    mem.Write(data, v->data.data(), v->data.size());
  }
  // Reached on success alone, so a buffer-too-small call leaves the attributes untouched.
  if (attrAddr) mem.Write32(attrAddr, v->attributes);
  TracePei("GetVariable", kSuccess, &guid, v->data.size(), shown);
  return kSuccess;
}

// Variables cannot be enumerated: the call is traced and refused, and its arguments are not read.
Status PeiFoundation::NextVariableName(const uint64_t*) {
  TracePei("NextVariableName", kUnsupported);
  return kUnsupported;
}

}  // namespace sim
