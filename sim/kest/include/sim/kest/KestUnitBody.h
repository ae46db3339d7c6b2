// What the simulated units a host reaches over its own links share: the converter with its
// register-protocol face; for the network units a worker thread that a pipe wakes to stop, and
// UDP sockets bound to their port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/kest/KestMidiFace.h"

namespace vorn::sim {

class KestUnitBody {
 public:
  SimConverter& Converter() { return *converter_; }
  KestMidiFace& Face() { return *face_; }

 protected:
  explicit KestUnitBody(const KestSetup& setup)
      : converter_(std::make_unique<SimConverter>(setup.config)),
        face_(std::make_unique<KestMidiFace>(*converter_, setup.faults)) {}

  std::unique_ptr<SimConverter> converter_;
  std::unique_ptr<KestMidiFace> face_;
};

// A thread that runs until it is stopped; `run` polls WakeFd() and returns once it is readable.
class KestWorker {
 public:
  ~KestWorker() { Stop(); }
  bool Start(std::function<void()> run);
  // Wakes the thread, waits for it and closes the pipe.
  void Stop();
  int WakeFd() const { return wake_[0]; }

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A UDP socket bound to `address` (dotted; empty: any address) and `port`, address reuse on;
// -1 with *error.
int BindUdp(const std::string& address, uint16_t port, std::string* error);

}  // namespace vorn::sim
