// The JTAG chain of the PCI cards, driven through register 64 (bit 4 TDI, bit 5 TMS, bit 6 TCK;
// the register belongs to the interrupt block, which passes every write on) and read through
// register 66 bit 7 (TDO, added to the misc status without touching its other bits).
//
// The chain: TDI -> the programmable device (8 instruction bits; identification code kIdcode,
// user code = the card's CardConfig.serial) -> another device (5 instruction bits, always in
// bypass) -> TDO. A rising TCK edge moves the TAP on by TMS and, in a shift state, shifts TDI in
// at the chain's TDI end; TDO shows the bit at the chain's TDO end (0 outside the shift states;
// without a chain it floats high).
// sim/README.md describes it.
#pragma once

#include <platform/wintypes.h>

#include "sim/CardBus.h"

namespace vorn::sim {

class SimInterrupts;

class SimJtag {
 public:
  static constexpr ULONG kIdcode = 0x05025093;
  static constexpr ULONG kIdcodeInstruction = 0xFE;
  static constexpr ULONG kUserCodeInstruction = 0xFD;

  SimJtag(CardBus& card, SimInterrupts& interrupts);

  // Faults: the device answers another identification code; no chain at all (TDO stays 1).
  void SetWrongIdcode(bool on);
  void SetNoChain(bool on);

  // Test view: the TAP state (0-15, Test-Logic-Reset 0, Run-Test/Idle 1, Shift-DR 4, Shift-IR 11)
  // and the instruction in force in the programmable device.
  ULONG TapState() const;
  ULONG Instruction() const;
  ULONG RisingEdges() const;
  ULONG DataCaptures() const;  // Capture-DR passes since the card was made

 private:
  void ControlWritten(ULONG value);
  ULONG Tdo() const;
  void Capture(bool instruction);

  CardBus& card_;
  bool wrongIdcode_ = false;
  bool noChain_ = false;
  bool tck_ = false;
  ULONG state_ = 0;
  ULONG instruction_ = kIdcodeInstruction;
  ULONG otherInstruction_ = 0x1F;
  unsigned long long chain_ = 0;
  ULONG chainBits_ = 0;
  ULONG edges_ = 0;
  ULONG captures_ = 0;
};

}  // namespace vorn::sim
