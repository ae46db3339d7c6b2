// The one clock the remote program's core reads.
//
// Every time the core compares (silence, request time-outs, the USB keep-alive) is a value of a
// 32-bit millisecond counter compared as unsigned differences. The program installs the GUI
// framework's millisecond counter; without one the core reads the machine clock, which tests run
// in virtual time.
#pragma once

#include <cstdint>

class CRemoteClock {
 public:
  virtual ~CRemoteClock() = default;
  // Milliseconds since some start; wraps at 2^32.
  virtual uint32_t GetMillisecondCounter() = 0;
  // Gives the rest of the process about a millisecond, between two polls of a blocking wait.
  virtual void Pause() = 0;
  // Called after a wait of up to a millisecond on something outside the clock (a condition, a
  // socket) that ended without what it waited for. A real clock has moved on by itself; the
  // machine clock in virtual time moves on by 1 ms, so waits bounded on the clock end.
  virtual void WaitedSlice() {}
};

// The machine clock (platform clock): in virtual time a pause moves time on by 1 ms, so waits
// end without sleeping; in real time it sleeps 1 ms.
class CMachineClock : public CRemoteClock {
 public:
  uint32_t GetMillisecondCounter() override;
  void Pause() override;
  void WaitedSlice() override;
};

// The clock the core reads. SetRemoteClock(nullptr) returns to the machine clock; the clock set
// must outlive its use.
CRemoteClock& RemoteClock();
void SetRemoteClock(CRemoteClock* clock);
inline uint32_t RemoteNow() { return RemoteClock().GetMillisecondCounter(); }
