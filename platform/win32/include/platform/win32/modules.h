// Modules: GetModuleHandle, LoadLibrary, GetProcAddress and FreeLibrary.
//
// Built into every process: the program itself (a null name), "kernel32" and "ntdll" (with or
// without ".dll", any case). kernel32 offers, looked up by name, the two calls that switch off and
// restore a 32-bit process's file-system redirection (the programs here are 64-bit, where the
// calls change nothing) and GetNativeSystemInfo (platform/win32/sysinfo.h). ntdll offers
// RtlGetVersion.
//
// LoadLibraryA loads any other DLL from the machine's C: tree: the name (".dll" added when it has
// no extension), matched without regard to case, in the program's folder and then the system
// folder (or a drive path as given). The file there is a shared object of this system, loaded with
// its own symbols; GetProcAddress finds its exported functions by name. Loading a loaded module
// again counts it once more; FreeLibrary unloads it at the last release. A name that finds no file,
// or a file that does not load, gives ERROR_MOD_NOT_FOUND; a missing function ERROR_PROC_NOT_FOUND.
#pragma once

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#include <string>

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

typedef void* HMODULE;
typedef void* HINSTANCE;
// The generic function pointer a lookup returns; callers cast it to the call's own type.
typedef void (*FARPROC)();

HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// ntdll's version query, as GetProcAddress hands it out.
typedef struct _RTL_OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;
typedef LONG (*RtlGetVersionProc)(PRTL_OSVERSIONINFOW lpVersionInformation);

// kernel32's redirection calls, as GetProcAddress hands them out.
typedef BOOL (*Wow64DisableWow64FsRedirectionProc)(PVOID* OldValue);
typedef BOOL (*Wow64RevertWow64FsRedirectionProc)(PVOID OldValue);

namespace vorn::win32 {

// For tests: what kernel32 offers and how its redirection calls behave.
struct Wow64Calls {
  int disables = 0;  // calls of Wow64DisableWow64FsRedirection
  int reverts = 0;   // calls of Wow64RevertWow64FsRedirection
};
// Whether kernel32 exports the two calls (a system without them when false).
void SetWow64CallsExported(bool exported);
// The next disable calls fail with `error` (ERROR_SUCCESS: they succeed again).
void SetWow64DisableFailure(DWORD error);
Wow64Calls Wow64CallCounts();
void ResetWow64Calls();  // exported, succeeding, counts at 0
// The host path a loaded module came from; empty for a built-in or unknown handle.
std::string ModulePath(HMODULE module);

}  // namespace vorn::win32
