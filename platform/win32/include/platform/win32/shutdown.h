// System shutdown and restart: InitiateSystemShutdown.
//
// A request is recorded under the machine root: every accepted request is appended to
// $VORN_ROOT/shutdown.log, and the request stays pending in $VORN_ROOT/run/shutdown until the
// machine takes it up (TakePendingShutdown) or it is aborted. While one is pending, a further
// request is refused with ERROR_SHUTDOWN_IN_PROGRESS. The caller's token must have the shutdown
// privilege enabled (ERROR_PRIVILEGE_NOT_HELD otherwise); only the local computer can be asked
// (a machine name other than none or empty gives ERROR_BAD_NETPATH).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define ERROR_BAD_NETPATH 53L
#define ERROR_SHUTDOWN_IN_PROGRESS 1115L
#define ERROR_NO_SHUTDOWN_IN_PROGRESS 1116L

BOOL InitiateSystemShutdownW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout,
                             BOOL bForceAppsClosed, BOOL bRebootAfterShutdown);
BOOL InitiateSystemShutdownA(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout,
                             BOOL bForceAppsClosed, BOOL bRebootAfterShutdown);
// Withdraws the pending request (ERROR_NO_SHUTDOWN_IN_PROGRESS when there is none).
BOOL AbortSystemShutdownW(LPWSTR lpMachineName);

namespace vorn::win32 {

struct ShutdownRequest {
  long long time = 0;        // seconds since 1970 (UTC)
  long long process = 0;     // process id of the caller
  bool reboot = false;
  bool forceAppsClosed = false;
  unsigned long timeout = 0; // seconds
  std::string message;       // UTF-8
};

// Every accepted request of this machine root, oldest first.
std::vector<ShutdownRequest> RecordedShutdowns();
// The request that waits for the machine, if any.
std::optional<ShutdownRequest> PendingShutdown();
// Takes the pending request (the machine acts on it); nothing when none waits.
std::optional<ShutdownRequest> TakePendingShutdown();

}  // namespace vorn::win32
