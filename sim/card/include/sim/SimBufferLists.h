// Buffer lists of the models without the DMA engine: register 65 gives the card its descriptor
// page in host memory, register 68 the buffer size (write-only), 128 + slot each device's stream
// control, 144 + device (PCI) or 160 + slot (PCIe generation) its status. The card reads and
// writes descriptors and buffers through the machine's physical map, as bus-master DMA does.
#pragma once

#include <platform/wintypes.h>

#include <deque>
#include <vector>

namespace vorn::sim {

class CardBus;
class SimInterrupts;

class SimBufferLists {
 public:
  static constexpr ULONG kSlots = 32;

  SimBufferLists(CardBus& card, SimInterrupts& interrupts);

  ULONGLONG HostPagePhysical() const;
  void SetPrefetchWords(ULONG words);
  ULONG Run(ULONG slot, ULONG words);
  ULONG CurrentEntry(ULONG slot) const;
  void SignalOverrun(ULONG slot);
  // The sync start's go (register 68 bit 12, or a module's cue point): streams that wait start.
  void Go();
  std::vector<ULONG> PlayedWords(ULONG slot) const;
  // Bytes per frame of a running, started list (width and stereo bits of its control), else 0.
  ULONG FrameBytes(ULONG slot) const;
  // PCIe generation: a record list (slot s) hears the play list of the same index (slot 16 + s).
  void SetLoopback(bool on);
  // Host play (the card's control register 64 in host-play mode): the list of the first play slot
  // whose stream control has bit 8 (from slot 16 on the PCIe generation, slot 0 on PCI) plays its
  // entries from entry 0, 'words' at a time, without counting their lengths down and without
  // interrupts; at an empty entry (or after entry 15) it starts again at entry 0 when 'loop',
  // else it stops. 'on' false ends it.
  void HostPlay(bool on, bool loop, ULONG words);

 private:
  struct ListState {
    ULONG current = 0;      // descriptor in work
    ULONG length = 0;       // its length when taken; 0: not taken yet
    ULONG done = 0;         // words of it moved
    bool prefetched = false;
    bool ranEmpty = false;  // reported once until a descriptor is taken again
    ULONG status = 0;       // PCI status register flags (bit 15 ran empty, bit 16 overrun)
    bool waitingGo = false; // started with the sync bit: waits for register 68 bit 12
    ULONG sinceLimit = 0;   // PCI: words moved since the last limit interrupt
    std::vector<ULONG> played;
  };

  void ControlWrite(ULONG slot, ULONG value);
  bool Started(ULONG slot, ULONG control) const;
  ULONG TakeDescriptor(ULONG slot, ULONG words);
  void Played(ULONG slot, ULONG word);

  CardBus& card_;
  SimInterrupts& interrupts_;
  bool pcie_;
  ULONGLONG hostPage_ = 0;
  ULONG prefetchWords_ = 16;
  ULONG recordWord_ = 0;
  ListState lists_[kSlots];
  bool loopback_ = false;
  bool hostPlaying_ = false;
  bool hostFinished_ = false;  // host play without loop has played every entry once
  ULONG hostDone_ = 0;         // words of the host-play entry in work already played
  std::deque<ULONG> recent_[kSlots];  // play words not yet heard by the record list (loopback)
};

}  // namespace vorn::sim
