// The HAL's operating-system services on the kernel and port-class stand-ins, against a simulated
// card plugged into the machine's bus.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/register_windows.h>

#include "HalAdapter.h"
#include "VornOsServices.h"
#include "sim/PluggedCard.h"

namespace vk = vorn::kernel;
namespace vc = vorn::clock;

namespace {

// A port-class driver whose start routine only keeps the device and its resources.
PDEVICE_OBJECT g_Fdo = nullptr;
// Carries the reference taken in Start; TearDown releases it and sets it back to null, so a later
// test whose start fails has nothing stale to release.
PRESOURCELIST g_Resources = nullptr;

NTSTATUS Start(PDEVICE_OBJECT device, PIRP, PRESOURCELIST resources) {
  g_Fdo = device;
  g_Resources = resources;
  // The tests map from this list long after the start request has returned, so they need a
  // reference of their own.
  resources->AddRef();
  return STATUS_SUCCESS;
}
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) { return PcAddAdapterDevice(driver, pdo, Start, 80, 0); }
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) { return PcInitializeAdapterDriver(driver, path, AddDevice); }

CHalAdapter* g_Table[8] = {};
// Does no range check of its own: VornGetHalAdapter refuses numbers from 8 up before it calls the
// lookup, which keeps the index inside the eight entries.
CHalAdapter* Lookup(ULONG n) { return g_Table[n]; }

// Gives each test a freshly started card, whose device and resources travel from Start through the
// globals into the context.
class OsServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vc::Reset();
    vc::SetStepPerRead(10000);  // the HAL's time-limited waits end without another thread
    vk::TakeViolations();
    ASSERT_EQ(vk::LoadDriver(u"VornWDM", Entry, &driver), STATUS_SUCCESS);
    plugged = std::make_unique<vorn::sim::PluggedCard>(card);
    ASSERT_EQ(plugged->Start(driver), STATUS_SUCCESS);
    // Has to follow the card's start, because Start sets both globals; sixteen wave devices, with
    // the mode and payload fields zero.
    context = VornOsContext{g_Fdo, g_Resources, 16, 0, 0, 0};
    VornFillOsServices(&table, &context, 0);
  }
  // Goes in reverse of SetUp: the list reference first, then the card, then the driver. Leftovers
  // are counted after the unload, when everything should have been given back.
  void TearDown() override {
    if (g_Resources) g_Resources->Release();
    g_Resources = nullptr;
    plugged.reset();
    vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    for (auto& v : vk::TakeViolations()) ADD_FAILURE() << v.rule << ": " << v.detail;
    vc::Reset();
  }

  vorn::registry::ScopedTestRoot root;
  vorn::sim::SimCard card;
  std::unique_ptr<vorn::sim::PluggedCard> plugged;
  PDRIVER_OBJECT driver = nullptr;
  VornOsContext context{};
  HalOsServices table{};
};

}  // namespace

TEST_F(OsServicesTest, TableHoldsTheSlotsInOrder) {
  EXPECT_EQ(table.ReadPciConfig, &VornReadPciConfig);
  EXPECT_EQ(table.MapResources, &VornMapResources);
  EXPECT_EQ(table.UnmapResources, &VornUnmapResources);
  EXPECT_EQ(table.GetHalAdapter, &VornGetHalAdapter);
  EXPECT_EQ(table.AllocateContiguous, &VornAllocateContiguous);
  EXPECT_EQ(table.FreeContiguous, &VornFreeContiguous);
  EXPECT_EQ(table.Reserved(nullptr), HAL_SUCCESS);
  EXPECT_EQ(table.GetTimeMicroseconds, &VornGetTimeMicroseconds);
  EXPECT_EQ(table.Context, &context);
}

TEST_F(OsServicesTest, ReadPciConfigStoresTheIdsAndAFailedReadLeavesThePreset) {
  HalResourceInfo info{};
  info.VendorId = HAL_VENDOR_ID;
  EXPECT_EQ(VornReadPciConfig(&context, &info), HAL_SUCCESS);
  EXPECT_EQ(info.VendorId, card.VendorId());
  EXPECT_EQ(info.DeviceId, card.DeviceId());

  plugged->SetConfigReadFails(true);
  HalResourceInfo failed{};
  // The preset vendor id and the zero device id must both survive: ReadConfigSpace fills only the
  // service's local ids, and these are copied out only on success.
  failed.VendorId = HAL_VENDOR_ID;
  EXPECT_EQ(VornReadPciConfig(&context, &failed), HAL_PCI_CONFIG_FAILED);
  EXPECT_EQ(failed.VendorId, HAL_VENDOR_ID);
  EXPECT_EQ(failed.DeviceId, 0);

  // The failure reaches the HAL's status: its open fails with the configuration-read status and
  // leaves nothing mapped.
  CHalAdapter hal(&table, 0);
  EXPECT_EQ(hal.Open(false), HAL_PCI_CONFIG_FAILED);
  EXPECT_FALSE(hal.IsOpen());
  EXPECT_EQ(vk::IoSpaceMappingCount(), 0u);
}

