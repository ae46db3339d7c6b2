/*
 * Reduces the exit and extended shutdown calls to InitiateSystemShutdownW or its A form, dropping
 * the reason code.
 */
#include <platform/win32/exitwindows.h>

BOOL ExitWindowsEx(UINT uFlags, DWORD) {
  // EWX_LOGOFF is zero, so a plain log-off carries none of these bits and is refused.
  if (!(uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // EWX_FORCEIFHUNG counts as full force; without EWX_REBOOT the machine stays off.
  return InitiateSystemShutdownW(nullptr, nullptr, 0, (uFlags & (EWX_FORCE | EWX_FORCEIFHUNG)) ? TRUE : FALSE,
                                 (uFlags & EWX_REBOOT) ? TRUE : FALSE);
}

BOOL InitiateSystemShutdownExW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                               BOOL bRebootAfterShutdown, DWORD) {
  return InitiateSystemShutdownW(lpMachineName, lpMessage, dwTimeout, bForceAppsClosed, bRebootAfterShutdown);
}

BOOL InitiateSystemShutdownExA(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                               BOOL bRebootAfterShutdown, DWORD) {
  return InitiateSystemShutdownA(lpMachineName, lpMessage, dwTimeout, bForceAppsClosed, bRebootAfterShutdown);
}
