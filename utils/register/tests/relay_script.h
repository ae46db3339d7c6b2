// A scripted mail relay on loopback for the wizard's tests: it sends its replies in order, each
// after reading the client's next command (after a 354 reply: up to the end-of-data mark). A '|'
// in a reply splits it into two sends. After its last reply it reads one more command and
// closes; everything received is kept.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace registration::test {

class Relay {
 public:
  explicit Relay(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Relay() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // Reads until `end` has arrived after what was read before; false when the peer went.
  bool ReadUntil(int s, const std::string& end) {
    size_t from = received_.size();
    char buffer[4096];
    while (received_.find(end, from) == std::string::npos) {
      ssize_t got = recv(s, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      received_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  void SendReply(int s, const std::string& reply) {
    size_t bar = reply.find('|');
    if (bar == std::string::npos) {
      send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
      return;
    }
    send(s, reply.data(), bar, MSG_NOSIGNAL);
    // The second piece after a pause, so the client sees two receives.
    timeval pause{0, 50000};
    select(0, nullptr, nullptr, nullptr, &pause);
    send(s, reply.data() + bar + 1, reply.size() - bar - 1, MSG_NOSIGNAL);
  }
  void Serve() {
    int s = accept(listener_, nullptr, nullptr);
    if (s < 0) return;
    timeval limit{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (size_t i = 0; i < replies_.size(); ++i) {
      SendReply(s, replies_[i]);
      bool data = replies_[i].rfind("354", 0) == 0;
      if (!ReadUntil(s, data ? "\r\n.\r\n" : "\r\n")) break;
    }
    close(s);
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

}  // namespace registration::test
