/* Base types, status codes, GUIDs and the calling convention of the modules and of their callers
   outside a platform build (the tests, the simulated board, a bare C module). A platform build
   takes the same names from its base package instead, so the public headers use only names that
   both define alike. Plain C11 and C++17. The IA32 build has 4-byte pointers, the host build 8. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
#ifdef __cplusplus
typedef char16_t CHAR16;
#else
typedef uint16_t CHAR16; /* the type of a C11 u"..." literal's elements */
#endif
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#if defined(MDE_CPU_IA32) || defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

/* Layout checks that hold in both languages, under the names a base package gives them. */
#ifdef __cplusplus
#define STATIC_ASSERT static_assert
#define ALIGNOF(TYPE) alignof(TYPE)
#else
#define STATIC_ASSERT _Static_assert
#define ALIGNOF(TYPE) _Alignof(TYPE)
#endif
#define OFFSET_OF(TYPE, Field) ((UINTN)__builtin_offsetof(TYPE, Field))

typedef UINTN EFI_STATUS;
typedef UINT32 EFI_BOOT_MODE;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

/* Error codes carry the top bit of the native word (bit 31 on IA32). */
#define EFI_MAX_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
#define EFIERR(a) (EFI_MAX_BIT | (UINTN)(a))
#define EFI_ERROR(a) (((INTN)(EFI_STATUS)(a)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_TIMEOUT EFIERR(18)

/* A GUID's value is written once, as an initializer macro (NAME_GUID) in the header that owns it;
   its name (gNameGuid) is declared there and defined by one translation unit of the program. */
typedef struct _EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
STATIC_ASSERT(OFFSET_OF(EFI_GUID, Data4) == 8, "EFI_GUID Data4 offset");
