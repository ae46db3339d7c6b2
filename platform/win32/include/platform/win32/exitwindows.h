// The other two ways a program asks for a shutdown or restart: ExitWindowsEx and
// InitiateSystemShutdownEx. Both go through InitiateSystemShutdown (platform/win32/shutdown.h):
// the same privilege check, the same record, the same pending request the machine takes up.
#pragma once

#include <platform/win32/shutdown.h>
#include <platform/wintypes.h>

#define EWX_LOGOFF 0x00000000UL
#define EWX_SHUTDOWN 0x00000001UL
#define EWX_REBOOT 0x00000002UL
#define EWX_FORCE 0x00000004UL
#define EWX_POWEROFF 0x00000008UL
#define EWX_FORCEIFHUNG 0x00000010UL

// EWX_REBOOT restarts, EWX_SHUTDOWN and EWX_POWEROFF shut down, at once; EWX_FORCE closes
// programs without asking. Logging off is not offered (ERROR_NOT_SUPPORTED).
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);
// InitiateSystemShutdown with a reason code, which is recorded nowhere else.
BOOL InitiateSystemShutdownExW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                               BOOL bRebootAfterShutdown, DWORD dwReason);
BOOL InitiateSystemShutdownExA(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                               BOOL bRebootAfterShutdown, DWORD dwReason);
