// A periodic tick on the message thread for the driver poll. The ticks come from a timer
// descriptor that the message loop waits on beside its other descriptors, so a tick wakes the
// message thread once and nothing else: a framework timer wakes its own timer thread for each
// firing, hands the firing over through the message queue and waits for it to be taken. The
// period is kept exactly (the descriptor re-arms itself); ticks missed while the message thread
// was busy are not made up, as with a framework timer. Where no timer descriptor can be had, a
// framework timer ticks instead.
//
// On a display whose refresh rate gives the framework's vertical-blank timer the same period as
// the tick (16 ms at 60 Hz), a framework timer ticks instead as well: framework timers of one
// period that once fire together stay together (each is re-armed when its firing is handled), so
// the tick rides on the vertical blank's wake-up and costs none of its own, where a timer
// descriptor would add one. Without a reported rate the framework blanks at 100 Hz (10 ms).
#pragma once

#include <functional>
#include <memory>
#include <optional>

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
  // Whether the ticks come from a timer descriptor (false: from a framework timer, or stopped).
  bool UsesTimerDescriptor() const { return fd_ >= 0; }

  // Whether a tick of periodMs has the period of the framework's vertical-blank timer on a
  // display of the given refresh rate (none or 0: not reported, the framework's 100 Hz).
  static bool SharesVerticalBlankPeriod(int periodMs, std::optional<double> refreshHz);

 private:
  void OnReadable();

  struct FrameworkTimer : juce::Timer {
    explicit FrameworkTimer(PollTicker& owner) : owner_(owner) {}
    void timerCallback() override { owner_.tick_(); }
    PollTicker& owner_;
  };

  std::function<void()> tick_;
  std::unique_ptr<FrameworkTimer> fallback_;
  int fd_ = -1;
  int periodMs_ = 0;
};
