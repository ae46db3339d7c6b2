/*
 * Models two ports for plug-in modules behind a small group of card registers. Register writes are
 * decoded and passed to the linked module; what modules report back waits in one queue shared by
 * both ports, which the driver drains one entry per read. Ports, queue and flags are guarded by
 * the card's mutex. Interrupt bits are latched under that lock, and delivery is a separate step
 * that public entry points take after releasing it.
 */
#include "sim/SimExpansionPorts.h"

#include <platform/clock.h>

#include "sim/CardBus.h"
#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

constexpr ULONG kInterruptEnable = 1u << 10;
constexpr ULONG kNoReport = 1u << 16;
constexpr ULONG kWriteBusy = 1u << 19;
constexpr ULONG kPortLinked = 1u << 20;  // << port
constexpr ULONG kFrameEdge = 1u << 22;
constexpr size_t kReportLimit = 4096;

}  // namespace

// The registers are claimed on every family, but without ports plugging is refused and the port
// bits of the status read as stored. The report interrupt is misc bit 0 on PcieDigital and bit 5
// elsewhere.
SimExpansionPorts::SimExpansionPorts(CardBus& card, SimInterrupts& interrupts)
    : card_(card), interrupts_(interrupts),
      hasPorts_(card.GetFamily() == Family::PciAnalog || card.GetFamily() == Family::PciDigital ||
                card.GetFamily() == Family::PcieDigital),
      interruptBit_(card.GetFamily() == Family::PcieDigital ? 1u : 1u << 5) {
  card_.Claim(SIM_REG_PORT_CONTROL, 4, "expansion ports");
  card_.SetRegisterKind(SIM_REG_PORT_CONTROL, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_PORT_CONTROL, [this](ULONG value) { ControlWrite(value); });
  card_.SetRegisterKind(SIM_REG_PORT_WRITE, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_PORT_WRITE, [this](ULONG value) { PortWrite(value); });
  card_.SetRegisterKind(SIM_REG_PORT_REPORT, RegisterKind::ReadOnly);
  card_.SetReadHandler(SIM_REG_PORT_REPORT, [this] { return ReportRead(); });
  card_.SetReadHandler(SIM_REG_FRAME_STATUS, [this] { return StatusRead(); });
}

SimExpansionPorts::~SimExpansionPorts() = default;

std::recursive_mutex& SimExpansionPorts::Mutex() const { return card_.Mutex(); }

void SimExpansionPorts::ControlWrite(ULONG value) {
  // The old value is needed because only a change from off to on latches; writing the enable bit
  // again does not.
  const ULONG before = card_.Stored(SIM_REG_PORT_CONTROL);
  card_.Stored(SIM_REG_PORT_CONTROL) = value;
  // Reports that came while the interrupt was off raise it once it is on.
  if ((value & kInterruptEnable) && !(before & kInterruptEnable) && !reports_.empty()) {
    interrupts_.LatchLocked(interruptBit_, 0);
    interrupts_.DeliverAfterAccess();
  }
}

bool SimExpansionPorts::LinkedLocked(ULONG port) const { return modules_[port] != nullptr && !linkDown_[port]; }

void SimExpansionPorts::PortWrite(ULONG value) {
  card_.Stored(SIM_REG_PORT_WRITE) = value;
  // Bit 15 is the port, bits 8-14 the module register and the low byte the value: 0x8312 writes
  // 0x12 to register 3 on port 1.
  const ULONG port = (value >> 15) & 1;
  if (LinkedLocked(port)) {
    modules_[port]->Written((value >> 8) & 0x7F, static_cast<UCHAR>(value));
    interrupts_.DeliverAfterAccess();
  }
}

ULONG SimExpansionPorts::ReportRead() {
  // An empty queue reads like a zero report from port 0, register 0; kNoReport in the status tells
  // them apart.
  if (reports_.empty()) return 0;
  const ULONG value = reports_.front();
  reports_.pop_front();
  return value;
}

