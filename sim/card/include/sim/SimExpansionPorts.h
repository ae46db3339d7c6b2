// The expansion ports (registers 72-75) and the frame edge.
//
//   72  write-only control (bit 10: the ports' interrupt enable)
//   73  write-only module register write: bit 15 port, bits 8-14 module register, bits 0-7 value
//   74  read: the next module report, in the layout of register 73 (0 when none waits)
//   75  read: bit 16 no report waiting, bit 19 write busy, bits 20/21 port 0/1 linked, bit 22 the
//       frame edge (high for the first half of every frame period, on every card)
//
// Plug point: a module (ExpansionModule) on port 0 or 1 of a card with expansion ports (the PCI
// analog, PCI digital and PCIe digital families). The module gets the card's writes of its
// registers and reports through Report; a report raises the ports' interrupt (misc bit 5, bit 0
// on the PCIe digital family) while register 72 bit 10 enables it.
#pragma once

#include <platform/wintypes.h>

#include <deque>

namespace vorn::sim {

class CardBus;
class SimInterrupts;

class ExpansionModule {
 public:
  virtual ~ExpansionModule() = default;
  // The card wrote module register 'reg' (0-126). Runs with the card locked; the module may
  // report from here.
  virtual void Written(ULONG reg, UCHAR value) = 0;
};

class SimExpansionPorts {
 public:
  static constexpr ULONG kPorts = 2;

  SimExpansionPorts(CardBus& card, SimInterrupts& interrupts);

  // True on the families with expansion ports.
  bool HasPorts() const { return hasPorts_; }
  // Links a module to a port (the card keeps the pointer until Unplug); false on a card without
  // ports, a port out of range or a port already in use.
  bool Plug(ULONG port, ExpansionModule* module);
  void Unplug(ULONG port);
  // A module reports register 'reg' of its port; queued for register 74.
  void Report(ULONG port, ULONG reg, UCHAR value);
  void SetWriteBusy(bool busy);
  // Register 75 bit 22: high for the first half of each period of the machine clock; 0 keeps it low.
  void SetFramePeriod(ULONGLONG nanoseconds);

 private:
  void PortWrite(ULONG value);
  ULONG ReportRead();
  ULONG StatusRead();

  CardBus& card_;
  SimInterrupts& interrupts_;
  bool hasPorts_;
  ULONG interruptBit_;
  ExpansionModule* modules_[kPorts] = {};
  std::deque<ULONG> reports_;
  bool writeBusy_ = false;
  ULONGLONG framePeriod_ = 1000000;  // 1 ms
};

}  // namespace vorn::sim
