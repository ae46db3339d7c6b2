/*
 * Keeps one process-wide Clock, to which the public functions forward. Alarms sit in a map sorted
 * by due time and then id. In virtual mode the caller of AdvanceTo() takes them out and runs them;
 * in real mode RunThread() does, sleeping on cv_ until the earliest is due. Both release mu_
 * around the alarm function, so it may schedule, cancel or read the clock itself.
 */
#include "platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace vorn::clock {
namespace {

struct Alarm {
  AlarmId id;
  std::function<void()> fn;
};

class Clock {
 public:
  ~Clock() { StopThread(); }

  void SetMode(Mode mode) {
    std::unique_lock<std::mutex> lock(mu_);
    if (mode == mode_) return;
    if (mode == Mode::Real) {
      // The virtual time becomes the base of real time: switching at 5000 makes Now() read 5000
      // plus the time elapsed since.
      realBase_ = virtualNow_;
      realStart_ = std::chrono::steady_clock::now();
      mode_ = mode;
      stop_ = false;
      lock.unlock();
      thread_ = std::thread([this] { RunThread(); });
    } else {
      virtualNow_ = RealNowLocked();
      mode_ = mode;
      // StopThread() locks mu_ itself, and the clock thread needs it to leave its loop, so it must
      // be free here.
      lock.unlock();
      StopThread();
    }
  }

  Mode GetMode() {
    std::lock_guard<std::mutex> lock(mu_);
    return mode_;
  }

  Nanoseconds Now() {
    std::lock_guard<std::mutex> lock(mu_);
    if (mode_ == Mode::Real) return RealNowLocked();
    virtualNow_ += stepPerRead_;
    return virtualNow_;
  }

  void AdvanceTo(Nanoseconds to) {
    std::unique_lock<std::mutex> lock(mu_);
    if (mode_ != Mode::Virtual) return;
    if (to < virtualNow_) to = virtualNow_;
    // Looks up the earliest alarm afresh each round, because the one just run may have added or
    // removed others.
    for (;;) {
      auto it = alarms_.begin();
      if (it == alarms_.end() || it->first.first > to) break;
      Nanoseconds due = it->first.first;
      Alarm alarm = std::move(it->second);
      alarms_.erase(it);
      // An overdue alarm runs without pulling time back: due 100 with time at 400 leaves it at
      // 400.
      if (due > virtualNow_) virtualNow_ = due;
      running_ = alarm.id;
      lock.unlock();
      alarm.fn();
      lock.lock();
      running_ = 0;
    }
    // Reads inside an alarm may have stepped time beyond the target already, hence the check.
    if (to > virtualNow_) virtualNow_ = to;
  }

  void Advance(Nanoseconds delta) {
    Nanoseconds now;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now = virtualNow_;
    }
    AdvanceTo(now + delta);
  }

  AlarmId Schedule(Nanoseconds due, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    AlarmId id = ++nextId_;
    alarms_.emplace(Key{due, id}, Alarm{id, std::move(fn)});
    // The new alarm may be earlier than the one the clock thread sleeps for, so it has to work out
    // its wait again.
    cv_.notify_all();
    return id;
  }

  bool Cancel(AlarmId id) {
    std::lock_guard<std::mutex> lock(mu_);
    // The map is sorted by due time, not id, so the search is linear.
    for (auto it = alarms_.begin(); it != alarms_.end(); ++it) {
      if (it->second.id == id) {
        alarms_.erase(it);
        cv_.notify_all();
        return true;
      }
    }
    return false;
  }

  Nanoseconds NextDue() {
    std::lock_guard<std::mutex> lock(mu_);
    return alarms_.empty() ? std::numeric_limits<Nanoseconds>::max() : alarms_.begin()->first.first;
  }

  void SetStepPerRead(Nanoseconds step) {
    std::lock_guard<std::mutex> lock(mu_);
    stepPerRead_ = step;
  }

  // The thread is stopped first so that it takes no more alarms. nextId_ is kept, so an id from
  // before the reset cannot match a newer alarm.
  void Reset() {
    StopThread();
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = Mode::Virtual;
    virtualNow_ = 0;
    stepPerRead_ = 0;
    alarms_.clear();
  }

 private:
  using Key = std::pair<Nanoseconds, AlarmId>;  // due time, then order of scheduling

  // The caller must hold mu_, which guards the base and the start time.
  Nanoseconds RealNowLocked() const {
    auto elapsed = std::chrono::steady_clock::now() - realStart_;
    return realBase_ + static_cast<Nanoseconds>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  }

  void RunThread() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (alarms_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Nanoseconds due = alarms_.begin()->first.first;
      Nanoseconds now = RealNowLocked();
      if (due > now) {
        // May wake early on a notification or for no reason; going round the loop checks the due
        // time again.
        cv_.wait_for(lock, std::chrono::nanoseconds(due - now));
        continue;
      }
      auto it = alarms_.begin();
      Alarm alarm = std::move(it->second);
      alarms_.erase(it);
      running_ = alarm.id;
      lock.unlock();
      alarm.fn();
      lock.lock();
      running_ = 0;
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::Virtual;
  Nanoseconds virtualNow_ = 0;
  Nanoseconds stepPerRead_ = 0;
  Nanoseconds realBase_ = 0;
  std::chrono::steady_clock::time_point realStart_{};
  std::map<Key, Alarm> alarms_;
  AlarmId nextId_ = 0;
  AlarmId running_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Clock& TheClock() {
  static Clock clock;
  return clock;
}

}  // namespace

void SetMode(Mode mode) { TheClock().SetMode(mode); }
Mode GetMode() { return TheClock().GetMode(); }
Nanoseconds Now() { return TheClock().Now(); }
void Advance(Nanoseconds delta) { TheClock().Advance(delta); }
void AdvanceTo(Nanoseconds to) { TheClock().AdvanceTo(to); }
AlarmId Schedule(Nanoseconds due, std::function<void()> fn) {
  return TheClock().Schedule(due, std::move(fn));
}
bool Cancel(AlarmId id) { return TheClock().Cancel(id); }
Nanoseconds NextDue() { return TheClock().NextDue(); }
void SetStepPerRead(Nanoseconds step) { TheClock().SetStepPerRead(step); }
void Reset() { TheClock().Reset(); }

}  // namespace vorn::clock
