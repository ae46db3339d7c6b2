/*
 * One worker thread polls for the stop signal, beacon datagrams and the TCP stream, feeds stream
 * bytes to the face and sends the face's output back. Start binds the UDP socket before the thread
 * exists, and Stop joins the thread before closing either socket, so the loop uses both
 * descriptors without a lock. mu_ covers only relays_, which other threads may read.
 */
#include "sim/kest/KestRedirector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::sim {

KestRedirector::KestRedirector(const KestSetup& setup) : KestUnitBody(setup) {}

KestRedirector::~KestRedirector() { Stop(); }

uint32_t KestRedirector::Relays() {
  std::lock_guard<std::mutex> guard(mu_);
  return relays_;
}

bool KestRedirector::Start(const std::string& address, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  udp_ = BindUdp(address, kBeaconPort, error);
  if (udp_ < 0) return false;
  address_ = address;
  if (!worker_.Start([this] { Run(); })) {
    *error = "no thread";
    Stop();
    return false;
  }
  return true;
}

void KestRedirector::Stop() {
  worker_.Stop();
  for (int* fd : {&udp_, &tcp_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Runs on the worker thread without a lock, so the sink has to be set before Start.
void KestRedirector::Event(const std::string& line) {
  if (sink_) sink_(line);
}

void KestRedirector::Drop(const char* why) {
  // The line is built first because it needs peer_, cleared below. With tcp_ at -1, Run polls two
  // descriptors and answers the next beacon.
  Event(peer_ + " " + why);
  close(tcp_);
  tcp_ = -1;
  peer_.clear();
}

void KestRedirector::Pump() {
  if (tcp_ < 0) return;
  uint8_t chunk[4096];
  size_t n;
  while ((n = face_->Take(chunk, sizeof chunk)) != 0) {
    size_t sent = 0;
    // send may take fewer bytes than offered: if 1000 of 4096 go out, the next round offers 3096
    // from chunk + 1000. A send that times out also lands in the error branch and ends the
    // connection.
    while (sent < n) {
      ssize_t k = send(tcp_, chunk + sent, n - sent, MSG_NOSIGNAL);
      if (k <= 0) {
        if (k < 0 && errno == EINTR) continue;
        Drop("broke the connection");
        return;
      }
      sent += static_cast<size_t>(k);
    }
  }
}

void KestRedirector::Run() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd fds[3] = {{worker_.WakeFd(), POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    // The 10 ms timeout lets the Pump at the loop's end run without any input, so bytes the face
    // sends unasked still go out.
    int ready = poll(fds, tcp_ >= 0 ? 3 : 2, 10);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (ready > 0 && fds[1].revents != 0) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      if (n != 4 || std::memcmp(buffer, "nrov", 4) != 0) {
        Event("ignored a datagram of " + std::to_string(n) + " bytes from " + text);
      } else if (tcp_ < 0) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!address_.empty()) inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
        sockaddr_in back = from;
        back.sin_port = htons(kStreamPort);
        int on = 1;
        timeval limit = {1, 0};
        // Set before connect because on Linux the send timeout bounds connect too; a host that
        // never answers would otherwise hold up this thread, and Stop with it, far longer.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&back), sizeof back) == 0) {
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          tcp_ = fd;
          peer_ = text;
          {
            std::lock_guard<std::mutex> guard(mu_);
            ++relays_;
          }
          Event(std::string("relaying for ") + text);
        } else {
          Event(std::string("cannot connect back to ") + text + ":5646: " + std::strerror(errno));
          if (fd >= 0) close(fd);
        }
      }
    }
    // A connection made earlier in this pass was not polled, so its revents is still 0 and reading
    // starts with the next pass.
    if (ready > 0 && tcp_ >= 0 && fds[2].revents != 0) {
      ssize_t n = recv(tcp_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        face_->Receive(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        Drop("closed the connection");
      }
    }
    Pump();
  }
}

}  // namespace vorn::sim
