/*
 * Wraps IPv4 sockets: a stream socket that is either a listener or one accepted connection, and a
 * datagram socket that sends a fixed beacon to one target. Accept and WaitForConnection work only
 * after CreateListener has succeeded, and each accepted connection is a separate object with its
 * own handle. SendBeacon fails until a broadcast or unicast target has been set. Handles are made
 * non-blocking, so a caller polls Read and Accept, while WaitForConnection can wait for the time
 * it is given.
 */
#include "TcpipSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kBeacon[4] = {'n', 'r', 'o', 'v'};
constexpr int kBufferSize = 65536;

void SetBuffers(int fd) {
  int size = kBufferSize;
  // The results are not checked, because the sizes are only a request and the socket also works
  // with other sizes.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// The current flags are read first so that the others stay set.
void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool Resolve(const char* text, sockaddr_in* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (text == nullptr || text[0] == 0 || getaddrinfo(text, "5645", &hints, &result) != 0 || result == nullptr)
    return false;
  // The AF_INET hint limits results to IPv4, so the address has the size of a sockaddr_in. Only
  // the first result is used.
  std::memcpy(out, result->ai_addr, sizeof *out);
  freeaddrinfo(result);
  return true;
}

}  // namespace

// ---- CStreamSocket ----

CStreamSocket::CStreamSocket(const std::string& h, uint32_t p, int fd, uint32_t peerAddress)
    : host(h), port(p), handle(fd), connected(true), peer(peerAddress) {
  SetBuffers(fd);
  int on = 1;
  // Turns off the gathering of small writes, so a short message leaves without waiting for more
  // data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // On Linux an accepted socket does not inherit the listener's non-blocking mode.
  NonBlocking(fd);
}

bool CStreamSocket::CreateListener(const std::string& address) {
  // Close clears the fields, so it has to run before they are set.
  Close();
  host = "listener";
  port = kStreamPort;
  listener = true;
  sockaddr_in bindTo{};
  bindTo.sin_family = AF_INET;
  bindTo.sin_port = htons(kStreamPort);
  bindTo.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty address keeps INADDR_ANY and listens on every interface.
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &bindTo.sin_addr) != 1) {
    Close();
    return false;
  }
  handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // SO_REUSEADDR lets a restarted program bind while old connections on the port are still timing
  // out. The first step that fails skips the rest.
  if (handle < 0 || setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(handle, reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0 || listen(handle, SOMAXCONN) != 0) {
    Close();
    return false;
  }
  NonBlocking(handle);
  connected = true;
  return true;
}

CStreamSocket* CStreamSocket::Accept() {
  if (!listener || !connected) return nullptr;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  int fd = accept4(handle, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  // With no connection waiting, the non-blocking accept fails and the caller gets null.
  if (fd < 0) return nullptr;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  // The caller owns the new object; it takes over fd.
  return new CStreamSocket(text, port, fd, from.sin_addr.s_addr);
}

bool CStreamSocket::WaitForConnection(int ms) {
  if (!listener || !connected) return false;
  pollfd p = {handle, POLLIN, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
}

int CStreamSocket::Write(const uint8_t* bytes, int length) {
  if (listener || !connected) return -1;
  // MSG_NOSIGNAL makes a broken connection return -1 instead of raising SIGPIPE. The count may be
  // smaller than length when the send buffer is nearly full.
  return static_cast<int>(send(handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int CStreamSocket::Read(uint8_t* buffer, int capacity) {
  if (listener || !connected) return -1;
  if (capacity <= 0) return 0;
  ssize_t n = recv(handle, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  // Nothing waiting is reported as 0, whereas recv's own 0 means the peer closed and falls through
  // to -1.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  connected = false;  // the peer closed its end, or the connection broke
  return -1;
}

void CStreamSocket::Close() {
  // The handle becomes -1 below, so a second Close does not close a descriptor number that has
  // been reused.
  if (handle != -1) close(handle);
  host.clear();
  port = 0;
  handle = -1;
  connected = false;
  listener = false;
  peer = 0;
}

// ---- CDatagramSocket ----

std::string CDatagramSocket::FindLocalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string last;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    last = text;
    // Stops at the first address outside 127.x; if there is none, the last loopback address found
    // is returned.
    if ((ntohl(address.s_addr) >> 24) != 127) break;
  }
  freeifaddrs(list);
  return last;
}

CDatagramSocket::CDatagramSocket() {
  local = FindLocalAddress();
  handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle >= 0) NonBlocking(handle);
  open = handle >= 0;
}

bool CDatagramSocket::Prepare() {
  port = kBeaconPort;
  if (!open) return false;
  SetBuffers(handle);
  int on = broadcast ? 1 : 0;
  setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  return true;
}

bool CDatagramSocket::SetBroadcastTarget(const char* mask) {
  if (!Prepare()) return false;
  sockaddr_in address{};
  in_addr m{};
  if (!Resolve(local.c_str(), &address) || mask == nullptr || inet_pton(AF_INET, mask, &m) != 1) return false;
  // Sets every host bit to get the broadcast address: a 24-bit mask turns the last byte into 255.
  // Both values are in network order, so none is swapped.
  address.sin_addr.s_addr |= ~m.s_addr;
  target = address;
  targetMask = m.s_addr;
  hasTarget = true;
  return true;
}

bool CDatagramSocket::SetUnicastTarget(const char* text) {
  if (!Prepare()) return false;
  sockaddr_in address{};
  if (!Resolve(text, &address)) return false;
  // Assigned only after the address resolved, so a failed call leaves an earlier target in place.
  target = address;
  targetMask = 0;
  hasTarget = true;
  return true;
}

int CDatagramSocket::SendBeacon() {
  if (!open || !hasTarget) return -1;
  // Sends the four characters without a terminating zero.
  return static_cast<int>(sendto(handle, kBeacon, sizeof kBeacon, 0, reinterpret_cast<sockaddr*>(&target), sizeof target));
}

void CDatagramSocket::Close() {
  if (handle != -1) close(handle);
  handle = -1;
  open = false;
  hasTarget = false;
  port = 0;
  local.clear();
}
