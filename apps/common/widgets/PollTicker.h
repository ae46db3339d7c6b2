// A periodic tick on the message thread for the driver poll. The ticks come from a timer
// descriptor that the message loop waits on beside its other descriptors, so a tick wakes the
// message thread once and nothing else: a framework timer wakes its own timer thread for each
// firing, hands the firing over through the message queue and waits for it to be taken. The
// period is kept exactly (the descriptor re-arms itself); ticks missed while the message thread
// was busy are not made up, as with a framework timer. Where no timer descriptor can be had, a
// framework timer ticks instead.
#pragma once

#include <functional>
#include <memory>

#include <juce_events/juce_events.h>

class PollTicker {
 public:
  explicit PollTicker(std::function<void()> tick);
  ~PollTicker();
  PollTicker(const PollTicker&) = delete;
  PollTicker& operator=(const PollTicker&) = delete;

  // Starts (or restarts) ticking every periodMs milliseconds; the first tick comes one period on.
  void Start(int periodMs);
  void Stop();
  bool IsRunning() const { return periodMs_ > 0; }
  int GetPeriod() const { return periodMs_; }

 private:
  void OnReadable();

  struct FallbackTimer : juce::Timer {
    explicit FallbackTimer(PollTicker& owner) : owner_(owner) {}
    void timerCallback() override { owner_.tick_(); }
    PollTicker& owner_;
  };

  std::function<void()> tick_;
  std::unique_ptr<FallbackTimer> fallback_;
  int fd_ = -1;
  int periodMs_ = 0;
};
