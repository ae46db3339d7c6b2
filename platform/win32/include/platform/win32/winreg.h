// The registry as programs see it: RegCreateKeyEx, RegOpenKeyEx, RegQueryValueEx, RegSetValueEx,
// RegDeleteKey, RegFlushKey, RegCloseKey over the machine's store (platform/registry).
//
// - HKEY_LOCAL_MACHINE is \REGISTRY\MACHINE; HKEY_CURRENT_USER is \REGISTRY\USER\<the user's
//   id>; HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes. Other keys are handles of the process's
//   handle table (closed with RegCloseKey; CloseHandle is not for keys).
// - A 64-bit process sees the 64-bit view; KEY_WOW64_32KEY redirects HKLM\SOFTWARE\... to
//   HKLM\SOFTWARE\WOW6432Node\... as the 32-bit view does. KEY_WOW64_64KEY is accepted and
//   changes nothing.
// - A key handle keeps the access it was opened with: setting a value through a handle without
//   KEY_SET_VALUE, or creating a sub-key without KEY_CREATE_SUB_KEY, gives ERROR_ACCESS_DENIED.
// - Whether the run is elevated is a setting of the run (SetElevated, or VORN_ELEVATED=0 in the
//   environment for a run that is not): a run that is not elevated cannot open or create keys
//   of HKEY_LOCAL_MACHINE for writing (ERROR_ACCESS_DENIED), as a standard user cannot.
// - Every call returns its error (ERROR_SUCCESS on success) and does not touch the last error.
#pragma once

#include <string>

#include <platform/win32/errors.h>
#include <platform/win32/fileapi.h>
#include <platform/wintypes.h>

#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002UL)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003UL)

// Access rights of keys (spelled as the kernel stand-in spells them, so both headers can meet).
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000UL

// Creation options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// lpData null asks only for the type and size; a buffer too small gives ERROR_MORE_DATA with the
// size needed in *lpcbData. The A form converts string values to the narrow text (UTF-8).
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some, as Windows answers).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime);
// Every write is on the store when its call returns: flushing checks the key and does nothing more.
LSTATUS RegFlushKey(HKEY hKey);
LSTATUS RegCloseKey(HKEY hKey);

namespace vorn::win32 {

// Whether this run is elevated (starts from VORN_ELEVATED: "0" is not, anything else or unset is).
bool Elevated();
void SetElevated(bool elevated);

// The store path an open key stands for ("" for a handle that is not a key), for tests.
std::u16string KeyPathOf(HKEY key);

// Opens the store key at `path` (a full path such as \REGISTRY\MACHINE\SYSTEM\...) as a key
// handle with `access`, for other stand-ins (device setup) that hand keys to programs.
LSTATUS OpenStoreKey(const std::u16string& path, REGSAM access, PHKEY result);

// Open key handles of this process, for leak checks in tests.
int OpenKeyHandles();

}  // namespace vorn::win32
