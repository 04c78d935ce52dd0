// The simulated PEI Foundation: PPI database, notifications, boot mode, HOB list, and the
// read-only variable PPI. The services follow the UEFI PI semantics the modules rely on, and
// each can be made to fail on demand.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../GuestMemory.h"
#include "../Machine.h"
#include "../Trace.h"
#include "HobList.h"
#include "VariableStore.h"

namespace sim {

class Board;

// A PEI service (or GetVariable) made to fail: matched by service name ("LocatePpi",
// "GetVariable", ...), optionally by GUID, and by occurrence (1 = first matching call, 0 = every).
struct ServiceFault {
  std::string service;
  std::optional<GuidBytes> guid;
  unsigned occurrence = 0;
  Status status = kNotFound;
  unsigned seen = 0;
};

class PeiFoundation {
 public:
  explicit PeiFoundation(Board& board) : board_(board) {}

  // Configuration, before the boot.
  uint32_t bootMode = 0x00;  // BOOT_WITH_FULL_CONFIGURATION
  HobListBuilder hobs;
  VariableStore variables;
  std::vector<ServiceFault> faults;

  // Builds the services table, the PEI services pointer and the HOB list in guest memory.
  void Materialize(Machine& machine);
  // A platform reset: nothing of the boot's memory is left (no PPI, notification, services table
  // or HOB list, and no HOB to lay until they are given again). The stored variables stay (they
  // are in flash), and so do the faults with the calls they have seen (they count over the run).
  void PlatformReset();
  Addr PeiServices() const { return peiServices_; }
  Addr HobListAddress() const { return hobList_; }
  size_t HobListSize() const { return hobListSize_; }

  // The board's own PPIs (installed by scenario actions; traced as actions, not as service calls).
  void InstallVariablePpi();
  void InstallSmbusHostPpi();
  void InstallSmbus2Ppi();
  void InstallEndOfPeiSignal();
  // A descriptor list already in guest memory, installed on behalf of the scenario.
  void InstallDescriptor(Addr descriptorList, const std::string& what);
  // A notification of a consumer the scenario plays: `run` is called each time a PPI of `guid` is
  // installed, in registration order with the modules' callbacks, and at once for one already
  // installed (as NotifyPpi runs a module's callback).
  void NotifyScenario(const GuidBytes& guid, std::function<void()> run);
  // A PPI installed by anyone, for consumers the scenario drives: the PPI pointer, or nullopt.
  std::optional<Addr> FindPpi(const GuidBytes& guid, unsigned instance = 0) const;
  bool IsInstalled(const GuidBytes& guid) const { return FindPpi(guid).has_value(); }

  // Service entry points (arguments as module code passed them). Return the IA32 status.
  Status InstallPpi(const uint64_t* args);
  Status LocatePpi(const uint64_t* args);
  Status NotifyPpi(const uint64_t* args);
  Status GetBootMode(const uint64_t* args);
  Status SetBootMode(const uint64_t* args);
  Status GetHobList(const uint64_t* args);
  Status GetVariable(const uint64_t* args);
  Status NextVariableName(const uint64_t* args);

 private:
  struct InstalledPpi {
    GuidBytes guid;
    Addr descriptor;
    Addr ppi;
  };
  struct Notification {
    GuidBytes guid;
    Addr descriptor;
    Addr function;
    uint32_t flags;
    // A notification of the scenario's own, in place of module code (shared: the notification is
    // copied before it runs, since what it runs may register more).
    std::shared_ptr<const std::function<void()>> scenario;
  };

  std::optional<Status> Fault(const char* service, const GuidBytes* guid);
  // For the services that take a list of PPIs: a fault with a GUID matches a call whose list
  // holds that GUID anywhere.
  std::optional<Status> Fault(const char* service, const GuidBytes* guids, size_t count);
  // The GUIDs of a PPI descriptor list as far as Install reads it (for fault matching only).
  std::vector<GuidBytes> ListGuids(Addr list) const;
  void TracePei(const char* service, Status status, const GuidBytes* guid = nullptr,
                std::optional<uint64_t> value = {}, const std::string& name = {});
  // Adds a PPI list to the database and runs the callbacks waiting for its GUIDs.
  Status Install(Addr descriptorList, bool traced);
  // Runs the callbacks for `ppi` among notifications [first, end) (registered ones stay where they
  // are: the list only grows).
  void RunNotifications(InstalledPpi ppi, size_t first, size_t end);
  Addr BoardPpi(const std::vector<BoardFunction>& slots, size_t headerBytes);
  Addr BoardDescriptor(const uint8_t* guid, Addr ppi);

  Board& board_;
  Machine* machine_ = nullptr;
  Addr peiServices_ = 0;
  Addr servicesTable_ = 0;
  Addr hobList_ = 0;
  size_t hobListSize_ = 0;
  std::vector<InstalledPpi> ppis_;
  std::vector<Notification> notifications_;
};

}  // namespace sim
