/* Stand-in for the base package's Uefi/UefiBaseType.h: status codes and EFI_GUID as a typedef of
   GUID. Only for the header test. */
#ifndef STANDIN_UEFI_BASE_TYPE_H_
#define STANDIN_UEFI_BASE_TYPE_H_

#include <Base.h>

typedef GUID EFI_GUID;
typedef RETURN_STATUS EFI_STATUS;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define EFI_ERROR(A) RETURN_ERROR(A)
#define EFI_SUCCESS RETURN_SUCCESS
#define EFI_INVALID_PARAMETER ENCODE_ERROR(2)
#define EFI_UNSUPPORTED ENCODE_ERROR(3)
#define EFI_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define EFI_NOT_READY ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR ENCODE_ERROR(7)
#define EFI_NOT_FOUND ENCODE_ERROR(14)
#define EFI_TIMEOUT ENCODE_ERROR(18)

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

#endif
