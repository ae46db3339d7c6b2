/*
 * Gives tests a working HalOsServices table backed by simulated cards. Each slot's table carries
 * the slot itself as Context, so the static callbacks find their card, settings and owner through
 * it. For binds a card to a slot and has to come before the configuration read and the mapping,
 * which fail without a card. The contiguous-memory calls have no context: allocation goes to the
 * newest live object, and freeing goes back to the owner stored in the block. The machine clock
 * and the physical map are shared, so constructing another object also resets the time seen by an
 * earlier one.
 */
#include "HalTestServices.h"

#include <platform/clock.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>

#include "HalAdapter.h"

namespace vorn::haltesting {

using sim::PhysicalMemory;
using sim::SimCard;

namespace {
// The contiguous-memory services get no context: they reach the newest live table.
std::vector<TestServices*>& Live() {
  // Built on first use, so it exists before the first TestServices is added to it.
  static std::vector<TestServices*> live;
  return live;
}
}  // namespace

TestServices::TestServices(ULONGLONG stepPerReadNs) {
  vorn::clock::Reset();
  vorn::clock::SetStepPerRead(stepPerReadNs);
  for (ULONG i = 0; i < kAdapters; ++i) {
    Slot& s = slots_[i];
    s.owner = this;
    s.number = i;
    s.table.ReadPciConfig = &TestServices::ReadPciConfig;
    s.table.MapResources = &TestServices::MapResources;
    s.table.UnmapResources = &TestServices::UnmapResources;
    s.table.GetHalAdapter = &TestServices::GetHalAdapter;
    s.table.AllocateContiguous = &TestServices::AllocateContiguous;
    s.table.FreeContiguous = &TestServices::FreeContiguous;
    s.table.Reserved = &TestServices::Reserved;
    s.table.GetTimeMicroseconds = &TestServices::GetTimeMicroseconds;
    // Points into this object, so the table is valid only as long as the object lives and stays in
    // place.
    s.table.Context = &s;
    s.table.TestMode = 0;
  }
  Live().push_back(this);
}

TestServices::~TestServices() {
  // Blocks a test did not free are removed from the physical map before their heap memory goes, so
  // no mapping is left pointing at freed memory.
  for (Block* b : blocks_) {
    PhysicalMemory::Machine().Unmap(b->physical);
    std::free(b->host);
    delete b;
  }
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  vorn::clock::SetStepPerRead(0);
}

const HalOsServices* TestServices::For(SimCard& card, ULONG n) {
  Slot& s = slots_[n % kAdapters];
  s.card = &card;
  // Values from SetRequestedConfig survive this call, so the two may come in either order. Without
  // them each call starts again from the defaults and then the card's word.
  if (!s.overridden) {
    s.deviceCount = 16;
    s.deviceMode = s.fixedMode = s.payloadCode = 0;
    if (card.HasConfigWord()) {
      UCHAR number, count, mode, fixed, payload;
      // The adapter number in the word is unpacked but not used: the slot is chosen by n alone.
      CHalAdapter::UnpackConfigWord(card.ConfigWord(), &number, &count, &mode, &fixed, &payload);
      s.deviceCount = count;
      s.deviceMode = mode;
      s.fixedMode = fixed;
      s.payloadCode = payload;
    }
  }
  return &s.table;
}

void TestServices::SetRequestedConfig(ULONG n, USHORT deviceCount, USHORT deviceMode, USHORT fixedMode,
                                      USHORT payloadCode) {
  Slot& s = slots_[n % kAdapters];
  s.overridden = true;
  s.deviceCount = deviceCount;
  s.deviceMode = deviceMode;
  s.fixedMode = fixedMode;
  s.payloadCode = payloadCode;
}

void TestServices::SetTestMode(ULONG n, ULONG testMode) { slots_[n % kAdapters].table.TestMode = testMode; }

void TestServices::SetAdapter(ULONG n, CHalAdapter* adapter) { slots_[n % kAdapters].adapter = adapter; }

void TestServices::SetFail(Service service, bool fail) { fail_[size_t(service)] = fail; }

bool TestServices::Count(Service s) {
  // Counted before the fail flag is looked at, so calls made to fail show up in Calls too.
  ++calls_[size_t(s)];
  return fail_[size_t(s)];
}

HalStatus TestServices::ReadPciConfig(PVOID context, HalResourceInfo* resources) {
  Slot* s = static_cast<Slot*>(context);
  if (s->owner->Count(Service::ReadPciConfig) || s->card == nullptr) return HAL_PCI_CONFIG_FAILED;
  const ULONG id = s->card->PciConfigRead(0);
  // The first configuration dword holds the vendor in its low half and the device in its high
  // half: 0x00335652 gives vendor 0x5652 and device 0x33.
  resources->VendorId = static_cast<USHORT>(id);
  resources->DeviceId = static_cast<USHORT>(id >> 16);
  return HAL_SUCCESS;
}

HalStatus TestServices::MapResources(PVOID context, HalResourceInfo* resources) {
  Slot* s = static_cast<Slot*>(context);
  if (s->owner->Count(Service::MapResources) || s->card == nullptr) return HAL_MAP_FAILED;
  SimCard& card = *s->card;
  resources->BusNumber = card.Bus();
  resources->DeviceNumber = card.Device();
  resources->SlotNumber = card.Slot();
  resources->DeviceCount = s->deviceCount;
  resources->DeviceMode = s->deviceMode;
  resources->FixedMode = s->fixedMode;
  resources->PayloadCode = s->payloadCode;
  for (ULONG i = 0; i < HAL_MAX_WINDOWS; ++i) {
    HalMemoryWindow& w = resources->Windows[i];
    if (i < card.WindowCount()) {
      w.PhysicalAddress = card.Window(i).physical;
      w.VirtualAddress = card.Window(i).host;
      w.Length = card.Window(i).length;
      w.Valid = 1;
    } else {
      // Windows the card lacks are cleared, so nothing from an earlier use of the structure still
      // looks valid.
      w = HalMemoryWindow{};
    }
  }
  s->mapped = true;
  return HAL_SUCCESS;
}

HalStatus TestServices::UnmapResources(PVOID context, HalResourceInfo*) {
  Slot* s = static_cast<Slot*>(context);
  // The fail flag is ignored here, so unmapping succeeds even when SetFail names it.
  s->owner->Count(Service::UnmapResources);
  s->mapped = false;
  return HAL_SUCCESS;
}

CHalAdapter* TestServices::GetHalAdapter(PVOID context, ULONG number) {
  Slot* s = static_cast<Slot*>(context);
  s->owner->Count(Service::GetHalAdapter);
  // Out-of-range numbers are refused rather than wrapped as in For and SetAdapter; with wrapping,
  // 8 would return entry 0.
  if (number >= kAdapters) return nullptr;
  return s->owner->slots_[number].adapter;
}

HalStatus TestServices::AllocateContiguous(PVOID* handle, PVOID* virt, ULONGLONG* phys, ULONG size,
                                           ULONGLONG highest) {
  TestServices* self = Live().empty() ? nullptr : Live().back();
  if (self == nullptr || self->Count(Service::AllocateContiguous)) return HAL_OUT_OF_MEMORY;
  if (size < 4096) size = 4096;
  // aligned_alloc wants a size that is a multiple of the alignment: 5000 becomes 8192, and the
  // minimum above turns 0 into one page.
  const size_t rounded = (size_t(size) + 4095) / 4096 * 4096;
  void* host = std::aligned_alloc(4096, rounded);
  if (host == nullptr) return HAL_OUT_OF_MEMORY;
  std::memset(host, 0, rounded);
  // Keeps every block below 4 GB, even when the caller allows higher addresses.
  if (highest > 0xFFFFFFFFull) highest = 0xFFFFFFFFull;
  const ULONGLONG physical = PhysicalMemory::Machine().Map(host, rounded, highest, 4096);
  // Physical address 0 means that no place was found, so the heap memory is given back before
  // failing.
  if (physical == 0) {
    std::free(host);
    return HAL_OUT_OF_MEMORY;
  }
  Block* b = new Block{self, host, physical};
  self->blocks_.insert(b);
  *handle = b;
  *virt = host;
  *phys = physical;
  return HAL_SUCCESS;
}

HalStatus TestServices::FreeContiguous(PVOID handle, PVOID virt) {
  Block* b = static_cast<Block*>(handle);
  // A null handle succeeds without being counted, as there is no block to name an owner.
  if (b == nullptr) return HAL_SUCCESS;
  TestServices* self = b->owner;
  self->Count(Service::FreeContiguous);
  if (self->blocks_.erase(b) == 0 || b->host != virt) return HAL_BAD_ARGUMENT;
  PhysicalMemory::Machine().Unmap(b->physical);
  std::free(b->host);
  delete b;
  return HAL_SUCCESS;
}

HalStatus TestServices::Reserved(PVOID) { return HAL_SUCCESS; }

ULONGLONG TestServices::GetTimeMicroseconds(PVOID context) {
  Slot* s = static_cast<Slot*>(context);
  s->owner->Count(Service::GetTimeMicroseconds);
  // Reading the clock also moves it on by the step, so a loop that polls this service reaches its
  // time limit.
  return vorn::clock::NowMicroseconds();
}

}  // namespace vorn::haltesting
