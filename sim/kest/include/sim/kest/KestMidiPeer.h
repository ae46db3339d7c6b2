// A simulated converter on the far end of a bridge's MIDI cable: the unit's register-protocol
// face plugged into the card's MIDI port (registers 76-79). Bytes the card sends reach the face;
// what the face answers, and what it sends unasked (meters while remote mode is on), goes back to
// the card. The unasked bytes are moved by an alarm on the machine clock every 10 ms, so they
// arrive in virtual time in tests and in real time in the machine.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "sim/SimMidiPort.h"
#include "sim/kest/KestMidiFace.h"

namespace vorn::sim {

class KestMidiPeer : public MidiPeer {
 public:
  static constexpr uint64_t kPumpPeriodNs = 10000000;  // 10 ms

  // Attaches itself to the port; both must outlive it.
  KestMidiPeer(KestMidiFace& face, SimMidiPort& port);
  // Detaches and waits for a running alarm to finish.
  ~KestMidiPeer() override;
  KestMidiPeer(const KestMidiPeer&) = delete;
  KestMidiPeer& operator=(const KestMidiPeer&) = delete;

  void FromCard(const UCHAR* bytes, size_t count) override;

 private:
  // Hands whatever the face has for the host to the card.
  void Pump();
  void Schedule();

  KestMidiFace& face_;
  SimMidiPort& port_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool alive_ = true;
  int running_ = 0;
  uint64_t alarm_ = 0;
};

}  // namespace vorn::sim
