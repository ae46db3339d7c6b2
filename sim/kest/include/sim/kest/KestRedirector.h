// A simulated converter behind a redirector: it waits for the remote program's 4-byte beacon
// "nrov" on UDP port 5645, connects back to the sender's TCP port 5646 and relays the byte stream
// to and from the unit's register-protocol face (also what the face sends unasked). One program
// at a time; when it closes its end, the next beacon connects again. Datagrams that are not a
// beacon are ignored with an event line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/kest/KestUnitBody.h"

namespace vorn::sim {

class KestRedirector : public KestUnitBody {
 public:
  static constexpr uint16_t kBeaconPort = 5645;
  static constexpr uint16_t kStreamPort = 5646;

  explicit KestRedirector(const KestSetup& setup = KestSetup());
  ~KestRedirector();

  // Listens for beacons on `address` (any address when empty); connections back leave from it.
  bool Start(const std::string& address, std::string* error);
  void Stop();

  // Event lines ("relaying for 127.0.0.1", ...), on the redirector's thread.
  void SetEventSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // Connections made back to a program so far.
  uint32_t Relays();

 private:
  void Run();
  void Event(const std::string& line);
  void Pump();
  void Drop(const char* why);

  std::function<void(const std::string&)> sink_;
  std::string address_;
  int udp_ = -1;
  int tcp_ = -1;
  std::string peer_;
  std::mutex mu_;
  uint32_t relays_ = 0;
  KestWorker worker_;
};

}  // namespace vorn::sim
