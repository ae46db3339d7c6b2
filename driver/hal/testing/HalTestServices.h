// A HalOsServices table for tests: configuration read and resource mapping from a simulated
// card, an 8-entry adapter table, contiguous memory from the heap (page aligned, zeroed, placed
// in the machine's physical map below the highest address asked for, leak-checked) and
// microseconds from the machine clock. Knobs make single services fail.
#pragma once

#include <platform/wintypes.h>

#include <array>
#include <set>

#include "HalOsServices.h"
#include "sim/SimCard.h"

namespace vorn::haltesting {

enum class Service { ReadPciConfig, MapResources, UnmapResources, GetHalAdapter, AllocateContiguous,
                     FreeContiguous, Reserved, GetTimeMicroseconds, Count };

class TestServices {
 public:
  static constexpr ULONG kAdapters = 8;

  // Resets the machine clock to virtual time 0 and makes every clock read move it on by
  // 'stepPerReadNs', so the HAL's time-limited waits end without a thread advancing time.
  explicit TestServices(ULONGLONG stepPerReadNs = 10000);
  ~TestServices();
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  // The table for adapter position n, bound to a card. The resources' configuration fields
  // come from the card's configuration word (16 devices when it has none) unless overridden.
  const HalOsServices* For(sim::SimCard& card, ULONG n = 0);
  void SetRequestedConfig(ULONG n, USHORT deviceCount, USHORT deviceMode, USHORT fixedMode, USHORT payloadCode);
  void SetTestMode(ULONG n, ULONG testMode);

  // Adapter table (GetHalAdapter).
  void SetAdapter(ULONG n, CHalAdapter* adapter);

  // Faults and counters.
  void SetFail(Service service, bool fail = true);
  ULONG Calls(Service service) const { return calls_[size_t(service)]; }
  bool IsMapped(ULONG n) const { return slots_[n].mapped; }
  // Contiguous blocks handed out and not freed.
  size_t Outstanding() const { return blocks_.size(); }

 private:
  struct Slot {
    TestServices* owner = nullptr;
    ULONG number = 0;
    sim::SimCard* card = nullptr;
    CHalAdapter* adapter = nullptr;
    HalOsServices table = {};
    bool overridden = false;
    USHORT deviceCount = 16, deviceMode = 0, fixedMode = 0, payloadCode = 0;
    bool mapped = false;
  };
  struct Block {
    TestServices* owner;
    void* host;
    ULONGLONG physical;
  };

  static HalStatus ReadPciConfig(PVOID context, HalResourceInfo* resources);
  static HalStatus MapResources(PVOID context, HalResourceInfo* resources);
  static HalStatus UnmapResources(PVOID context, HalResourceInfo* resources);
  static CHalAdapter* GetHalAdapter(PVOID context, ULONG number);
  static HalStatus AllocateContiguous(PVOID* handle, PVOID* virt, ULONGLONG* phys, ULONG size, ULONGLONG highest);
  static HalStatus FreeContiguous(PVOID handle, PVOID virt);
  static HalStatus Reserved(PVOID context);
  static ULONGLONG GetTimeMicroseconds(PVOID context);
  bool Count(Service s);

  std::array<Slot, kAdapters> slots_;
  std::array<ULONG, size_t(Service::Count)> calls_ = {};
  std::array<bool, size_t(Service::Count)> fail_ = {};
  std::set<Block*> blocks_;
};

}  // namespace vorn::haltesting
