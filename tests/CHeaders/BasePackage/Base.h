/* Stand-in for a platform base package's Base.h: the names our public headers may use, declared
   the way the base package declares them (VOID and CONST as macros, GUID as a typedef of an
   anonymous structure, STATIC_ASSERT, OFFSET_OF and ALIGNOF under these names, the integer types
   from the compiler's own types). Only for the header test; never shipped. */
#ifndef STANDIN_BASE_H_
#define STANDIN_BASE_H_

#if defined(__i386__) || defined(_M_IX86)
#define MDE_CPU_IA32
typedef unsigned int UINTN;
typedef int INTN;
#define MAX_BIT 0x80000000
#define EFIAPI __attribute__((cdecl))
#else
typedef unsigned long long UINTN;
typedef long long INTN;
#define MAX_BIT 0x8000000000000000ULL
#define EFIAPI
#endif
typedef unsigned long long UINT64;
typedef long long INT64;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned short UINT16;
typedef unsigned short CHAR16;
typedef short INT16;
typedef unsigned char BOOLEAN;
typedef unsigned char UINT8;
typedef char CHAR8;
typedef signed char INT8;

#define VOID void
#define CONST const
#define STATIC static
#define IN
#define OUT
#define OPTIONAL
#define TRUE ((BOOLEAN)(1 == 1))
#define FALSE ((BOOLEAN)(0 == 1))

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;

typedef UINTN RETURN_STATUS;
#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)
#define RETURN_SUCCESS ((RETURN_STATUS)0)

#define OFFSET_OF(TYPE, Field) ((UINTN) __builtin_offsetof(TYPE, Field))
#if defined(__cplusplus)
#define ALIGNOF(TYPE) alignof(TYPE)
#define STATIC_ASSERT static_assert
#else
#define ALIGNOF(TYPE) _Alignof(TYPE)
#define STATIC_ASSERT _Static_assert
#endif

#endif
