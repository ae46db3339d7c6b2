#include "sim/SimStreamPump.h"

#include "sim/SimCard.h"

namespace vorn::sim {

SimStreamPump::SimStreamPump(std::vector<SimCard*> cards, vorn::clock::Nanoseconds period)
    : cards_(std::move(cards)), period_(period == 0 ? 1 : period) {}

SimStreamPump::~SimStreamPump() { Stop(); }

void SimStreamPump::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  running_ = true;
  for (SimCard* card : cards_) card->PumpStreams();  // the clock's start for each card
  alarm_ = vorn::clock::Schedule(vorn::clock::Now() + period_, [this] { Tick(); });
}

void SimStreamPump::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_) return;
  running_ = false;
  lastTickDone_ = false;
  // An alarm already on its way in finds the pump stopped; wait until it has.
  if (!vorn::clock::Cancel(alarm_)) stopped_.wait(lock, [this] { return lastTickDone_; });
}

void SimStreamPump::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_) {
    lastTickDone_ = true;
    stopped_.notify_all();
    return;
  }
  for (SimCard* card : cards_) card->PumpStreams();
  alarm_ = vorn::clock::Schedule(vorn::clock::Now() + period_, [this] { Tick(); });
}

}  // namespace vorn::sim
