// SmbusBridgePei as the host build provides it: entry point and the functions the board and the
// trace name (the module is C: its functions are declared here as C functions).
#include "HostBackend/HostMachine.h"
#include "PeiModulesBase/PiPei.h"

extern "C" {
EFI_STATUS EFIAPI SmbusBridgePeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI SmbusBridgeOnSmbus2(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                      VOID* Ppi);
EFI_STATUS EFIAPI SmbusBridgeRead(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN* Length, VOID* Buffer);
EFI_STATUS EFIAPI SmbusBridgeWrite(UINTN SlaveAddress, UINTN Command, UINTN Operation, UINTN* Length, VOID* Buffer);
}

namespace sim {

HostModule SmbusBridgePeiHostModule() {
  return {"SmbusBridgePei",
          reinterpret_cast<const void*>(&SmbusBridgePeiEntryPoint),
          {
              {reinterpret_cast<const void*>(&SmbusBridgeOnSmbus2), "SmbusBridgeOnSmbus2"},
              {reinterpret_cast<const void*>(&SmbusBridgeRead), "SmbusBridgeRead"},
              {reinterpret_cast<const void*>(&SmbusBridgeWrite), "SmbusBridgeWrite"},
          }};
}

}  // namespace sim
