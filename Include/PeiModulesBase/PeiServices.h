/* PEI services table, PPI and notify descriptors and boot modes, in the IA32 layout of the
   UEFI Platform Initialization standard (the host build keeps the same field order with
   native pointers). */
#pragma once

#include "PeiModulesBase/BaseTypes.h"

typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_PPI_DESCRIPTOR EFI_PEI_PPI_DESCRIPTOR;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;

typedef VOID *EFI_PEI_FILE_HANDLE;

typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                        VOID *Ppi);

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                  EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                               UINT16 Length, VOID **Hob);
typedef VOID *EFI_PEI_SERVICE_SLOT; /* services this system never calls */

typedef struct _EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 0x18, "table header is 0x18 bytes");

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL /* "PEI SERV" */

struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_SERVICE_SLOT FfsFindNextVolume;
  EFI_PEI_SERVICE_SLOT FfsFindNextFile;
  EFI_PEI_SERVICE_SLOT FfsFindSectionData;
  EFI_PEI_SERVICE_SLOT InstallPeiMemory;
  EFI_PEI_SERVICE_SLOT AllocatePages;
  EFI_PEI_SERVICE_SLOT AllocatePool;
  EFI_PEI_SERVICE_SLOT CopyMem;
  EFI_PEI_SERVICE_SLOT SetMem;
  EFI_PEI_SERVICE_SLOT ReportStatusCode;
  EFI_PEI_SERVICE_SLOT ResetSystem;
  EFI_PEI_SERVICE_SLOT CpuIo;
  EFI_PEI_SERVICE_SLOT PciCfg;
  EFI_PEI_SERVICE_SLOT FfsFindFileByName;
  EFI_PEI_SERVICE_SLOT FfsGetFileInfo;
  EFI_PEI_SERVICE_SLOT FfsGetVolumeInfo;
  EFI_PEI_SERVICE_SLOT RegisterForShadow;
  EFI_PEI_SERVICE_SLOT FindSectionData3;
  EFI_PEI_SERVICE_SLOT FfsGetFileInfo2;
  EFI_PEI_SERVICE_SLOT ResetSystem2;
  EFI_PEI_SERVICE_SLOT FreePages;
};
/* Slot i of the table sits at 0x18 + i * sizeof(VOID *): 0x18..0x84 on IA32, table size 0x88. */
#define PEI_SERVICE_SLOT_OFFSET(i) (0x18 + (i) * sizeof(VOID *))
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == PEI_SERVICE_SLOT_OFFSET(0), "InstallPpi slot");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == PEI_SERVICE_SLOT_OFFSET(2), "LocatePpi slot");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == PEI_SERVICE_SLOT_OFFSET(3), "NotifyPpi slot");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, GetBootMode) == PEI_SERVICE_SLOT_OFFSET(4), "GetBootMode slot");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == PEI_SERVICE_SLOT_OFFSET(6), "GetHobList slot");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, FreePages) == PEI_SERVICE_SLOT_OFFSET(27), "FreePages slot");
STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == PEI_SERVICE_SLOT_OFFSET(28), "services table size");

/* Indices of the slots, as the simulated Foundation fills them. */
typedef enum {
  PeiServiceInstallPpi = 0,
  PeiServiceReInstallPpi = 1,
  PeiServiceLocatePpi = 2,
  PeiServiceNotifyPpi = 3,
  PeiServiceGetBootMode = 4,
  PeiServiceSetBootMode = 5,
  PeiServiceGetHobList = 6,
  PeiServiceCreateHob = 7,
  PeiServiceCount = 28
} PEI_SERVICE_INDEX;

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

struct _EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
};

struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
STATIC_ASSERT(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * sizeof(VOID *), "PPI descriptor: three words");
STATIC_ASSERT(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * sizeof(VOID *), "notify descriptor: three words");
STATIC_ASSERT(OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof(VOID *), "descriptor PPI pointer");

#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION 0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES 0x02
#define BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS 0x03
#define BOOT_WITH_DEFAULT_SETTINGS 0x04
#define BOOT_ON_S4_RESUME 0x05
#define BOOT_ON_S5_RESUME 0x06
#define BOOT_WITH_MFG_MODE_SETTINGS 0x07
#define BOOT_ON_S2_RESUME 0x10
#define BOOT_ON_S3_RESUME 0x11
#define BOOT_ON_FLASH_UPDATE 0x12
#define BOOT_IN_RECOVERY_MODE 0x20
