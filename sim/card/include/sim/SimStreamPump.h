// Moves the running streams of simulated cards at their cards' rate, on the machine clock: an
// alarm every period asks each card to move its streams by the frames its clock produced since.
// Real mode (the machine host) moves them in real time; tests advance the virtual clock.
#pragma once

#include <platform/clock.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vorn::sim {

class SimCard;

class SimStreamPump {
 public:
  explicit SimStreamPump(std::vector<SimCard*> cards, vorn::clock::Nanoseconds period = 1000000);
  ~SimStreamPump();
  SimStreamPump(const SimStreamPump&) = delete;
  SimStreamPump& operator=(const SimStreamPump&) = delete;

  void Start();
  // No alarm runs once Stop returns.
  void Stop();

 private:
  void Tick();

  std::vector<SimCard*> cards_;
  vorn::clock::Nanoseconds period_;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool running_ = false;
  bool lastTickDone_ = false;  // a tick that found the pump stopped has returned
  vorn::clock::AlarmId alarm_ = 0;
};

}  // namespace vorn::sim
