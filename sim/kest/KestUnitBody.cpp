/*
 * Runs a worker thread with a wake-up pipe and opens bound UDP sockets. The pipe exists before the
 * thread does, so the thread can poll it from its first step, and it is closed only after the
 * join.
 */
#include "sim/kest/KestUnitBody.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::sim {

bool KestWorker::Start(std::function<void()> run) {
  if (thread_.joinable() || pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread(std::move(run));
  return true;
}

// A repeated call finds no joinable thread and both ends at -1, and does nothing. It must come
// from another thread, since a thread cannot join itself.
void KestWorker::Stop() {
  if (thread_.joinable()) {
    char b = 1;
    ssize_t ignored = write(wake_[1], &b, 1);
    (void)ignored;
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int BindUdp(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
    *error = "'" + address + "' is no IPv4 address";
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    *error = "cannot listen on " + (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port) +
             ": " + std::strerror(errno);
    // Closed only after the message is built, because close may change errno.
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vorn::sim
