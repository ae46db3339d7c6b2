// Windows Sockets over the host's sockets. A SOCKET is the host's descriptor, and the calls that
// share their name and shape with the host's (socket, connect, send, recv, gethostname,
// gethostbyname, inet_addr) are the host's own; what Windows adds is here: start-up and clean-up
// (counted), closesocket and the last error.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <platform/wintypes.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#ifndef MAKEWORD
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#endif
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
int closesocket(SOCKET s);

namespace vorn::win32 {
// Start-ups not yet cleaned up (tests check that every path cleans up).
int WinsockStartups();
// Tests: the next WSAStartup fails with `error` (0: succeeds again).
void SetWinsockStartupFailure(int error);
}  // namespace vorn::win32
