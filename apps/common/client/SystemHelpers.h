// System helpers of the control-panel programs: a privilege of the process token, restarting the
// computer, a file's version string, and the file-system redirection of a 32-bit process. None
// keeps state, raises anything or shows a message; each reports through its result.
//
// The remote program's build has the privilege and restart helpers only, with narrow-character
// privilege names.
#pragma once

#include <platform/wintypes.h>

#if VORN_REMOTE_BUILD
// Enables or disables a privilege of the process token: true when the adjustment left no error
// (a privilege the account does not hold gives false).
bool SetPrivilege(const char* privilege, bool enable);
#else
bool SetPrivilege(const WCHAR* privilege, bool enable);
#endif
bool EnableShutdownPrivilege();
bool DisableShutdownPrivilege();

// Asks the local computer to restart at once (applications are not forced closed), with the
// shutdown privilege enabled for the request and disabled again afterwards. Returns 0 when the
// request went out and the privilege was disabled cleanly, else a system error code: the token
// that could not be opened, the refused request, or the final privilege adjustment's error.
ULONG RestartComputer();

#if !VORN_REMOTE_BUILD
// Characters of GetFileVersionString's result buffer, the terminator included.
constexpr int kFileVersionChars = 264;

// The FileVersion string of a file (a bare name is found by the library search order) into
// `version` (kFileVersionChars characters): the value of the last translation that has one, cut
// to fit and always terminated. True when a value was found.
bool GetFileVersionString(const WCHAR* fileName, WCHAR* version);

// Switches off a 32-bit process's file-system redirection, keeping the earlier state in *oldValue;
// false when the call failed or the system lacks it. Restore with RevertWow64Redirection and the
// saved state, only after a successful disable.
bool DisableWow64Redirection(PVOID* oldValue);
bool RevertWow64Redirection(PVOID oldValue);
#endif
