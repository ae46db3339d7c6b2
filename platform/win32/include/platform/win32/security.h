// Process tokens and privileges: OpenProcessToken, LookupPrivilegeValue, AdjustTokenPrivileges.
//
// Which privileges the account holds is a machine setting: the registry key
// \REGISTRY\MACHINE\SECURITY\Policy\Privileges holds one REG_DWORD per privilege name (1 held,
// 0 not held); a privilege without a value is held when a standard user holds it (shutdown,
// change-notify, undock, working set, time zone). The setting is read at each adjustment. The
// process has one token: which held privileges are enabled is process state, shared by every
// handle opened on it, and starts with none enabled.
#pragma once

#include <string>

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define RPC_S_SERVER_UNAVAILABLE 1722L

// Token access rights.
#define TOKEN_ASSIGN_PRIMARY 0x0001UL
#define TOKEN_DUPLICATE 0x0002UL
#define TOKEN_IMPERSONATE 0x0004UL
#define TOKEN_QUERY 0x0008UL
#define TOKEN_QUERY_SOURCE 0x0010UL
#define TOKEN_ADJUST_PRIVILEGES 0x0020UL
#define TOKEN_ADJUST_GROUPS 0x0040UL
#define TOKEN_ADJUST_DEFAULT 0x0080UL
#define TOKEN_ALL_ACCESS 0xF01FFUL

// Privilege attributes.
#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001UL
#define SE_PRIVILEGE_ENABLED 0x00000002UL
#define SE_PRIVILEGE_REMOVED 0x00000004UL

#define SE_SHUTDOWN_NAME_A "SeShutdownPrivilege"
#define SE_SHUTDOWN_NAME u"SeShutdownPrivilege"

typedef struct _LUID {
  DWORD LowPart;
  LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];  // PrivilegeCount entries
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

static_assert(sizeof(LUID) == 8, "LUID");
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12, "LUID_AND_ATTRIBUTES");
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES");

// The process's own pseudo-handle.
HANDLE GetCurrentProcess();

// Opens the process's token with the given access; the handle is closed with CloseHandle.
// Only the current process's token can be opened (ERROR_INVALID_HANDLE otherwise).
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// The local id of a privilege by name (names compare without regard to case). A system name
// other than none or empty is another computer, which this machine cannot reach
// (RPC_S_SERVER_UNAVAILABLE); an unknown name gives ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);

// Enables or disables privileges of the token (the handle needs TOKEN_ADJUST_PRIVILEGES, else
// ERROR_ACCESS_DENIED). Privileges the account does not hold (and unknown ids) are left alone:
// the call still returns TRUE, with ERROR_NOT_ALL_ASSIGNED as the last error; otherwise the last
// error is ERROR_SUCCESS. PreviousState, when given, receives the earlier state of each privilege
// that changed (ERROR_INSUFFICIENT_BUFFER and nothing changed when BufferLength is too small).
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

namespace vorn::win32 {

// The machine setting: whether the account holds the privilege (by name).
bool PrivilegeHeld(const std::u16string& name);
void SetPrivilegeHeld(const std::u16string& name, bool held);

// The process token's state: whether the privilege is enabled now.
bool PrivilegeEnabled(const std::u16string& name);
// Disables every privilege of the process token (tests start from a fresh process's state).
void ResetProcessToken();

// Token handles open in this process (each OpenProcessToken until its CloseHandle).
int OpenTokenHandles();

// Faults for tests: after the next `skip` successful opens, `count` OpenProcessToken calls fail
// with `error` (count < 0: every one after them). count 0 clears the fault.
void SetTokenOpenFault(int skip, int count, DWORD error);

}  // namespace vorn::win32
