/*
 * Moves bytes between a card's MIDI port and a converter's face from two sides: FromCard pumps
 * right after each delivery, and a clock alarm that rearms itself pumps what the face has by then.
 * mu_ guards alive_, running_ and alarm_.
 */
#include "sim/kest/KestMidiPeer.h"

#include <vector>

#include <platform/clock.h>

namespace vorn::sim {

KestMidiPeer::KestMidiPeer(KestMidiFace& face, SimMidiPort& port) : face_(face), port_(port) {
  port_.Attach(this);
  std::lock_guard<std::mutex> guard(mu_);
  Schedule();
}

KestMidiPeer::~KestMidiPeer() {
  port_.Attach(nullptr);
  std::unique_lock<std::mutex> guard(mu_);
  // Cleared under mu_, so an alarm starting later returns at once and one already in Pump does not
  // rearm; the wait below covers that one.
  alive_ = false;
  vorn::clock::Cancel(alarm_);
  idle_.wait(guard, [this] { return running_ == 0; });
}

void KestMidiPeer::Schedule() {
  alarm_ = vorn::clock::Schedule(vorn::clock::Now() + kPumpPeriodNs, [this] {
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (!alive_) return;
      ++running_;
    }
    // The card is taken without the peer's lock held: the card calls FromCard with its own lock.
    Pump();
    std::lock_guard<std::mutex> guard(mu_);
    --running_;
    if (alive_) Schedule();
    idle_.notify_all();
  });
}

void KestMidiPeer::FromCard(const UCHAR* bytes, size_t count) {
  face_.Receive(bytes, count);
  Pump();
}

void KestMidiPeer::Pump() {
  UCHAR chunk[4096];
  size_t n;
  while ((n = face_.Take(chunk, sizeof chunk)) != 0) port_.SendToCard(std::vector<UCHAR>(chunk, chunk + n));
}

}  // namespace vorn::sim