TEST_F(OsServicesTest, MapResourcesMapsTheCardsWindowsAndUnmapClearsThem) {
  HalResourceInfo info{};
  context.WaveDeviceCount = 8;
  context.DeviceMode = 2;
  ASSERT_EQ(VornMapResources(&context, &info), HAL_SUCCESS);
  EXPECT_EQ(info.BusNumber, card.Bus());
  EXPECT_EQ(info.DeviceNumber, card.Device());
  EXPECT_EQ(info.SlotNumber, card.Slot());
  EXPECT_EQ(info.DeviceCount, 8);
  EXPECT_EQ(info.DeviceMode, 2);
  ASSERT_GE(card.WindowCount(), 1u);
  for (size_t i = 0; i < card.WindowCount() && i < HAL_MAX_WINDOWS; ++i) {
    EXPECT_EQ(info.Windows[i].PhysicalAddress, card.Window(i).physical);
    EXPECT_EQ(info.Windows[i].Length, card.Window(i).length);
    EXPECT_EQ(info.Windows[i].Valid, 1);
    EXPECT_TRUE(vorn::regwindow::IsOwned(info.Windows[i].VirtualAddress));  // the card's, not plain memory
  }
  EXPECT_EQ(vk::IoSpaceMappingCount(), std::min<size_t>(card.WindowCount(), HAL_MAX_WINDOWS));

  EXPECT_EQ(VornUnmapResources(&context, &info), HAL_SUCCESS);
  EXPECT_EQ(vk::IoSpaceMappingCount(), 0u);
  for (auto& w : info.Windows) {
    EXPECT_EQ(w.VirtualAddress, nullptr);
    EXPECT_EQ(w.Valid, 0);
  }
  // The first pass cleared each address and valid mark, so this one skips MmUnmapIoSpace for every
  // record.
  EXPECT_EQ(VornUnmapResources(&context, &info), HAL_SUCCESS);  // a second unmap finds nothing
  EXPECT_EQ(vk::TakeViolations().size(), 0u);

  EXPECT_EQ(VornMapResources(nullptr, &info), HAL_MAP_FAILED);
}

TEST_F(OsServicesTest, MapResourcesRefusesListsWithoutMemoryOrWithTwoInterrupts) {
  struct Case {
    int memories;
    int interrupts;
    HalStatus expect;
  };
  PCM_PARTIAL_RESOURCE_DESCRIPTOR mem = g_Resources->FindTranslatedMemory(0);
  PCM_PARTIAL_RESOURCE_DESCRIPTOR irq = g_Resources->FindTranslatedInterrupt(0);
  // No memory entry fails the lower bound; zero or two interrupts fail the demand for exactly one.
  // Seven memory entries pass, and the mapping loop stops at HAL_MAX_WINDOWS.
  for (Case c : {Case{0, 1, HAL_MAP_FAILED}, Case{1, 0, HAL_MAP_FAILED}, Case{1, 2, HAL_MAP_FAILED},
                 Case{7, 1, HAL_SUCCESS}}) {
    // Packs both counts into one number: one memory and two interrupts show as 12, seven and one
    // as 71.
    SCOPED_TRACE(c.memories * 10 + c.interrupts);
    PRESOURCELIST list;
    ASSERT_EQ(PcNewResourceList(&list, nullptr, NonPagedPoolNx, nullptr, nullptr), STATUS_SUCCESS);
    for (int i = 0; i < c.memories; ++i) list->AddEntry(mem, mem);
    for (int i = 0; i < c.interrupts; ++i) list->AddEntry(irq, irq);
    VornOsContext ctx = context;
    ctx.ResourceList = list;
    HalResourceInfo info{};
    EXPECT_EQ(VornMapResources(&ctx, &info), c.expect);
    if (c.expect == HAL_SUCCESS) {
      int valid = 0;
      for (auto& w : info.Windows) valid += w.Valid;
      EXPECT_EQ(valid, 5);  // the first five only
      VornUnmapResources(&ctx, &info);
    }
    list->Release();
  }
  EXPECT_EQ(vk::IoSpaceMappingCount(), 0u);
}

