/*
 * Gives the card its AES input status registers, computed at each read, and lets the host inspect
 * the control and output registers that a driver wrote. For each pair a receiver that was set
 * wins, then the loop from the pair's own output, then the lock state taken from the clock. The
 * card's mutex guards this state, since the read handlers run under it.
 */
#include "sim/SimAesIO.h"

#include "sim/SimClock.h"

namespace vorn::sim {

namespace {
constexpr ULONG kUnlocked = 1u << 4;
constexpr ULONG kEmphasisKnown = 1u << 2;
constexpr ULONG kFirstInputCounter = 5;
}  // namespace

SimAesIO::SimAesIO(CardBus& card, SimClock& clock) : card_(card), clock_(clock) {
  card_.Claim(kControl, 1, "AES digital I/O");
  card_.Claim(kOutputBlock, 8 * SIM_AES_PAIRS, "AES digital I/O");
  card_.Claim(kInputBlock, 8 * SIM_AES_PAIRS, "AES digital I/O");
  card_.SetRegisterKind(kControl, RegisterKind::WriteOnly);
  for (ULONG r = 0; r < 8 * SIM_AES_PAIRS; ++r) {
    card_.SetRegisterKind(kOutputBlock + r, RegisterKind::WriteOnly);
    card_.SetRegisterKind(kInputBlock + r, RegisterKind::ReadOnly);
    // Register r is split into pair and register within it: 19 is register 3 of pair 2. The
    // handler captures this object, which must outlive any read of these registers.
    card_.SetReadHandler(kInputBlock + r, [this, r] { return ReadInput(r / 8, r % 8); });
  }
}

void SimAesIO::SetReceiver(ULONG pair, const SimAesReceiver& rx) {
  if (pair >= SIM_AES_PAIRS) return;
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  rx_[pair] = rx;
  set_[pair] = true;
}

void SimAesIO::ClearReceiver(ULONG pair) {
  if (pair >= SIM_AES_PAIRS) return;
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  // The stored receiver stays but is no longer used, so the pair falls back to the loop or the
  // clock.
  set_[pair] = false;
}

void SimAesIO::SetLoop(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  loop_ = on;
}

bool SimAesIO::Loop() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return loop_;
}

ULONG SimAesIO::OutputRegister(ULONG pair, ULONG reg) const {
  if (pair >= SIM_AES_PAIRS || reg >= 8) return 0;
  // Output registers read as 0 over the bus, so the stored word is peeked instead.
  return card_.Peek(kOutputBlock + 8 * pair + reg);
}

ULONG SimAesIO::Control() const { return card_.Peek(kControl); }

std::array<UCHAR, 24> SimAesIO::OutputStatus(ULONG pair) const {
  std::array<UCHAR, 24> bytes{};
  if (pair >= SIM_AES_PAIRS) return bytes;
  for (ULONG w = 0; w < 5; ++w) {
    const ULONG v = OutputRegister(pair, w);
    // Registers hold two status bytes each, low byte first: 0x1234 in register 0 gives 0x34, 0x12.
    // Registers 0-4 fill bytes 0-9, register 5 fills 22-23, and the bytes between stay 0.
    bytes[2 * w] = static_cast<UCHAR>(v);
    bytes[2 * w + 1] = static_cast<UCHAR>(v >> 8);
  }
  const ULONG last = OutputRegister(pair, 5);
  bytes[22] = static_cast<UCHAR>(last);
  bytes[23] = static_cast<UCHAR>(last >> 8);
  return bytes;
}

// With the card locked (a read handler).
ULONG SimAesIO::ReadInput(ULONG pair, ULONG reg) {
  SimAesReceiver rx;
  if (set_[pair]) {
    rx = rx_[pair];
  } else if (loop_) {
    const std::array<UCHAR, 24> out = OutputStatus(pair);
    rx.flags = kEmphasisKnown;
    // The mask passes bits 0, 2, 3 and 4 of the first status byte.
    rx.status = out[0] & 0x1D;
    rx.rateBitsHigh = out[4];
  } else {
    rx.locked = clock_.CounterRate(kFirstInputCounter + pair) != 0;
    rx.status = 0;
  }
  switch (reg) {
    // The unlocked bit follows rx.locked whatever the flags say: flags 0x14 read as 0x04 when
    // locked.
    case 0: return (rx.flags & ~kUnlocked) | (rx.locked ? 0 : kUnlocked);
    case 1: return rx.status;
    case 2: return rx.rateBits;
    case 3: return rx.rateBitsHigh;
    case 4: return rx.rateCode;
    default: return 0;
  }
}

}  // namespace vorn::sim
