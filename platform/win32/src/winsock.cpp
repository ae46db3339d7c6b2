/*
 * Maps the Winsock start, stop, error and close calls to the host's sockets and errno, and keeps a
 * count of startups that tests can read.
 */
#include <platform/win32/winsock.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
std::atomic<int> startups{0};
std::atomic<int> startupFailure{0};
}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA data) {
  // The exchange takes a planned failure and clears it, so it hits one call only, before the
  // arguments are checked and without counting a startup.
  if (int error = startupFailure.exchange(0)) return error;
  if (data == nullptr) return WSASYSNOTREADY;
  // The low byte is the major version: 0x0202 asks for 2.
  if ((wVersionRequested & 0xFF) < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  data->wVersion = wVersionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "Sockets of the host");
  std::strcpy(data->szSystemStatus, "Running");
  ++startups;
  return 0;
}

int WSACleanup() {
  if (startups.load() <= 0) {
    errno = 0;
    return SOCKET_ERROR;
  }
  --startups;
  return 0;
}

int WSAGetLastError() { return errno; }

int closesocket(SOCKET s) { return close(s) == 0 ? 0 : SOCKET_ERROR; }

namespace vorn::win32 {
int WinsockStartups() { return startups.load(); }
void SetWinsockStartupFailure(int error) { startupFailure = error; }
}  // namespace vorn::win32
