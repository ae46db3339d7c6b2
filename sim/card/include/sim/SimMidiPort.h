// The hardware MIDI port of the Thunderbolt bridges (registers 76-79).
//
//   76  write-only MIDI out: up to four bytes a write, the first in bits 0-7
//   77  read: MIDI in, four bytes a read, the first in bits 0-7 (0 bytes past the data waiting)
//   78  write-only control: bit 0 output held off, bit 1 input held off, bits 2-3 input running
//   79  read: bit 0 output busy, bit 1 input empty
//
// Plug point: a byte peer (MidiPeer) at the far end of the cable. Bytes the card sends go to the
// peer (or, without one, to Sent()); bytes the peer sends (SendToCard) wait for register 77 and
// raise misc bit 0 while the input runs (also when the input starts with bytes waiting). Every
// word written to 76 is kept (SentWords); with the loopback on, the bytes sent come back to the
// input instead of reaching the peer.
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
  // Every word written to register 76, in order (at most 64 K).
  std::vector<ULONG> SentWords() const;
  void SetOutputBusy(bool busy);
  void SetLoopback(bool on);

 private:
  void OutWrite(ULONG value);
  void ControlWrite(ULONG value);
  void Receive(const UCHAR* bytes, size_t count);
  ULONG InRead();
  ULONG StatusRead();
  bool InputRunning() const;

  CardBus& card_;
  SimInterrupts& interrupts_;
  MidiPeer* peer_ = nullptr;
  std::deque<UCHAR> input_;
  std::vector<UCHAR> sent_;
  std::vector<ULONG> words_;
  bool outputBusy_ = false;
  bool loopback_ = false;
};

}  // namespace vorn::sim
