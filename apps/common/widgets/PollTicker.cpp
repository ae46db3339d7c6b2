#include "PollTicker.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

PollTicker::PollTicker(std::function<void()> tick) : tick_(std::move(tick)) {}

PollTicker::~PollTicker() { Stop(); }

void PollTicker::Start(int periodMs) {
  Stop();
  if (periodMs <= 0) return;
  periodMs_ = periodMs;
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    itimerspec spec{};
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    spec.it_value = spec.it_interval;
    if (timerfd_settime(fd_, 0, &spec, nullptr) == 0) {
      juce::LinuxEventLoop::registerFdCallback(fd_, [this](int) { OnReadable(); });
      return;
    }
    close(fd_);
    fd_ = -1;
  }
  fallback_ = std::make_unique<FallbackTimer>(*this);
  fallback_->startTimer(periodMs);
}

void PollTicker::Stop() {
  periodMs_ = 0;
  fallback_.reset();
  if (fd_ < 0) return;
  juce::LinuxEventLoop::unregisterFdCallback(fd_);
  close(fd_);
  fd_ = -1;
}

void PollTicker::OnReadable() {
  uint64_t expirations = 0;
  // Several expirations (the thread was busy) still make one tick.
  if (read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations) || expirations == 0)
    return;
  tick_();
}
