// The card's interrupt line and its status registers: register 64 (write-only; bits 0-2 enable
// the line), register 66 (misc status: latched interrupt bits, read once and cleared, with the
// read-again bit 6; other blocks add their own status bits to it) and register 67 (device
// status, clear on read). The line is level-triggered: it is asserted while an enable is on and
// a status bit is pending.
#pragma once

#include <platform/wintypes.h>

#include <functional>
#include <vector>

namespace vorn::sim {

class CardBus;

class SimInterrupts {
 public:
  explicit SimInterrupts(CardBus& card);

  void Connect(std::function<void()> isr);
  void Disconnect();
  bool IsConnected() const;

  // Latches status bits and raises the line (the connected routine runs on this thread, with the
  // card unlocked).
  void Raise(ULONG miscBits, ULONG deviceBits) { RaiseSplit(miscBits, 0, deviceBits); }
  void RaiseSplit(ULONG miscBits, ULONG lateMisc, ULONG deviceBits);

  // For blocks, with the card locked: latches bits; the block then calls DeliverAfterAccess.
  void LatchLocked(ULONG miscBits, ULONG deviceBits);
  // Raises the line for bits latched since the last delivery; nothing when none were, or when
  // called from inside the connected routine (its delivery looks at the line again).
  void DeliverPending();
  // For blocks that latched bits: raises the line now when this thread is in no bus access, else
  // when its outermost access ends, of whichever card (the routine never runs with a card locked).
  void DeliverAfterAccess();

  // A block's bits of register 66, asked on every read with the card locked (the configuration
  // word's handshake moves on with each read).
  void AddMiscStatusSource(std::function<ULONG()> source);
  // A block that watches other bits of register 64 (the JTAG lines of the PCI cards): called with
  // each value written, with the card locked.
  void AddControlListener(std::function<void(ULONG)> listener);

  bool IsAsserted() const;
  ULONG Calls() const;
  ULONG Storms() const;

 private:
  ULONG MiscStatusRead();
  bool AssertedLocked() const;
  void Deliver();

  CardBus& card_;
  std::function<void()> isr_;
  std::vector<std::function<ULONG()>> miscSources_;
  std::vector<std::function<void(ULONG)>> controlListeners_;
  ULONG miscLatched_ = 0;
  ULONG lateMisc_ = 0;
  bool pending_ = false;
  ULONG calls_ = 0;
  ULONG storms_ = 0;
};

}  // namespace vorn::sim
