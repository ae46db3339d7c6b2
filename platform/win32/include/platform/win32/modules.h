// Loaded modules: GetModuleHandle and GetProcAddress.
//
// The modules this machine has loaded in every process are the program itself (a null name) and
// "kernel32" (with or without ".dll", any case). kernel32 offers, looked up by name, the two calls
// that switch off and restore a 32-bit process's file-system redirection (the programs here are
// 64-bit, where the calls change nothing) and GetNativeSystemInfo (platform/win32/sysinfo.h). Any other module gives ERROR_MOD_NOT_FOUND, any other
// name ERROR_PROC_NOT_FOUND.
#pragma once

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

typedef void* HMODULE;
typedef void* HINSTANCE;
// The generic function pointer a lookup returns; callers cast it to the call's own type.
typedef void (*FARPROC)();

HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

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

}  // namespace vorn::win32
