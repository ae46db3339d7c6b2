// The HAL's test services table, bound to a simulated card.
#include <gtest/gtest.h>

#include <platform/clock.h>

#include "HalAdapter.h"
#include "HalTestServices.h"

using namespace vorn::sim;
using namespace vorn::haltesting;

TEST(TestServices, MapsTheCardAndReadsItsIdentity) {
  TestServices services;
  CardConfig c;
  c.model = 0x33;
  // The arguments are adapter number, device count, device mode, fixed mode and payload code; the
  // last four come back from MapResources below.
  c.configWord = CHalAdapter::PackConfigWord(4, 8, 2, 1, 3);
  c.bus = 7;
  c.device = 3;
  c.slot = 12;
  SimCard card(c);
  const HalOsServices* t = services.For(card, 4);
  HalResourceInfo r = {};
  ASSERT_EQ(HAL_SUCCESS, t->ReadPciConfig(t->Context, &r));
  EXPECT_EQ(0x5652, r.VendorId);
  EXPECT_EQ(0x33, r.DeviceId);
  ASSERT_EQ(HAL_SUCCESS, t->MapResources(t->Context, &r));
  EXPECT_TRUE(services.IsMapped(4));
  EXPECT_EQ(7, r.BusNumber);
  EXPECT_EQ(3, r.DeviceNumber);
  EXPECT_EQ(12u, r.SlotNumber);
  EXPECT_EQ(8, r.DeviceCount);
  EXPECT_EQ(2, r.DeviceMode);
  EXPECT_EQ(1, r.FixedMode);
  EXPECT_EQ(3, r.PayloadCode);
  EXPECT_EQ(card.Window(0).host, r.Windows[0].VirtualAddress);
  EXPECT_EQ(1, r.Windows[0].Valid);
  // This card has a single window, so the second entry shows that the unused ones are marked
  // invalid.
  EXPECT_EQ(0, r.Windows[1].Valid);
  t->UnmapResources(t->Context, &r);
  EXPECT_FALSE(services.IsMapped(4));
  EXPECT_EQ(0, t->Reserved(t->Context));
}

TEST(TestServices, AdapterTableHasEightEntries) {
  TestServices services;
  SimCard card;
  const HalOsServices* t = services.For(card, 0);
  CHalAdapter a(t, 5);
  services.SetAdapter(5, &a);
  EXPECT_EQ(&a, t->GetHalAdapter(t->Context, 5));
  EXPECT_EQ(nullptr, t->GetHalAdapter(t->Context, 4));
  // 8 is the first number past the table. Entry 0 is empty as well, so this alone does not tell
  // refusal from wrapping.
  EXPECT_EQ(nullptr, t->GetHalAdapter(t->Context, 8));
}

TEST(TestServices, ContiguousMemoryIsAlignedZeroedBelowTheLimitAndCounted) {
  TestServices services;
  SimCard card;
  const HalOsServices* t = services.For(card, 0);
  PVOID handle = nullptr, virt = nullptr;
  ULONGLONG phys = 0;
  // 100 bytes are raised to a full page, which is why the checks below cover 4096 bytes.
  ASSERT_EQ(HAL_SUCCESS, t->AllocateContiguous(&handle, &virt, &phys, 100, 0xFFFFF000));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(virt) % 4096);
  EXPECT_EQ(0u, phys % 4096);
  // The limit applies to the last byte of the block, not to its start.
  EXPECT_LE(phys + 4095, 0xFFFFF000u);
  const unsigned char* bytes = static_cast<const unsigned char*>(virt);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, bytes[i]);
  // The card reaches it by its physical address.
  EXPECT_EQ(virt, card.HostMemory().Translate(phys, 4096));
  EXPECT_EQ(1u, services.Outstanding());
  // Nothing fits below the first megabyte.
  PVOID h2, v2;
  ULONGLONG p2;
  EXPECT_EQ(HAL_OUT_OF_MEMORY, t->AllocateContiguous(&h2, &v2, &p2, 4096, 0x1000));
  services.SetFail(Service::AllocateContiguous);
  EXPECT_EQ(HAL_OUT_OF_MEMORY, t->AllocateContiguous(&h2, &v2, &p2, 4096, 0xFFFFF000));
  // Fail flags belong to single services, so freeing still works while allocation is made to fail.
  EXPECT_EQ(HAL_SUCCESS, t->FreeContiguous(handle, virt));
  EXPECT_EQ(0u, services.Outstanding());
  // Freeing has to take the block out of the physical map too, or the card could still reach
  // released memory.
  EXPECT_EQ(nullptr, card.HostMemory().Translate(phys, 4));
}

TEST(TestServices, TimeMovesWithEveryRead) {
  // A step of 5000 ns makes two successive reads differ by exactly 5 microseconds.
  TestServices services(5000);
  SimCard card;
  const HalOsServices* t = services.For(card, 0);
  const ULONGLONG a = t->GetTimeMicroseconds(t->Context);
  const ULONGLONG b = t->GetTimeMicroseconds(t->Context);
  EXPECT_EQ(5u, b - a);
  vorn::clock::Advance(1000000);
  // At least, not exactly, 1000 microseconds more, because this read adds its own step to the
  // advance.
  EXPECT_GE(t->GetTimeMicroseconds(t->Context), b + 1000);
}

TEST(TestServices, FailingServices) {
  TestServices services;
  SimCard card;
  const HalOsServices* t = services.For(card, 0);
  HalResourceInfo r = {};
  services.SetFail(Service::ReadPciConfig);
  services.SetFail(Service::MapResources);
  EXPECT_EQ(HAL_PCI_CONFIG_FAILED, t->ReadPciConfig(t->Context, &r));
  EXPECT_EQ(HAL_MAP_FAILED, t->MapResources(t->Context, &r));
  // The mapped flag is set only at the end of a successful MapResources, so a refused call leaves
  // it false.
  EXPECT_FALSE(services.IsMapped(0));
  // Failed calls count as calls, so a test can check that the HAL did try a service.
  EXPECT_EQ(1u, services.Calls(Service::ReadPciConfig));
  EXPECT_EQ(1u, services.Calls(Service::MapResources));
}
