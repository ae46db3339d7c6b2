#include <platform/win32/wininet.h>

#include <mutex>
#include <set>

#include <platform/win32/libraries.h>
#include <platform/win32/winreg.h>

namespace {

constexpr char kKey[] = "SYSTEM\\VornMachine\\Internet";

std::mutex mu;
vorn::win32::InternetCalls calls;
std::set<uintptr_t> handles;
uintptr_t nextHandle = 0x1E7001;

// Gives the fallback for a missing key or value and for a value of another type or size: a REG_SZ
// "1" fits the buffer but fails the type test.
DWORD ReadSetting(const char* name, DWORD fallback) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD value = 0, type = 0, size = sizeof value;
  LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : fallback;
}

// Gives up quietly if the key cannot be opened for writing, which below HKEY_LOCAL_MACHINE needs
// an elevated process.
void WriteSetting(const char* name, DWORD value) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

bool Online() { return ReadSetting("Online", 1) != 0; }

HINTERNET Open(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
  std::lock_guard<std::mutex> lock(mu);
  ++calls.opens;
  ++calls.openHandles;
  uintptr_t h = nextHandle++;
  handles.insert(h);
  return reinterpret_cast<HINTERNET>(h);
}

BOOL GetConnectedState(LPDWORD flags, DWORD) {
  bool online = Online();
  if (flags) *flags = online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
  return online ? TRUE : FALSE;
}

// With Online 0 and DialConnects absent, the fallback 1 lets the dial succeed and both values
// become 1. The lock covers just the count, not the registry calls.
DWORD AttemptConnect(DWORD) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++calls.attempts;
  }
  if (Online()) return ERROR_SUCCESS;
  if (ReadSetting("DialConnects", 1) == 0) return ERROR_INTERNET_CANNOT_CONNECT;
  WriteSetting("Online", 1);
  WriteSetting("Dialled", 1);
  return ERROR_SUCCESS;
}

BOOL AutodialHangup(DWORD) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++calls.hangups;
  }
  // A connection that was online without dialling stays up.
  if (ReadSetting("Dialled", 0) != 0) {
    WriteSetting("Online", 0);
    WriteSetting("Dialled", 0);
  }
  return TRUE;
}

BOOL CloseHandleProc(HINTERNET h) {
  std::lock_guard<std::mutex> lock(mu);
  if (!handles.erase(reinterpret_cast<uintptr_t>(h))) return FALSE;
  ++calls.closes;
  --calls.openHandles;
  return TRUE;
}

template <typename F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

}  // namespace

namespace vorn::win32 {

void InstallWinInet() {
  static std::once_flag once;
  std::call_once(once, [] {
    LibraryDefinition lib;
    lib.fileName = "WININET.DLL";
    lib.system = true;
    lib.exports["InternetOpenA"] = Proc(&Open);
    lib.exports["InternetGetConnectedState"] = Proc(&GetConnectedState);
    lib.exports["InternetAttemptConnect"] = Proc(&AttemptConnect);
    lib.exports["InternetAutodialHangup"] = Proc(&AutodialHangup);
    lib.exports["InternetCloseHandle"] = Proc(&CloseHandleProc);
    RegisterLibrary(lib);
  });
}

InternetCalls InternetCallCounts() {
  std::lock_guard<std::mutex> lock(mu);
  return calls;
}

void ResetInternetCalls() {
  std::lock_guard<std::mutex> lock(mu);
  calls = InternetCalls();
  // Handles opened before the reset can no longer be closed, so openHandles cannot drop below
  // zero. nextHandle runs on, so old numbers are not reused.
  handles.clear();
}

}  // namespace vorn::win32
