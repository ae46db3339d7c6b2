// The machine's one clock. Everything that keeps time (kernel timers and DPCs, the performance
// counter, the HAL's microsecond time service, the simulated cards' sample clocks) reads it and
// schedules on it.
//
// Two modes:
//  - virtual (the default, for tests): time stands still until a test advances it; alarms that
//    fall due are run, in due-time order, on the advancing thread, with Now() reading their due
//    time while they run. Deterministic; nothing sleeps.
//  - real (the machine host): Now() follows the monotonic system clock; alarms run on the
//    clock's own thread when they fall due.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn::clock {

enum class Mode { Virtual, Real };

using Nanoseconds = uint64_t;
using AlarmId = uint64_t;

// Switches mode. Time carries on from where it stands; pending alarms are kept.
void SetMode(Mode mode);
Mode GetMode();

// Nanoseconds since the clock started. Never runs backwards.
Nanoseconds Now();
inline uint64_t NowMicroseconds() { return Now() / 1000; }

// Virtual mode: moves time forward by delta (or to 'to'), running every alarm that falls due on the
// way. Alarms scheduled by running alarms are run too when they fall due within the advance.
// Ignored in real mode.
void Advance(Nanoseconds delta);
void AdvanceTo(Nanoseconds to);

// Runs fn once, at or after 'due' (absolute clock time). A due time in the past runs at the next
// advance (virtual) or at once on the clock thread (real). Returns a non-zero id.
AlarmId Schedule(Nanoseconds due, std::function<void()> fn);
// Removes an alarm that has not started yet; false when it already ran, is running or is unknown.
bool Cancel(AlarmId id);
// Due time of the earliest pending alarm, or UINT64_MAX when none is pending.
Nanoseconds NextDue();

// Virtual mode only: each Now() read moves time forward by 'step' first (0 turns it off). Lets code
// that busy-waits on the clock (a register handshake with a time limit) finish without a thread
// advancing time. Alarms that fall due during such a step run at the next Advance().
void SetStepPerRead(Nanoseconds step);

// Tests: back to virtual mode at time 0 with no alarms and no step.
void Reset();

}  // namespace vorn::clock
