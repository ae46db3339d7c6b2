#include <platform/win32/modules.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include <platform/registry.h>
#include <platform/win32/sysinfo.h>

namespace {

// Stand-in module handles: addresses of objects of this library, never dereferenced by callers.
char programModule;
char kernel32Module;

// The value the disable call hands back: redirection was on before.
char redirectionWasOn;

std::atomic<bool> exported{true};
std::atomic<DWORD> disableFailure{ERROR_SUCCESS};
std::atomic<int> disables{0};
std::atomic<int> reverts{0};

BOOL DisableRedirection(PVOID* oldValue) {
  ++disables;
  if (oldValue == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DWORD error = disableFailure.load(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *oldValue = &redirectionWasOn;
  return TRUE;
}

BOOL RevertRedirection(PVOID oldValue) {
  ++reverts;
  if (oldValue != &redirectionWasOn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

bool IsKernel32(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "kernel32" || name == "kernel32.dll";
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) return &programModule;
  if (IsKernel32(lpModuleName)) return &kernel32Module;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return &programModule;
  return GetModuleHandleA(vorn::registry::ToUtf8(lpModuleName).c_str());
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == &kernel32Module && lpProcName != nullptr && exported.load()) {
    if (std::strcmp(lpProcName, "Wow64DisableWow64FsRedirection") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&DisableRedirection));
    if (std::strcmp(lpProcName, "Wow64RevertWow64FsRedirection") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RevertRedirection));
  }
  if (hModule == &kernel32Module) {
    if (FARPROC proc = vorn::win32::SystemInfoExport(lpProcName)) return proc;
  }
  if (hModule != &kernel32Module && hModule != &programModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace vorn::win32 {

void SetWow64CallsExported(bool value) { exported = value; }
void SetWow64DisableFailure(DWORD error) { disableFailure = error; }
Wow64Calls Wow64CallCounts() { return {disables.load(), reverts.load()}; }
void ResetWow64Calls() {
  exported = true;
  disableFailure = ERROR_SUCCESS;
  disables = 0;
  reverts = 0;
}

}  // namespace vorn::win32