ULONG SimExpansionPorts::StatusRead() {
  // Bits the ports do not drive read as stored (a test may poke them).
  ULONG value = card_.Stored(SIM_REG_FRAME_STATUS) & ~kFrameEdge;
  if (hasPorts_) {
    value &= ~(kNoReport | kWriteBusy | (3u << 20));
    if (reports_.empty()) value |= kNoReport;
    if (writeBusy_) value |= kWriteBusy;
    for (ULONG port = 0; port < kPorts; ++port) {
      if (LinkedLocked(port)) value |= kPortLinked << port;
    }
  }
  // High for the first half of each period: with 1000, clock remainders 0-499 set the bit. A
  // period of 0 turns it off and avoids dividing by zero.
  if (framePeriod_ != 0 && vorn::clock::Now() % framePeriod_ < framePeriod_ / 2) value |= kFrameEdge;
  return value;
}

// The caller holds the lock. The slot is filled before Plugged() runs, so the module is already in
// place if it calls back.
bool SimExpansionPorts::PlugLocked(ULONG port, ExpansionModule* module) {
  if (!hasPorts_ || port >= kPorts || module == nullptr || modules_[port] != nullptr) return false;
  modules_[port] = module;
  linkDown_[port] = false;
  module->Plugged(*this, port);
  return true;
}

bool SimExpansionPorts::Plug(ULONG port, ExpansionModule* module) {
  bool plugged = false;
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    plugged = PlugLocked(port, module);
  }
  if (plugged) Deliver();  // the module's announcement
  return plugged;
}

bool SimExpansionPorts::PlugOwned(ULONG port, std::unique_ptr<ExpansionModule> module) {
  bool plugged = false;
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    plugged = PlugLocked(port, module.get());
    // Ownership moves only on success; a refused module is destroyed with the parameter.
    if (plugged) owned_[port] = std::move(module);
  }
  if (plugged) Deliver();
  return plugged;
}

void SimExpansionPorts::Unplug(ULONG port) {
  // Declared before the lock so that it is destroyed after it: an owned module's destructor runs
  // with this lock released.
  std::unique_ptr<ExpansionModule> gone;
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (port >= kPorts) return;
  if (modules_[port] != nullptr) modules_[port]->Unplugged();
  modules_[port] = nullptr;
  gone = std::move(owned_[port]);
}

ExpansionModule* SimExpansionPorts::Module(ULONG port) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return port < kPorts ? modules_[port] : nullptr;
}

void SimExpansionPorts::SetLinked(ULONG port, bool linked) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  // The module stays plugged but gets no writes or samples and shows as not linked. Its reports
  // are still queued, and plugging anew brings the link up.
  if (port < kPorts) linkDown_[port] = !linked;
}

// Needs the lock held and only latches, so the caller must deliver afterwards. Once 4096 reports
// wait, new ones are dropped.
void SimExpansionPorts::QueueReport(ULONG port, ULONG reg, UCHAR value) {
  if (port >= kPorts || reports_.size() >= kReportLimit) return;
  reports_.push_back(((port & 1) << 15) | ((reg & 0x7F) << 8) | value);
  if (card_.Stored(SIM_REG_PORT_CONTROL) & kInterruptEnable) interrupts_.LatchLocked(interruptBit_, 0);
}

void SimExpansionPorts::Deliver() { interrupts_.DeliverAfterAccess(); }

void SimExpansionPorts::Report(ULONG port, ULONG reg, UCHAR value) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    QueueReport(port, reg, value);
  }
  Deliver();
}

void SimExpansionPorts::SetWriteBusy(bool busy) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  writeBusy_ = busy;
}

void SimExpansionPorts::SetFramePeriod(ULONGLONG nanoseconds) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  framePeriod_ = nanoseconds;
}

// Modules may queue reports while taking samples; one delivery after the loop covers both ports.
void SimExpansionPorts::Advance(ULONGLONG frames, ULONG rate) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    for (ULONG port = 0; port < kPorts; ++port) {
      if (LinkedLocked(port)) modules_[port]->Samples(frames, rate);
    }
  }
  Deliver();
}

void SimExpansionPorts::SetGoHandler(std::function<void()> go) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  go_ = std::move(go);
}

void SimExpansionPorts::Go() {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  // The handler runs with the card's lock held; calling an empty std::function would throw.
  if (go_) go_();
}

}  // namespace vorn::sim
