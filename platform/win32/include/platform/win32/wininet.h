// WinINet's connection calls, as "WININET.DLL" offers them to a program that loads it by name
// (platform/win32/libraries.h): InternetOpenA, InternetGetConnectedState, InternetAttemptConnect,
// InternetAutodialHangup and InternetCloseHandle.
//
// Whether the machine is online is a machine setting: the DWORD "Online" of HKLM
// "SYSTEM\VornMachine\Internet" (missing: online). InternetAttemptConnect on a machine that is
// not online dials: the DWORD "DialConnects" of the same key decides whether that brings it
// online (1, also when missing) or fails (0); a dialled connection is marked "Dialled" = 1, and
// InternetAutodialHangup takes it down again (Online = 0). Every call is counted for tests.
#pragma once

#include <platform/wintypes.h>

typedef void* HINTERNET;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_OFFLINE 0x20
#define ERROR_INTERNET_CANNOT_CONNECT 12029L

typedef HINTERNET (*InternetOpenAProc)(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                                       LPCSTR lpszProxyBypass, DWORD dwFlags);
typedef BOOL (*InternetGetConnectedStateProc)(LPDWORD lpdwFlags, DWORD dwReserved);
typedef DWORD (*InternetAttemptConnectProc)(DWORD dwReserved);
typedef BOOL (*InternetAutodialHangupProc)(DWORD dwReserved);
typedef BOOL (*InternetCloseHandleProc)(HINTERNET hInternet);

namespace vorn::win32 {

// Registers "WININET.DLL" (once).
void InstallWinInet();

struct InternetCalls {
  int opens = 0;
  int attempts = 0;
  int hangups = 0;
  int closes = 0;
  int openHandles = 0;
};
InternetCalls InternetCallCounts();
void ResetInternetCalls();

}  // namespace vorn::win32
