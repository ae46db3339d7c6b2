// The LTC port of the first PCI analog cards (0x20-0x22): registers 192-207, 224, 226, 227.
//
//   192-199  reader buffers 0 and 1 (four words a frame in the LTC nibble layout), filled once a
//            frame from the time code a test sets, alternately; misc bit 0 or 1 says which
//   200-207  generator buffers 0 and 1: taken once a frame while 224 bits 2-3 are set,
//            alternately; misc bit 2 or 3 says which one was taken (to be filled again)
//   224      LTC control: bits 2-3 generator running, 7-8 its rate code, 9 quarter-frame
//            interrupt (misc bit 4, four times a frame)
//   226      reader status: bit 0 locked, bit 1 direction
//   227      reader period: 50,000,000 / (80 x fps) - 1 while locked
//
// Frames follow the machine clock (platform/clock). With the loopback on, the generator's frames
// are what the reader reads.
#pragma once

#include <platform/wintypes.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorn::sim {

class CardBus;
class SimInterrupts;

struct SimLtcSignal {
  ULONG position = 0;  // frames in bits 0-7, seconds 8-15, minutes 16-23, hours 24-31
  ULONG rateCode = 3;  // 0 24 fps, 1 25, 2 30 drop frame, 3 30
  bool dropFrame = false;
  bool reverse = false;
  bool locked = true;
};

class SimTimecode {
 public:
  SimTimecode(CardBus& card, SimInterrupts& interrupts);
  ~SimTimecode();
  SimTimecode(const SimTimecode&) = delete;
  SimTimecode& operator=(const SimTimecode&) = delete;

  // The time code at the reader's input (none: the reader is unlocked and gets no frames).
  void SetReader(const SimLtcSignal& signal);
  void StopReader();
  void SetLoopback(bool on);
  // The frames the generator sent (decoded positions, at most 64 K).
  std::vector<ULONG> GeneratedFrames() const;

 private:
  void Tick();
  void Schedule(ULONG rateCode);
  void EnsureRunning();
  ULONG RunningRateCode() const;
  bool NeedsFrames() const;
  void FillReader(ULONG position, bool dropFrame);
  ULONG ReadStatus();
  ULONG ReadPeriod();

  CardBus& card_;
  SimInterrupts& interrupts_;
  SimLtcSignal reader_;
  bool readerOn_ = false;
  bool loopback_ = false;
  ULONG quarter_ = 0;
  ULONG readerBuffer_ = 0;
  ULONG generatorBuffer_ = 0;
  std::vector<ULONG> generated_;
  // The frame alarm: runs while the card may need it. Its lock is never held while the card's is
  // taken (register writes hold the card's lock and start the alarm).
  std::mutex mu_;
  std::condition_variable idle_;
  bool alive_ = true;
  bool scheduled_ = false;
  int running_ = 0;
  uint64_t alarm_ = 0;
};

}  // namespace vorn::sim
