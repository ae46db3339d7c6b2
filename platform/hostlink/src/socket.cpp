/*
 * Carries fixed-size packets, each with at most one descriptor, over Unix sequenced-packet
 * sockets, which keep packet boundaries, so one call moves one whole packet. The message functions
 * are thin layers over the packet functions, and receiving adds a version check. A socket comes
 * from connecting or listening on a path, and failures there return -1 with errno set.
 */
#include "socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::hostlink::detail {
namespace {

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool SendPacket(int socket, const void* data, size_t size, int passFd, int flags) {
  iovec io{const_cast<void*>(data), size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (passFd >= 0) {
    std::memset(control, 0, sizeof control);
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error here instead of a SIGPIPE that could end
    // the process.
    ssize_t n = sendmsg(socket, &header, MSG_NOSIGNAL | flags);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

int ReceivePacket(int socket, void* data, size_t size, int* receivedFd, int flags) {
  if (receivedFd != nullptr) *receivedFd = -1;
  iovec io{data, size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // Room for four descriptors although at most one is kept; the loop below closes the extras so
  // they don't leak.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC | flags);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return 0;
  // A reset connection counts as a closed peer, so callers see 0 for both.
  if (n < 0) return errno == ECONNRESET ? 0 : -1;

  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The header length is taken off first: on 64-bit Linux one descriptor gives (20 - 16) / 4 =
    // 1.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd < 0 && receivedFd != nullptr) {
        fd = got;
      } else {
        close(got);
      }
    }
  }
  // A descriptor that could not be received (this process is out of them) is left out: the
  // packet still counts.
  bool whole = n == static_cast<ssize_t>(size) && (header.msg_flags & MSG_TRUNC) == 0;
  // A short packet shows in n, a long one only in MSG_TRUNC: for a 24-byte buffer, a 40-byte
  // packet still gives n = 24.
  if (!whole) {
    // *receivedFd is still -1 here, so the caller never sees the closed descriptor.
    if (fd >= 0) close(fd);
    errno = EPROTO;
    return -1;
  }
  if (receivedFd != nullptr) *receivedFd = fd;
  return 1;
}

bool SendMessage(int socket, const Message& message, int passFd) {
  return SendPacket(socket, &message, sizeof message, passFd);
}

int ReceiveMessage(int socket, Message* message, int* receivedFd) {
  int r = ReceivePacket(socket, message, sizeof *message, receivedFd);
  if (r == 1 && message->version != kProtocolVersion) {
    if (receivedFd != nullptr && *receivedFd >= 0) {
      close(*receivedFd);
      *receivedFd = -1;
    }
    errno = EPROTO;
    return -1;
  }
  return r;
}

void SetSocketTimeout(int socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int ConnectSocket(const std::string& path, std::chrono::milliseconds timeout) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Set before connecting because the send timeout also bounds connect's wait; it stays in force
  // for later traffic.
  if (timeout.count() > 0) SetSocketTimeout(s, timeout);
  int r;
  do {
    r = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // close may overwrite errno, so the connect error is kept across it.
    int e = errno;
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

int ListenSocket(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  // bind fails with EADDRINUSE if the path exists, even as a leftover from an ended process. A
  // missing file is fine, so the result is ignored.
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0) {
    int e = errno;
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

}  // namespace vorn::hostlink::detail
