/*
 * Adjusts a privilege of the process token, asks Windows for a restart, reads version strings from
 * files and switches 32-bit file-system redirection. SetPrivilege and RestartComputer share
 * AdjustPrivilege, which tells a token that could not be opened apart from an adjustment that left
 * an error. The version and redirection helpers are independent of the privilege code and exist
 * only outside the remote build.
 */
#include "client/SystemHelpers.h"

#include <cstdio>
#include <new>

#include <platform/win32.h>

namespace {

#if VORN_REMOTE_BUILD
using PrivilegeName = const char*;
// The null system name looks the privilege up on the local computer.
BOOL LookupPrivilege(PrivilegeName name, PLUID luid) { return LookupPrivilegeValueA(nullptr, name, luid); }
constexpr PrivilegeName kShutdownPrivilege = SE_SHUTDOWN_NAME_A;
#else
using PrivilegeName = const WCHAR*;
BOOL LookupPrivilege(PrivilegeName name, PLUID luid) { return LookupPrivilegeValueW(nullptr, name, luid); }
constexpr PrivilegeName kShutdownPrivilege = SE_SHUTDOWN_NAME;
#endif

// One privilege adjustment of the process token. False when the token could not be opened
// (*error: why); otherwise *error is the last error after the adjustment, 0 when it left none.
bool AdjustPrivilege(PrivilegeName name, bool enable, DWORD* error) {
  HANDLE token = nullptr;
  // This access right is enough because the previous state is not requested below; that would also
  // need TOKEN_QUERY.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
    *error = GetLastError();
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  if (!LookupPrivilege(name, &privileges.Privileges[0].Luid)) {
    // No id, nothing to adjust: the token is left as it is.
    *error = GetLastError();
  } else {
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // The call can return success without granting the privilege and then sets
    // ERROR_NOT_ALL_ASSIGNED. The last error therefore decides, and it must be read before another
    // call changes it.
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    *error = GetLastError();
  }
  CloseHandle(token);
  // CloseHandle may change the last error, so the saved one is put back for callers.
  SetLastError(*error);
  return true;
}

}  // namespace

bool SetPrivilege(PrivilegeName privilege, bool enable) {
  DWORD error = ERROR_SUCCESS;
  return AdjustPrivilege(privilege, enable, &error) && error == ERROR_SUCCESS;
}

bool EnableShutdownPrivilege() { return SetPrivilege(kShutdownPrivilege, true); }

bool DisableShutdownPrivilege() { return SetPrivilege(kShutdownPrivilege, false); }

ULONG RestartComputer() {
  DWORD enableError = ERROR_SUCCESS;
  bool enableOpened = AdjustPrivilege(kShutdownPrivilege, true, &enableError);
  DWORD requestError = ERROR_SUCCESS;
  if (enableOpened && enableError == ERROR_SUCCESS) {
#if VORN_REMOTE_BUILD
    if (!InitiateSystemShutdownA(nullptr, nullptr, 0, FALSE, TRUE)) requestError = GetLastError();
#else
    if (!InitiateSystemShutdownW(nullptr, nullptr, 0, FALSE, TRUE)) requestError = GetLastError();
#endif
  }
  // The privilege goes back off whether or not the request went out.
  DWORD disableError = ERROR_SUCCESS;
  // The results are ranked: a token that could not be opened for the disable step, then one that
  // could not be opened for the enable step, then the refused request, then the disable
  // adjustment's own error.
  if (!AdjustPrivilege(kShutdownPrivilege, false, &disableError)) return disableError;
  if (!enableOpened) return enableError;
  if (requestError != ERROR_SUCCESS) return requestError;
  return disableError;
}

#if !VORN_REMOTE_BUILD

// The caller's buffer is written only when a value is found, so false leaves it unchanged.
bool GetFileVersionString(const WCHAR* fileName, WCHAR* version) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
  if (size == 0) return false;
  UCHAR* block = new (std::nothrow) UCHAR[size];
  if (block == nullptr) return false;
  if (!GetFileVersionInfoW(fileName, handle, size, block)) {
    delete[] block;
    return false;
  }

  bool found = false;
  LPVOID value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &length)) {
    const WORD* entries = static_cast<const WORD*>(value);
    // The length is in bytes and each translation is two words, language and code page: 8 bytes
    // make 4 words, read at i = 0 and i = 2. The i + 1 test skips an incomplete pair.
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
      char path[64];
      // Words 0x0409 and 0x04b0 give the key 040904b0. The path is plain ASCII, so widening it
      // character by character below is exact.
      std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileVersion", entries[i], entries[i + 1]);
      WCHAR widePath[64];
      int n = 0;
      for (; path[n] != 0; ++n) widePath[n] = static_cast<WCHAR>(path[n]);
      widePath[n] = 0;
      LPVOID text = nullptr;
      UINT chars = 0;
      if (!VerQueryValueW(block, widePath, &text, &chars)) continue;
      // A longer value is cut to the buffer; the result always ends with its terminator.
      const WCHAR* source = static_cast<const WCHAR*>(text);
      UINT copied = 0;
      while (copied < chars && copied < kFileVersionChars - 1 && source[copied] != 0) {
        version[copied] = source[copied];
        ++copied;
      }
      version[copied] = 0;
      found = true;
    }
  }
  // The queried pointers refer into this block, so the text had to be copied out before it is
  // freed.
  delete[] block;
  return found;
}

namespace {

// Looks the function up at run time, so the program still starts where kernel32 lacks it; callers
// must test for null. GetModuleHandle adds no reference, so nothing has to be released.
template <typename Call>
Call Kernel32Call(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

}  // namespace

bool DisableWow64Redirection(PVOID* oldValue) {
  auto disable = Kernel32Call<Wow64DisableWow64FsRedirectionProc>("Wow64DisableWow64FsRedirection");
  return disable != nullptr && disable(oldValue) != FALSE;
}

// Redirection is a per-thread setting, so this must run on the thread that disabled it.
bool RevertWow64Redirection(PVOID oldValue) {
  auto revert = Kernel32Call<Wow64RevertWow64FsRedirectionProc>("Wow64RevertWow64FsRedirection");
  return revert != nullptr && revert(oldValue) != FALSE;
}

#endif
