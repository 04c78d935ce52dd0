/* Stand-in for the base package's Pi/PiPeiCis.h: the PEI services table and the descriptors
   with the names and layouts a platform build sees there. Only for the header test. */
#ifndef STANDIN_PI_PEI_CIS_H_
#define STANDIN_PI_PEI_CIS_H_

/* Declares the C types through which a module calls PEI services: a table of function pointers,
   and the descriptors passed to it to publish a PPI or ask for a notification. A caller holds a
   pointer to the table pointer, calls through a slot and passes that same double pointer as the
   first argument. The table and the notify descriptor are named before their bodies because the
   function types refer to them. The base types, EFI_TABLE_HEADER and EFI_BOOT_MODE must already be
   declared. */
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
typedef VOID *EFI_PEI_FILE_HANDLE;

typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(IN EFI_PEI_FILE_HANDLE FileHandle,
                                                  IN CONST EFI_PEI_SERVICES **PeiServices);
/* PeiServices is not CONST here, unlike in the entry point above, so a callback must be declared
   with exactly this signature to match without a cast. */
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(IN EFI_PEI_SERVICES **PeiServices,
                                                        IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                        IN VOID *Ppi);

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
/* The mask of both notify kinds: 0x20 | 0x40 = 0x60. */
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
/* Set in the Flags of a list's last descriptor; the services receive no count, so without it a
   walk would run past the end. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  /* On IA32 the three fields take 4 bytes each, giving the 12 bytes that PublicHeaders.c asserts. */
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                IN CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  IN CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  IN CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
/* Instance counts from 0 among PPIs with the same GUID. PpiDescriptor may be null when only the
   interface is wanted, as PublicHeadersCaller does. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_GUID *Guid,
                                               IN UINTN Instance, IN OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               IN OUT VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  OUT EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(IN CONST EFI_PEI_SERVICES **PeiServices, IN EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(IN CONST EFI_PEI_SERVICES **PeiServices, OUT VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT16 Type,
                                               IN UINT16 Length, IN OUT VOID **Hob);
/* Keeps a slot's pointer width without its signature, so a call through such a slot does not
   compile. */
typedef VOID *EFI_PEI_SERVICE_NOT_USED_HERE;

/* Slot order is the binary interface. On IA32 the header takes 0x18 bytes, so NotifyPpi, the
   fourth slot, sits at 0x18 + 3 * 4 = 0x24. */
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
  EFI_PEI_SERVICE_NOT_USED_HERE FfsFindNextVolume;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsFindNextFile;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsFindSectionData;
  EFI_PEI_SERVICE_NOT_USED_HERE InstallPeiMemory;
  EFI_PEI_SERVICE_NOT_USED_HERE AllocatePages;
  EFI_PEI_SERVICE_NOT_USED_HERE AllocatePool;
  EFI_PEI_SERVICE_NOT_USED_HERE CopyMem;
  EFI_PEI_SERVICE_NOT_USED_HERE SetMem;
  EFI_PEI_SERVICE_NOT_USED_HERE ReportStatusCode;
  EFI_PEI_SERVICE_NOT_USED_HERE ResetSystem;
  EFI_PEI_SERVICE_NOT_USED_HERE CpuIo;
  EFI_PEI_SERVICE_NOT_USED_HERE PciCfg;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsFindFileByName;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsGetFileInfo;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsGetVolumeInfo;
  EFI_PEI_SERVICE_NOT_USED_HERE RegisterForShadow;
  EFI_PEI_SERVICE_NOT_USED_HERE FindSectionData3;
  EFI_PEI_SERVICE_NOT_USED_HERE FfsGetFileInfo2;
  EFI_PEI_SERVICE_NOT_USED_HERE ResetSystem2;
  /* The 28th slot, which brings the IA32 size to 0x18 + 28 * 4 = 0x88; dropping an untyped slot
     would break that assertion. */
  EFI_PEI_SERVICE_NOT_USED_HERE FreePages;
};

#endif
