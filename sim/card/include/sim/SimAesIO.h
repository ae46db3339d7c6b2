// AES digital I/O of the PCI digital cards (0x24, 0x25): eight pairs, each with a transmitter and
// a receiver.
//  - 512 + 8i + 0..7: pair i's output block (channel status words 0-5, output controls A and B),
//    write-only: the card keeps what was written (and every write is in the card's log);
//  - 640 + 8i + 0..4: pair i's receiver (flags, received status, rate bits, rate bits, rate code),
//    read-only, from the receiver state a test sets; 640 + 8i + 5..7 read 0;
//  - 71: the digital I/O control (wide-wire, converter match phase and enables), write-only.
// sim/README.md describes each behaviour.
#pragma once

#include <platform/wintypes.h>

#include <array>
#include <mutex>

#include "sim/CardBus.h"

namespace vorn::sim {

class SimClock;

constexpr ULONG SIM_AES_PAIRS = 8;

// What a receiver sees, as its registers report it.
struct SimAesReceiver {
  bool locked = true;        // register 0 bit 4 clear
  ULONG flags = 0;           // register 0 without bit 4 (bits 0, 1, 2, 8, 10, 12-15 ...)
  ULONG status = 1;          // register 1: bit 0 professional, bits 2-4 emphasis
  ULONG rateBits = 0;        // register 2
  ULONG rateBitsHigh = 0;    // register 3 (bits 3-6)
  ULONG rateCode = 0;        // register 4 (bits 0-4)
};

class SimAesIO {
 public:
  static constexpr ULONG kOutputBlock = 512;
  static constexpr ULONG kInputBlock = 640;
  static constexpr ULONG kControl = 71;

  // Installs the behaviour; the card and its clock must outlive this object.
  SimAesIO(CardBus& card, SimClock& clock);

  // A test's receiver state for a pair. Until one is set (or after ClearReceiver) the receiver
  // reads locked while the pair's frequency counter (5 + pair) has a rate, else unlocked, with
  // nothing else to report.
  void SetReceiver(ULONG pair, const SimAesReceiver& rx);
  void ClearReceiver(ULONG pair);
  // Output i feeds input i: the receiver is locked and reports output i's channel status
  // (register 1 from byte 0, register 3 from byte 4, emphasis known), unless a test set its state.
  void SetLoop(bool on);
  bool Loop() const;

  // The channel status the output last sent (bytes 0-9, 22 and 23; the others are not sent).
  std::array<UCHAR, 24> OutputStatus(ULONG pair) const;
  ULONG OutputRegister(ULONG pair, ULONG reg) const;  // last value written to 512 + 8 x pair + reg
  ULONG Control() const;                              // last value written to register 71

 private:
  ULONG ReadInput(ULONG pair, ULONG reg);

  CardBus& card_;
  SimClock& clock_;
  bool loop_ = false;
  bool set_[SIM_AES_PAIRS] = {};
  SimAesReceiver rx_[SIM_AES_PAIRS];
};

}  // namespace vorn::sim
