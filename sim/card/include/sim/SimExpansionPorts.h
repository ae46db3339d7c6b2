// The expansion ports (registers 72-75) and the frame edge.
//
//   72  write-only control (bit 10: the ports' interrupt enable); every write is logged
//   73  write-only module register write: bit 15 port, bits 8-14 module register, bits 0-7 value
//   74  read: the next module report, in the layout of register 73 (0 when none waits)
//   75  read: bit 16 no report waiting, bit 19 write busy, bits 20/21 port 0/1 linked, bit 22 the
//       frame edge (high for the first half of every frame period, on every card)
//
// Plug point: a module (ExpansionModule) on port 0 or 1 of a card with expansion ports (the PCI
// analog, PCI digital and PCIe digital families). The module gets the card's writes of its
// registers and reports through Report; a report raises the ports' interrupt (misc bit 5, bit 0
// on the PCIe digital family) while register 72 bit 10 enables it, and so does turning bit 10 on
// while reports wait.
#pragma once

#include <platform/wintypes.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn::sim {

class CardBus;
class SimExpansionPorts;
class SimInterrupts;

class ExpansionModule {
 public:
  virtual ~ExpansionModule() = default;
  // The card wrote module register 'reg' (0-126). Runs with the card locked; the module may
  // report from here.
  virtual void Written(ULONG reg, UCHAR value) = 0;
  // The module was plugged into 'port' (card locked); it may queue reports (QueueReport).
  virtual void Plugged(SimExpansionPorts& ports, ULONG port) {
    (void)ports;
    (void)port;
  }
  // The module was taken off its port (card locked): it reports no more.
  virtual void Unplugged() {}
  // The card's clock moved on by 'frames' at 'rate' Hz (card locked).
  virtual void Samples(ULONGLONG frames, ULONG rate) {
    (void)frames;
    (void)rate;
  }
};

class SimExpansionPorts {
 public:
  static constexpr ULONG kPorts = 2;

  SimExpansionPorts(CardBus& card, SimInterrupts& interrupts);
  ~SimExpansionPorts();

  // True on the families with expansion ports.
  bool HasPorts() const { return hasPorts_; }
  // Links a module to a port (the card keeps the pointer until Unplug); false on a card without
  // ports, a port out of range or a port already in use.
  bool Plug(ULONG port, ExpansionModule* module);
  // As Plug, the card owning the module (freed at Unplug or with the card).
  bool PlugOwned(ULONG port, std::unique_ptr<ExpansionModule> module);
  void Unplug(ULONG port);
  ExpansionModule* Module(ULONG port) const;
  // The cable: a port whose link is down reads unlinked (register 75) and its module gets no writes.
  void SetLinked(ULONG port, bool linked);
  // A module reports register 'reg' of its port; queued for register 74 and the line raised.
  void Report(ULONG port, ULONG reg, UCHAR value);
  // For modules, with the card locked (Mutex): queues a report; Deliver raises the line later.
  void QueueReport(ULONG port, ULONG reg, UCHAR value);
  void Deliver();
  std::recursive_mutex& Mutex() const;
  void SetWriteBusy(bool busy);
  // Register 75 bit 22: high for the first half of each period of the machine clock; 0 keeps it low.
  void SetFramePeriod(ULONGLONG nanoseconds);

  // The card's clock moved on: the modules count it (SimCard::RunStreams).
  void Advance(ULONGLONG frames, ULONG rate);
  // What a module's go (its cue point) does: the card starts the streams armed for the sync start.
  void SetGoHandler(std::function<void()> go);
  void Go();

 private:
  void ControlWrite(ULONG value);
  void PortWrite(ULONG value);
  ULONG ReportRead();
  ULONG StatusRead();
  bool LinkedLocked(ULONG port) const;
  bool PlugLocked(ULONG port, ExpansionModule* module);

  CardBus& card_;
  SimInterrupts& interrupts_;
  bool hasPorts_;
  ULONG interruptBit_;
  ExpansionModule* modules_[kPorts] = {};
  std::unique_ptr<ExpansionModule> owned_[kPorts];
  bool linkDown_[kPorts] = {};
  std::deque<ULONG> reports_;
  bool writeBusy_ = false;
  ULONGLONG framePeriod_ = 1000000;  // 1 ms
  std::function<void()> go_;
};

}  // namespace vorn::sim
