// The configuration word (register 9) on the models that have it, and the firmware handshake a
// write of it starts: its state shows in register 66 (bits 8-9 busy, bit 13 error, bit 14 the
// read-before-write flag) and moves on with each read of register 66.
#pragma once

#include <platform/wintypes.h>

namespace vorn::sim {

class CardBus;
class SimInterrupts;
enum class ConfigWriteBehaviour;

class SimConfigWord {
 public:
  SimConfigWord(CardBus& card, SimInterrupts& interrupts);

  bool Present() const { return present_; }
  ULONG Word() const;  // the word the firmware holds
  void SetWriteBehaviour(ConfigWriteBehaviour behaviour);
  void SetBusyReads(ULONG reads);
  void SetReadBeforeWrite(bool on);

 private:
  void Written(ULONG value);
  ULONG StatusBits();  // register 66's share, on each read

  CardBus& card_;
  SimInterrupts& interrupts_;
  bool present_;
  ConfigWriteBehaviour behaviour_;
  ULONG busyReads_ = 3;
  bool readBefore_ = false;
  bool pending_ = false;
  ULONG pendingWord_ = 0;
  ULONG busyLeft_ = 0;
  bool error_ = false;
  ULONG state_ = 0;  // bits 8-9 of register 66
};

}  // namespace vorn::sim
