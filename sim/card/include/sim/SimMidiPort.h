// The hardware MIDI port of the Thunderbolt bridges (registers 76-79).
//
//   76  write-only MIDI out: up to four bytes a write, the first in bits 0-7
//   77  read: MIDI in, four bytes a read, the first in bits 0-7 (0 bytes past the data waiting)
//   78  write-only control: bit 0 output held off, bit 1 input held off, bits 2-3 input running
//   79  read: bit 0 output busy, bit 1 input empty
//
// Plug point: a byte peer (MidiPeer) at the far end of the cable. Bytes the card sends go to the
// peer (or, without one, to Sent()); bytes the peer sends (SendToCard) wait for register 77 and
// raise misc bit 0 while the input runs.
#pragma once

#include <platform/wintypes.h>

#include <deque>
#include <vector>

namespace vorn::sim {

class CardBus;
class SimInterrupts;

class MidiPeer {
 public:
  virtual ~MidiPeer() = default;
  // Bytes the card sent, in order. Runs with the card locked; the peer may answer from here.
  virtual void FromCard(const UCHAR* bytes, size_t count) = 0;
};

class SimMidiPort {
 public:
  SimMidiPort(CardBus& card, SimInterrupts& interrupts);

  void Attach(MidiPeer* peer);  // null detaches
  // Bytes arriving from the cable.
  void SendToCard(const std::vector<UCHAR>& bytes);
  // Bytes the card sent while no peer was attached.
  std::vector<UCHAR> Sent() const;
  void SetOutputBusy(bool busy);

 private:
  void OutWrite(ULONG value);
  ULONG InRead();
  ULONG StatusRead();
  bool InputRunning() const;

  CardBus& card_;
  SimInterrupts& interrupts_;
  MidiPeer* peer_ = nullptr;
  std::deque<UCHAR> input_;
  std::vector<UCHAR> sent_;
  bool outputBusy_ = false;
};

}  // namespace vorn::sim
