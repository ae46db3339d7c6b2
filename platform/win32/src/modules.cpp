#include <platform/win32/modules.h>

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <platform/registry.h>
#include <platform/win32/libraries.h>
#include <platform/win32/paths.h>
#include <platform/win32/sysinfo.h>

namespace {

// Stand-in module handles: addresses of objects of this library, never dereferenced by callers.
char programModule;
char kernel32Module;
char ntdllModule;

// A DLL loaded from the C: tree: the handle programs get is the record's address.
struct LoadedModule {
  void* library;
  std::string path;
  // Loads not yet matched by a FreeLibrary; at 0 the library is closed and the record deleted.
  int count;
};
std::mutex modulesMu;
// Modules stay loaded past the program's static destruction (a library may be in use to the
// end), so their table is never destroyed.
std::map<std::string, LoadedModule*>& modulesByPath = *new std::map<std::string, LoadedModule*>;

// Call with modulesMu held. The handle is only compared, never read through, so a stale or foreign
// one gives nullptr.
LoadedModule* FindLoadedLocked(HMODULE handle) {
  for (auto& [path, module] : modulesByPath)
    if (module == handle) return module;
  return nullptr;
}

// Handed out as ntdll's RtlGetVersion. It reports version 10.0 build 19045 and returns an
// NTSTATUS, leaving the last error alone.
LONG GetVersionBuiltIn(PRTL_OSVERSIONINFOW info) {
  if (info == nullptr) return static_cast<LONG>(0xC000000D);  // STATUS_INVALID_PARAMETER
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = 2;
  info->szCSDVersion[0] = 0;
  return 0;
}

// The value the disable call hands back: redirection was on before.
char redirectionWasOn;

// When false, GetProcAddress passes over the two redirection functions below.
std::atomic<bool> exported{true};
// The error DisableRedirection fails with; ERROR_SUCCESS lets it succeed.
std::atomic<DWORD> disableFailure{ERROR_SUCCESS};
std::atomic<int> disables{0};
std::atomic<int> reverts{0};

BOOL DisableRedirection(PVOID* oldValue) {
  // Counted before the checks, so failed calls are included; RevertRedirection counts the same
  // way.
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
  // Only the token from DisableRedirection is accepted, and it is recognised by address.
  if (oldValue != &redirectionWasOn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

std::string Lower(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool IsKernel32(const std::string& name) {
  std::string n = Lower(name);
  return n == "kernel32" || n == "kernel32.dll";
}

bool IsNtdll(const std::string& name) {
  std::string n = Lower(name);
  return n == "ntdll" || n == "ntdll.dll";
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) return &programModule;
  if (IsKernel32(lpModuleName)) return &kernel32Module;
  if (IsNtdll(lpModuleName)) return &ntdllModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = lpLibFileName;
  if (IsKernel32(name)) return &kernel32Module;
  if (IsNtdll(name)) return &ntdllModule;
  // True means the name belongs to a built-in library. If that library is absent, the load fails
  // here and no file is tried.
  if (HMODULE builtin; vorn::win32::detail::LoadBuiltinLibrary(name, &builtin)) {
    if (builtin == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return builtin;
  }
  // A name without an extension is a DLL's.
  size_t lastPart = name.find_last_of("\\/");
  std::string file = lastPart == std::string::npos ? name : name.substr(lastPart + 1);
  // Only the last path part is searched for a dot, so "C:\lib.d\foo" still becomes
  // "C:\lib.d\foo.dll".
  if (file.find('.') == std::string::npos) name += ".dll";
  std::string path = vorn::win32::FindLibraryFile(vorn::registry::FromUtf8(name));
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Held across the lookup and dlopen, so two threads loading the same path end up with one
  // record.
  std::lock_guard<std::mutex> guard(modulesMu);
  auto found = modulesByPath.find(path);
  if (found != modulesByPath.end()) {
    // The same host path gives the same handle again, and each load then needs its own
    // FreeLibrary.
    ++found->second->count;
    return found->second;
  }
  // RTLD_NOW makes unresolved symbols fail the load instead of a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of libraries loaded afterwards.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto* module = new LoadedModule{library, path, 1};
  modulesByPath[path] = module;
  return module;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(vorn::registry::ToUtf8(lpLibFileName).c_str());
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == &kernel32Module || hLibModule == &ntdllModule || hLibModule == &programModule) return TRUE;
  if (BOOL result; vorn::win32::detail::FreeBuiltinLibrary(hLibModule, &result)) {
    // The handle is a built-in library's, but its references were already used up.
    if (!result) SetLastError(ERROR_INVALID_HANDLE);
    return result;
  }
  std::lock_guard<std::mutex> guard(modulesMu);
  LoadedModule* module = FindLoadedLocked(hLibModule);
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--module->count == 0) {
    dlclose(module->library);
    // The key is read from the record, so the erase has to come before the delete.
    modulesByPath.erase(module->path);
    delete module;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return &programModule;
  return GetModuleHandleA(vorn::registry::ToUtf8(lpModuleName).c_str());
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (FARPROC proc; vorn::win32::detail::LibraryProc(hModule, lpProcName, &proc)) {
    // A built-in library's answer is final, even when the export is hidden or unknown.
    if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
  }
  if (hModule == &kernel32Module && lpProcName != nullptr && exported.load()) {
    if (std::strcmp(lpProcName, "Wow64DisableWow64FsRedirection") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&DisableRedirection));
    if (std::strcmp(lpProcName, "Wow64RevertWow64FsRedirection") == 0)
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RevertRedirection));
  }
  if (hModule == &kernel32Module) {
    // Names not matched above go to SystemInfoExport; if that gives null, control falls through to
    // the error at the end.
    if (FARPROC proc = vorn::win32::SystemInfoExport(lpProcName)) return proc;
  }
  if (hModule == &ntdllModule && lpProcName != nullptr && std::strcmp(lpProcName, "RtlGetVersion") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GetVersionBuiltIn));
  // What remains must be a record from dlopen. An unknown handle reports a missing module, a known
  // one without the symbol a missing procedure.
  if (hModule != &kernel32Module && hModule != &programModule && hModule != &ntdllModule) {
    std::lock_guard<std::mutex> guard(modulesMu);
    LoadedModule* module = FindLoadedLocked(hModule);
    if (module == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void* symbol = lpProcName != nullptr ? dlsym(module->library, lpProcName) : nullptr;
    if (symbol == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace vorn::win32 {

void SetWow64CallsExported(bool value) { exported = value; }
void SetWow64DisableFailure(DWORD error) { disableFailure = error; }
Wow64Calls Wow64CallCounts() { return {disables.load(), reverts.load()}; }
std::string ModulePath(HMODULE module) {
  std::lock_guard<std::mutex> guard(modulesMu);
  LoadedModule* loaded = FindLoadedLocked(module);
  return loaded != nullptr ? loaded->path : std::string();
}

// Restores the initial state: functions exported, no forced failure, both counts 0.
void ResetWow64Calls() {
  exported = true;
  disableFailure = ERROR_SUCCESS;
  disables = 0;
  reverts = 0;
}

}  // namespace vorn::win32