TEST_F(OsServicesTest, AllocateContiguousGivesZeroedPagesBelowTheLimit) {
  struct Case {
    ULONG size;
    ULONGLONG highest;
  };
  // A size of 100 is raised to one page of 4096. The limit 0x1FFFFFFFF lies above 4 GB and is cut
  // to 0xFFFFFFFF, while 0x3FFFFFFF is lower than that and holds as given.
  for (Case c : {Case{100, 0xFFFFF000ull}, Case{100, 0x1FFFFFFFFull}, Case{8192, 0x3FFFFFFFull}}) {
    SCOPED_TRACE(c.highest);
    PVOID handle = nullptr, va = nullptr;
    ULONGLONG pa = 0;
    ASSERT_EQ(VornAllocateContiguous(&handle, &va, &pa, c.size, c.highest), HAL_SUCCESS);
    ULONG bytes = c.size < 4096 ? 4096 : c.size;
    // The limit is inclusive, so the last byte is compared, not the end address.
    EXPECT_LE(pa + bytes - 1, std::min<ULONGLONG>(c.highest, 0xFFFFFFFFull));
    auto p = static_cast<const UCHAR*>(va);
    for (ULONG i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << i;
    // The cards reach it at its physical address.
    EXPECT_EQ(vorn::sim::PhysicalMemory::Machine().Translate(pa, bytes), va);
    EXPECT_EQ(VornFreeContiguous(handle, va), HAL_SUCCESS);
    EXPECT_EQ(vorn::sim::PhysicalMemory::Machine().Translate(pa, 4), nullptr);
  }
  vk::SetContiguousMemoryLimit(4096);
  PVOID handle, va;
  ULONGLONG pa;
  // Uses up the whole 4096-byte allowance, so the next request fails in the memory allocation
  // itself.
  ASSERT_EQ(VornAllocateContiguous(&handle, &va, &pa, 4096, 0xFFFFFFFF), HAL_SUCCESS);
  PVOID h2, v2;
  EXPECT_EQ(VornAllocateContiguous(&h2, &v2, &pa, 4096, 0xFFFFFFFF), HAL_OUT_OF_MEMORY);
  VornFreeContiguous(handle, va);
  // The region is free again by now, so this time the memory is obtained and the MDL allocation
  // fails; the service must then free the memory, which the region count of zero confirms.
  vk::FailPoolAllocations('Mdl ', 1);
  EXPECT_EQ(VornAllocateContiguous(&h2, &v2, &pa, 4096, 0xFFFFFFFF), HAL_OUT_OF_MEMORY);  // no MDL: nothing kept
  EXPECT_EQ(vk::ContiguousRegionCount(), 0u);
}

TEST_F(OsServicesTest, GetHalAdapterOfAFreeOrOutOfRangeNumberGivesNone) {
  EXPECT_EQ(VornGetHalAdapter(&context, 0), nullptr);  // no lookup yet
  CHalAdapter hal(&table, 2);
  g_Table[2] = &hal;
  VornSetHalAdapterLookup(Lookup);
  EXPECT_EQ(VornGetHalAdapter(nullptr, 2), &hal);
  EXPECT_EQ(VornGetHalAdapter(&context, 3), nullptr);
  EXPECT_EQ(VornGetHalAdapter(&context, 8), nullptr);
  EXPECT_EQ(VornGetHalAdapter(&context, 0xFFFFFFFF), nullptr);
  // Both the lookup and the table outlive this test while hal does not; clearing them also
  // restores the state the first check relies on.
  VornSetHalAdapterLookup(nullptr);
  g_Table[2] = nullptr;
}

TEST_F(OsServicesTest, TimeNeverRunsBackwardsWhenTheWallClockIsSetBack) {
  // With no step per read the clock moves only by Advance, which the exact difference below needs:
  // 1,500,000 ns are 1500 microseconds.
  vc::SetStepPerRead(0);
  ULONGLONG t0 = VornGetTimeMicroseconds(&context);
  vc::Advance(1'500'000);
  ULONGLONG t1 = VornGetTimeMicroseconds(&context);
  EXPECT_EQ(t1 - t0, 1500u);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  vk::SetSystemTime(now.QuadPart - 36'000'000'000LL);  // an hour back
  // The system time was read only for the base at the first call; from then on the performance
  // counter alone moves the result, so the hour taken off does not show.
  ULONGLONG t2 = VornGetTimeMicroseconds(&context);
  EXPECT_GE(t2, t1);
  // A counter frequency beyond 32 bits keeps its precision to the 100 ns unit.
  vk::SetPerformanceFrequency(3'000'000'000ull);
  vc::Advance(1'000);
  EXPECT_GE(VornGetSystemTime100ns(), t2 * 10);
}

// Both counts must return to zero: whatever Open took through the table, Close has to give back.
TEST_F(OsServicesTest, TheHalOpensAndClosesThroughTheServices) {
  CHalAdapter hal(&table, 0);
  ASSERT_EQ(hal.Open(false), HAL_SUCCESS);
  EXPECT_TRUE(hal.IsOpen());
  EXPECT_EQ(hal.GetDeviceId(), card.DeviceId());
  EXPECT_GE(vk::IoSpaceMappingCount(), 1u);
  hal.Close(false);
  EXPECT_EQ(vk::IoSpaceMappingCount(), 0u);
  EXPECT_EQ(vk::ContiguousRegionCount(), 0u);
}
