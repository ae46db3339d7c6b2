// A program's own data resources (RT_RCDATA): EnumResourceNames, FindResource, LoadResource,
// LockResource, SizeofResource.
//
// A program carries its data resources compiled in: vorn_add_rcdata(<target> NAME <file>
// [COMPRESS]) in CMake turns a file (compressed in the SZDD format first with COMPRESS) into a
// registration the program makes at start-up. Names are kept in capitals and found without regard
// to case; EnumResourceNames gives them in the order of their names, as Windows gives named
// resources. The program's module is the null module or GetModuleHandle(NULL)'s; any other gives
// ERROR_RESOURCE_DATA_NOT_FOUND.
#pragma once

#include <cstddef>
#include <string>

#include <platform/win32/errors.h>
#include <platform/win32/modules.h>
#include <platform/wintypes.h>

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#endif
#define RT_RCDATA MAKEINTRESOURCEA(10)

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_ENUM_USER_STOP 15106L

typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef BOOL (*ENUMRESNAMEPROCA)(HMODULE hModule, LPCSTR lpType, LPSTR lpName, LONG_PTR lParam);

// Calls the procedure with each name of the type; FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when
// the module has none, with ERROR_RESOURCE_ENUM_USER_STOP when the procedure stopped it.
BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam);
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

namespace vorn::win32 {

// What vorn_add_rcdata compiles in: registers the bytes (which must outlive the program) under the
// name and type RT_RCDATA.
struct RcDataRegistration {
  RcDataRegistration(const char* name, const unsigned char* data, size_t size);
};

// Failures for tests: the next call of the step for the resource `name` (empty: any) fails with
// `error`; the enumeration fails before calling the procedure. Cleared by ResetResourceFaults.
enum class ResourceStep { Enumerate, Find, Load, Lock };
void InjectResourceFault(ResourceStep step, const std::string& name, DWORD error);
void ResetResourceFaults();
// Tests: replaces the bytes of a registered resource (a damaged copy); the bytes must live on.
void ReplaceResourceForTest(const std::string& name, const unsigned char* data, size_t size);

}  // namespace vorn::win32
