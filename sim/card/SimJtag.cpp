/*
 * Simulates two devices on a JTAG chain that the card drives through bits of its control register.
 * Control writes arrive at ControlWritten, which acts only when TCK goes from 0 to 1: it does the
 * work of the current TAP state, then steps through kNext. Capture loads chain_, shifting moves it
 * one bit at a time, and Tdo shows its lowest bit in the misc status. The card's mutex guards all
 * this state.
 */
#include "sim/SimJtag.h"

#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

constexpr ULONG kTdi = 1u << 4;
constexpr ULONG kTms = 1u << 5;
constexpr ULONG kTck = 1u << 6;
constexpr ULONG kTdoBit = 1u << 7;

// The order matters: these values index the rows of kNext.
enum : ULONG {
  kReset, kIdle, kSelectDr, kCaptureDr, kShiftDr, kExit1Dr, kPauseDr, kExit2Dr, kUpdateDr,
  kSelectIr, kCaptureIr, kShiftIr, kExit1Ir, kPauseIr, kExit2Ir, kUpdateIr,
};

// Next state for TMS 0 and TMS 1.
constexpr ULONG kNext[16][2] = {
    {kIdle, kReset},          {kIdle, kSelectDr},     {kCaptureDr, kSelectIr}, {kShiftDr, kExit1Dr},
    {kShiftDr, kExit1Dr},     {kPauseDr, kUpdateDr},  {kPauseDr, kExit2Dr},    {kShiftDr, kUpdateDr},
    {kIdle, kSelectDr},       {kCaptureIr, kReset},   {kShiftIr, kExit1Ir},    {kShiftIr, kExit1Ir},
    {kPauseIr, kUpdateIr},    {kPauseIr, kExit2Ir},   {kShiftIr, kUpdateIr},   {kIdle, kSelectDr},
};

constexpr ULONG kTargetIrBits = 8;
constexpr ULONG kOtherIrBits = 5;

}  // namespace

SimJtag::SimJtag(CardBus& card, SimInterrupts& interrupts) : card_(card) {
  interrupts.AddControlListener([this](ULONG value) { ControlWritten(value); });
  interrupts.AddMiscStatusSource([this] { return Tdo() ? kTdoBit : 0u; });
}

void SimJtag::SetWrongIdcode(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  wrongIdcode_ = on;
}

void SimJtag::SetNoChain(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  noChain_ = on;
}

ULONG SimJtag::TapState() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return state_;
}

ULONG SimJtag::Instruction() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return instruction_;
}

ULONG SimJtag::RisingEdges() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return edges_;
}

ULONG SimJtag::DataCaptures() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return captures_;
}

// Takes no lock itself, unlike the getters above. Without a chain the line reads 1.
ULONG SimJtag::Tdo() const {
  if (noChain_) return 1;
  if (state_ == kShiftDr || state_ == kShiftIr) return static_cast<ULONG>(chain_ & 1);
  return 0;
}

// Parallel load of the chain: the instruction registers capture 01 each; a data register is the
// other device's bypass bit (0, nearest TDO) behind the programmable device's selected register.
void SimJtag::Capture(bool instruction) {
  // Gives 0x21 in 13 bits: the other device's five bits lie lowest and leave first, the target's
  // eight follow.
  if (instruction) {
    chain_ = 1u | (1u << kOtherIrBits);
    chainBits_ = kTargetIrBits + kOtherIrBits;
    return;
  }
  ++captures_;
  const ULONG idcode = wrongIdcode_ ? (kIdcode ^ 0x1000) : kIdcode;
  if (instruction_ == kIdcodeInstruction) {
    // The shift by one leaves bit 0 as the bypass 0, so a reader must discard one bit before the
    // 32 of the IDCODE.
    chain_ = static_cast<unsigned long long>(idcode) << 1;
    chainBits_ = 33;
  } else if (instruction_ == kUserCodeInstruction) {
    chain_ = static_cast<unsigned long long>(card_.Config().serial) << 1;
    chainBits_ = 33;
  } else {
    chain_ = 0;  // both in bypass
    chainBits_ = 2;
  }
}

// With the card locked (a register-64 write).
void SimJtag::ControlWritten(ULONG value) {
  const bool tck = (value & kTck) != 0;
  const bool rising = tck && !tck_;
  // Kept up to date even without a chain, so that restoring the chain while TCK is high makes no
  // false edge.
  tck_ = tck;
  if (!rising || noChain_) return;
  ++edges_;
  const ULONG tdi = (value & kTdi) ? 1 : 0;
  switch (state_) {
    case kCaptureIr: Capture(true); break;
    case kCaptureDr: Capture(false); break;
    case kShiftIr:
    case kShiftDr:
      // TDI enters at the top. In a 13-bit scan the first bit sent is at bit 0 after 13 edges, so
      // the first five bits sent reach the other device. The edge that leaves the shift state
      // shifts too.
      chain_ = (chain_ >> 1) | (static_cast<unsigned long long>(tdi) << (chainBits_ - 1));
      break;
    case kUpdateIr:
      otherInstruction_ = static_cast<ULONG>(chain_ & 0x1F);
      instruction_ = static_cast<ULONG>((chain_ >> kOtherIrBits) & 0xFF);
      break;
    default:
      break;
  }
  state_ = kNext[state_][(value & kTms) ? 1 : 0];
  // Five edges with TMS 1 get here from any state, for example shift, exit1, update, select DR,
  // select IR, reset. A data scan straight after reads the IDCODE.
  if (state_ == kReset) {
    instruction_ = kIdcodeInstruction;
    otherInstruction_ = 0x1F;
  }
}

}  // namespace vorn::sim
