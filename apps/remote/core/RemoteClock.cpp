/*
 * Keeps the pointer that decides which clock RemoteNow reads; null selects the static machine
 * clock, so the pointer is never null.
 */
#include "RemoteClock.h"

#include <chrono>
#include <thread>

#include <platform/clock.h>

uint32_t CMachineClock::GetMillisecondCounter() {
  // Pause advances by the same 1,000,000 that divides here, so one step adds exactly 1.
  return static_cast<uint32_t>(vorn::clock::Now() / 1000000u);
}

void CMachineClock::Pause() {
  if (vorn::clock::GetMode() == vorn::clock::Mode::Virtual) {
    vorn::clock::Advance(1000000u);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CMachineClock::WaitedSlice() {
  if (vorn::clock::GetMode() == vorn::clock::Mode::Virtual) vorn::clock::Advance(1000000u);
}

namespace {
CMachineClock machineClock;
CRemoteClock* currentClock = &machineClock;
}  // namespace

CRemoteClock& RemoteClock() { return *currentClock; }

void SetRemoteClock(CRemoteClock* clock) { currentClock = clock != nullptr ? clock : &machineClock; }
