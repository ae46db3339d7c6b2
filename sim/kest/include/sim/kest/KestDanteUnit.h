// A simulated converter on a Dante network: it listens on UDP ADDRESS:5645, hands each datagram
// to the unit's register-protocol face and answers from ADDRESS to its peer's port 5646, one whole
// message per datagram (what the face sends unasked goes to the last peer heard). It registers
// itself for discovery (platform dnssd) under its name while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kest/KestMessageSplitter.h"
#include "sim/kest/KestUnitBody.h"

namespace vorn::sim {

struct DanteUnitOptions {
  std::string address;                // IPv4 the unit listens on
  std::string name;                   // service name (default "Kest-" and the address's last byte)
  std::string manufacturer = "Vorn";  // TXT "mf"
  // Addresses its name resolves to (default: the address); tests give a first 0.0.0.0.
  std::vector<std::string> advertised;
};

class KestDanteUnit : public KestUnitBody {
 public:
  static constexpr uint16_t kUnitPort = 5645;
  static constexpr uint16_t kHostPort = 5646;

  explicit KestDanteUnit(const KestSetup& setup = KestSetup());
  ~KestDanteUnit();

  bool Start(const DanteUnitOptions& options, std::string* error);
  void Stop();

  const std::string& Name() const { return name_; }
  void SetEventSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

 private:
  void Run();
  void Flush();

  KestMessageSplitter splitter_;
  std::function<void(const std::string&)> sink_;
  std::string name_;
  int socket_ = -1;
  uint32_t peer_ = 0;  // network order; 0 until a datagram came
  KestWorker worker_;
};

}  // namespace vorn::sim
