/*
 * Puts a simulated unit on the network: its face is reached over UDP and announced through DNS-SD.
 * Start binds the socket, registers the name and only then starts the worker thread. That thread
 * hands incoming datagrams to the face and sends what the face has queued to the address heard
 * last, one message per datagram.
 */
#include "sim/kest/KestDanteUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <platform/dnssd.h>

namespace vorn::sim {

KestDanteUnit::KestDanteUnit(const KestSetup& setup) : KestUnitBody(setup) {}

KestDanteUnit::~KestDanteUnit() { Stop(); }

bool KestDanteUnit::Start(const DanteUnitOptions& o, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  in_addr a{};
  if (inet_pton(AF_INET, o.address.c_str(), &a) != 1 || a.s_addr == 0) {
    *error = "'" + o.address + "' is no IPv4 address of a unit";
    return false;
  }
  socket_ = BindUdp(o.address, kUnitPort, error);
  if (socket_ < 0) return false;
  vorn::dnssd::Registration r;
  // An unnamed unit is called after its last octet: an address ending in .20 gives Kest-20.
  r.name = o.name.empty() ? "Kest-" + o.address.substr(o.address.rfind('.') + 1) : o.name;
  r.host = r.name + ".local.";
  r.port = kUnitPort;
  r.addresses = o.advertised.empty() ? std::vector<std::string>{o.address} : o.advertised;
  r.txt = {"mf=" + o.manufacturer, "model=Kest"};
  if (!vorn::dnssd::Register(r, error)) {
    Stop();
    return false;
  }
  // Set only once the registration stands, because Stop withdraws whatever name_ holds.
  name_ = r.name;
  if (!worker_.Start([this] { Run(); })) {
    *error = "no thread";
    Stop();
    return false;
  }
  return true;
}

void KestDanteUnit::Stop() {
  // The thread ends first: until then Run still polls and reads socket_, which is closed below.
  worker_.Stop();
  if (!name_.empty()) vorn::dnssd::Unregister(name_);
  name_.clear();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void KestDanteUnit::Flush() {
  if (peer_ == 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kHostPort);
  to.sin_addr.s_addr = peer_;
  uint8_t chunk[4096];
  size_t n;
  // splitter_ keeps an unfinished message between chunks, so one that Take cuts in two still
  // leaves whole.
  while ((n = face_->Take(chunk, sizeof chunk)) != 0) {
    splitter_.Feed(chunk, n, [&](const uint8_t* m, size_t length) {
      sendto(socket_, m, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
  }
}

void KestDanteUnit::Run() {
  uint8_t datagram[4096];
  for (;;) {
    pollfd fds[2] = {{worker_.WakeFd(), POLLIN, 0}, {socket_, POLLIN, 0}};
    // The 10 ms limit lets Flush run without any input, which timed output such as meters depends
    // on.
    int ready = poll(fds, 2, 10);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (ready > 0 && fds[1].revents != 0) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = recvfrom(socket_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0) {
        if (peer_ != from.sin_addr.s_addr && sink_) {
          char text[INET_ADDRSTRLEN] = "";
          inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
          sink_(std::string("talking to ") + text);
        }
        peer_ = from.sin_addr.s_addr;
        face_->Receive(datagram, static_cast<size_t>(n));
      }
    }
    Flush();
  }
}

}  // namespace vorn::sim
