#include "PollTicker.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

constexpr int kUnreportedRefreshHz = 100;  // the framework's vertical blank without a display rate

// The refresh rate of the main display, as the framework reads it for its vertical blank.
std::optional<double> MainDisplayRefreshRate() {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return std::nullopt;
  const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
  if (display == nullptr) return std::nullopt;
  return display->verticalFrequencyHz;
}

}  // namespace

bool PollTicker::SharesVerticalBlankPeriod(int periodMs, std::optional<double> refreshHz) {
  int hz = refreshHz.has_value() ? static_cast<int>(std::lround(*refreshHz)) : 0;
  if (hz <= 0) hz = kUnreportedRefreshHz;
  // The framework's timer period for a rate in hertz.
  return periodMs > 0 && 1000 / hz == periodMs;
}

PollTicker::PollTicker(std::function<void()> tick) : tick_(std::move(tick)) {}

PollTicker::~PollTicker() { Stop(); }

void PollTicker::Start(int periodMs) {
  Stop();
  if (periodMs <= 0) return;
  periodMs_ = periodMs;
  if (SharesVerticalBlankPeriod(periodMs, MainDisplayRefreshRate())) {
    fallback_ = std::make_unique<FrameworkTimer>(*this);
    fallback_->startTimer(periodMs);
    return;
  }
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    itimerspec period{};
    period.it_interval.tv_sec = periodMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    if (timerfd_settime(fd_, 0, &period, nullptr) == 0) {
      juce::LinuxEventLoop::registerFdCallback(fd_, [this](int) { OnReadable(); });
      return;
    }
    close(fd_);
    fd_ = -1;
  }
  fallback_ = std::make_unique<FrameworkTimer>(*this);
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
