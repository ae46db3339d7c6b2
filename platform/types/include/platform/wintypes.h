// Windows base types, keeping their Windows widths on 64-bit Linux: DWORD, ULONG and LONG are
// 32 bits, pointers and the _PTR types are 64 bits. Shared by the driver, the stand-ins and the
// programs so that every layer agrees on record layouts.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t UCHAR, BYTE, BOOLEAN;
typedef char CHAR;
typedef uint16_t USHORT, WORD;
typedef int16_t SHORT;
typedef uint32_t ULONG, DWORD, UINT;
typedef int32_t LONG, INT, BOOL;
typedef uint64_t ULONGLONG, ULONG64, DWORD64;
typedef int64_t LONGLONG, LONG64;
typedef uintptr_t ULONG_PTR, DWORD_PTR, UINT_PTR, SIZE_T;
typedef intptr_t LONG_PTR, INT_PTR, SSIZE_T;
typedef char16_t WCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* HANDLE;
typedef LONG NTSTATUS;

typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef ULONGLONG* PULONGLONG;
typedef LONGLONG* PLONGLONG;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef HANDLE* PHANDLE;

// The Win32 spellings of the same pointers.
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef HANDLE* LPHANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit longs");
static_assert(sizeof(USHORT) == 2 && sizeof(WCHAR) == 2, "16-bit words and wide characters");
static_assert(sizeof(ULONG_PTR) == sizeof(void*), "pointer-sized integers");

// 64-bit integer with its two 32-bit halves, as the kernel and Win32 use it.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");

// A 16-byte globally unique id.
typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "GUID");

#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
