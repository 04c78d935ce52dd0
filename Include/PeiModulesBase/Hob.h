// HOB headers as the UEFI Platform Initialization standard defines them.
#pragma once

#include "PeiModulesBase/BaseTypes.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct _EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // length of the whole HOB, a multiple of 8
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");

typedef struct _EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // data follows
} EFI_HOB_GUID_TYPE;
STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 0x18, "GUID HOB data starts at 0x18");
STATIC_ASSERT(OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name at 8");

typedef struct _EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
STATIC_ASSERT(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 0x38, "handoff HOB is 0x38 bytes");
