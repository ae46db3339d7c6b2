// Plugs simulated cards into the kernel stand-in: each card becomes a device on the simulated PCI
// bus (its configuration space, windows and interrupt line as resources), its windows become
// I/O space that MmMapIoSpace hands out at the card's own window addresses (which the card has
// attached in the machine's register-window table), its interrupt line raises the kernel
// interrupt, and the kernel's contiguous memory is placed in the machine's physical-address map
// through which the cards reach host memory.
#pragma once

#include <platform/kernel_host.h>

#include <memory>
#include <string>

#include "sim/SimCard.h"

namespace vorn::sim {

// Places every contiguous allocation of the kernel in PhysicalMemory::Machine() at its
// physical address, for as long as it lives. Installed once per process; harmless to repeat.
void ConnectHostMemory();

class PluggedCard {
 public:
  // 'vector': the interrupt vector of the card's line; 0 picks the next free one.
  explicit PluggedCard(SimCard& card, ULONG vector = 0);
  ~PluggedCard();  // removes the device when still present
  PluggedCard(const PluggedCard&) = delete;
  PluggedCard& operator=(const PluggedCard&) = delete;

  // The device on the bus (created by the constructor).
  PDEVICE_OBJECT Pdo() const { return pdo_; }
  const kernel::PhysicalDeviceDesc& Desc() const { return desc_; }
  ULONG Vector() const { return desc_.interrupts.empty() ? 0 : desc_.interrupts[0].vector; }
  // The driver's add-device and the start request with the card's resources.
  NTSTATUS Start(PDRIVER_OBJECT driver);
  // The remove request; the device leaves the bus.
  void Remove();
  // Failure knob: reads of the card's configuration space fail at the bus.
  void SetConfigReadFails(bool fails) { *configFails_ = fails; }

 private:
  struct Space;
  SimCard& card_;
  kernel::PhysicalDeviceDesc desc_;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::shared_ptr<bool> configFails_ = std::make_shared<bool>(false);
  std::unique_ptr<Space> space_;
};

}  // namespace vorn::sim
