/*
 * Describes a card to the kernel as a bus device and undoes that in reverse order on destruction.
 * Start hands the device to a driver, which then reaches the card through the window mapping and
 * the configuration callback, while interrupts travel the other way. These hooks refer to the card
 * itself, so the card must outlive its PluggedCard. Host memory takes a separate path, through one
 * observer shared by the whole process.
 */
#include "sim/PluggedCard.h"

#include <platform/registry.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorn::sim {

namespace {

class HostMemoryBridge : public kernel::PhysicalMemoryObserver {
 public:
  void Added(uint64_t physical, void* address, size_t length) override {
    PhysicalMemory::Machine().MapAt(physical, address, length);
  }
  void Removed(uint64_t physical, void*, size_t) override { PhysicalMemory::Machine().Unmap(physical); }
};

std::atomic<ULONG> gNextVector{40};
std::atomic<ULONG> gInstance{0};

}  // namespace

void ConnectHostMemory() {
  static std::once_flag once;
  // Lives as long as the process; held here too, so that it stays reachable after the kernel's
  // list of observers has gone at exit.
  static HostMemoryBridge* volatile bridge = nullptr;
  // A second observer would map each allocation twice; concurrent first callers wait here until
  // the bridge is registered.
  std::call_once(once, [] {
    bridge = new HostMemoryBridge;
    kernel::AddPhysicalMemoryObserver(bridge);
  });
}

// The card's windows as I/O space: a mapping hands out the card's own window addresses.
struct PluggedCard::Space : kernel::IoSpace {
  explicit Space(SimCard& c) : card(c) {}
  PVOID Map(uint64_t physical, size_t length) override { return card.MapWindow(physical, length); }
  SimCard& card;
};

PluggedCard::PluggedCard(SimCard& card, ULONG vector) : card_(card), space_(new Space(card)) {
  ConnectHostMemory();
  if (vector == 0) vector = gNextVector++;
  // The running instance number keeps the ids of two equal cards on one bus apart.
  char id[64];
  snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X\\4&%X&%u", card.VendorId(), card.DeviceId(), card.Bus(),
           gInstance++);
  desc_.instanceId = registry::FromUtf8(id);
  desc_.busNumber = card.Bus();
  // Device number in the high word, function 0 in the low one: device 3 gives 0x30000.
  desc_.address = static_cast<ULONG>(card.Device()) << 16;
  desc_.uiNumber = card.Slot();
  for (size_t i = 0; i < card.WindowCount(); ++i) {
    const SimWindow& w = card.Window(i);
    desc_.memory.push_back({w.physical, w.length});
    kernel::RegisterIoSpace(w.physical, w.length, space_.get());
  }
  desc_.interrupts.push_back({vector, 9, true});
  // The callback shares ownership of the flag, so a later SetConfigReadFails still reaches it
  // through any copy of the description.
  auto fails = configFails_;
  SimCard* c = &card;
  desc_.readConfig = [c, fails](ULONG offset, void* buffer, ULONG length) -> NTSTATUS {
    if (*fails) return STATUS_UNSUCCESSFUL;
    auto out = static_cast<UCHAR*>(buffer);
    for (ULONG i = 0; i < length; ++i) {
      ULONG at = offset + i;
      // Configuration space is read in aligned double words and the wanted byte shifted down:
      // offset 0x0E reads 0x0C and shifts by 16.
      out[i] = static_cast<UCHAR>(c->PciConfigRead(at & ~3u) >> ((at & 3) * 8));
    }
    return STATUS_SUCCESS;
  };
  card.ConnectInterrupt([vector] { kernel::RaiseInterrupt(vector); });
  // A null pdo_ makes Start report no such device and Remove do nothing.
  if (!NT_SUCCESS(kernel::CreatePhysicalDevice(desc_, &pdo_))) pdo_ = nullptr;
}

PluggedCard::~PluggedCard() {
  // The device goes first, while its windows and interrupt line still work for a driver that uses
  // them during removal.
  Remove();
  card_.DisconnectInterrupt();
  for (auto& m : desc_.memory) kernel::UnregisterIoSpace(m.physical);
}

NTSTATUS PluggedCard::Start(PDRIVER_OBJECT driver) {
  if (!pdo_) return STATUS_NO_SUCH_DEVICE;
  return kernel::AddAndStartDevice(driver, pdo_);
}

void PluggedCard::Remove() {
  if (!pdo_) return;
  kernel::RemoveDevice(pdo_);
  pdo_ = nullptr;
}

}  // namespace vorn::sim
