// The DMA engine (PCIe digital from firmware 12.12, KC-TB from 4.3, KC-TB3, PCIe analog; the
// second layout from PCIe digital 14, KC-TB 6, PCIe analog 2 and on KC-TB3): register 65 (the
// global engine's command), 68 (buffer size), 80 (status: position, ready bit and PCIe latency;
// on every PCIe-generation card, read-only 0 on the PCI cards), each device's block at
// 256 + 8 x slot (0 control, 1 position and status, 2-5 host addresses) and, on the engine's
// models, the streams' control (128 + slot) and status (160 + slot) registers.
#pragma once

#include <platform/wintypes.h>

#include <deque>
#include <vector>

namespace vorn::sim {

class CardBus;
class SimInterrupts;

class SimDmaEngine {
 public:
  static constexpr ULONG kSlots = 32;

  SimDmaEngine(CardBus& card, SimInterrupts& interrupts);

  bool Present() const { return present_; }
  bool SecondLayout() const { return second_; }
  void SetReady(bool ready);
  void SetPcieLatency(ULONG latency);
  void SetPosition(ULONG dwords);
  ULONG Position() const;
  void Advance(ULONG dwords);
  void SetDevicePosition(ULONG slot, ULONG dwords);
  ULONG DevicePosition(ULONG slot) const;
  void AdvanceDevice(ULONG slot, ULONG dwords);
  // A device's stream was started (bit 0 of its stream control, and with bit 1 the go bit of
  // register 68 since).
  bool StreamStarted(ULONG slot) const;
  // Bytes per frame of a started stream (width and stereo bits of its control), 0 when stopped.
  ULONG FrameBytes(ULONG slot) const;
  void SignalOverrun(ULONG slot);
  // The sync start's go (register 68 bit 12, or a module's cue point): streams that wait start.
  void Go();
  std::vector<ULONG> PlayedWords(ULONG slot) const;
  void SetLoopback(bool on);
  // Host play (the card's control register 64 in host-play mode): play device 0's block (slot 16),
  // enabled by its bit 0 in per-device mode, plays its ring from the start, 'words' at a time,
  // whatever its stream control holds; once through the ring unless 'loop'. 'on' false ends it.
  void HostPlay(bool on, bool loop, ULONG words);

 private:
  void StreamControlWrite(ULONG slot, ULONG value);
  void MoveRing(ULONG slot, ULONG from, ULONG dwords, ULONG size);
  // One word at host address `at`: a play stream's read, a record stream's write. False when the
  // host memory is not there.
  bool MoveWord(ULONG slot, ULONGLONG at);
  // The global engine's share of a stream in a global mode: one ring per channel (block
  // registers 2-3 the even channel, 4-5 the odd one), one word per channel and frame.
  void MoveGlobal(ULONG slot, ULONG from, ULONG frames, ULONG size);
  void CountOverrun(ULONG slot);
  ULONG StatusValue(ULONG dwords) const;
  ULONG BufferDwords(ULONG control, bool deviceRegister) const;

  CardBus& card_;
  SimInterrupts& interrupts_;
  bool present_;
  bool second_;
  bool ready_ = true;
  ULONG latency_ = 0;
  ULONG position_ = 0;
  ULONG devicePositions_[kSlots] = {};
  bool started_[kSlots] = {};
  bool waitingGo_[kSlots] = {};
  ULONG recordWord_ = 0;  // the card's running word count, what record streams carry
  bool loopback_ = false;
  bool hostPlaying_ = false;
  ULONGLONG hostPlayed_ = 0;  // words host play has moved since it began
  std::vector<ULONG> played_[kSlots];   // what each play stream played (bounded)
  std::deque<ULONG> recent_[kSlots];    // its latest words, which a loopback record stream hears
};

}  // namespace vorn::sim
