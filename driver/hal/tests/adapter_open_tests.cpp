// Open and close of the adapter: failures with their status and what they leave mapped,
// re-open around a power transition, and the calls that must be refused.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::Rig;
using vorn::sim::CardConfig;
using vorn::haltesting::Service;

namespace {

// One way for open to fail, with the service calls it may make on the way.
struct OpenFailure {
  const char* name;
  CardConfig config;
  // Runs after the rig exists and before open, because the faults are set on the rig's own
  // services and card.
  std::function<void(Rig&)> arrange;
  HalStatus status;
  // Together with unmapCalls this tells how far open got: 0 and 0 when it failed before mapping, 1
  // and 0 when mapping itself failed and left nothing to undo, 1 and 1 when it failed later and
  // had to unmap.
  ULONG mapCalls;
  ULONG unmapCalls;
};

// Works on a copy of the configuration and returns it. A size of 0 does not mean a missing window;
// that is requested with kNoWindow.
CardConfig WithWindow(CardConfig c, ULONG registerWindow, ULONG memoryWindow = 0) {
  c.registerWindowSize = registerWindow;
  c.memoryWindowSize = memoryWindow;
  return c;
}

}  // namespace

// Covers the PCI configuration read, the mapping, the window sizes, the identification, the memory
// test and the host page. Whatever the cause, the adapter must end up closed with nothing mapped
// or allocated.
TEST(AdapterOpen, FailuresReportTheirStatusAndUnmap) {
  // For rows whose fault is already in the configuration. An empty std::function would throw when
  // the loop calls it.
  auto none = [](Rig&) {};
  // The window a card needs depends on its model and firmware. For 0x28 at 12.10 the row below the
  // limit has 2048 bytes, while at 13.2 even 4096 are refused because the meter registers lie
  // further up.
  const OpenFailure cases[] = {
      {"ReadPciConfig fails", Card(0x28), [](Rig& r) { r.services.SetFail(Service::ReadPciConfig); },
       HAL_PCI_CONFIG_FAILED, 0, 0},
      {"MapResources fails", Card(0x28), [](Rig& r) { r.services.SetFail(Service::MapResources); },
       HAL_MAP_FAILED, 1, 0},
      {"register window of 8192 bytes", WithWindow(Card(0x28), 8192), none, HAL_BAD_ADDRESS, 1, 1},
      {"register window of 1024 bytes", WithWindow(Card(0x20), 1024), none, HAL_BAD_ADDRESS, 1, 1},
      {"digital PCI card with a 2048-byte window", WithWindow(Card(0x24), 2048), none, HAL_BAD_ADDRESS, 1, 1},
      {"PCIe card with a 2048-byte window", WithWindow(Card(0x28, Fw(12, 10)), 2048), none, HAL_BAD_ADDRESS, 1, 1},
      {"meter registers need 16384 bytes", WithWindow(Card(0x28, Fw(13, 2)), 4096), none, HAL_BAD_ADDRESS, 1, 1},
      {"Dezu4 with a 4096-byte window", WithWindow(Card(0x33), 4096), none, HAL_BAD_ADDRESS, 1, 1},
      {"KC-TB with a 2048-byte window", WithWindow(Card(0x14, Fw(4, 2)), 2048), none, HAL_BAD_ADDRESS, 1, 1},
      {"PCI memory window of 0x20000 bytes", WithWindow(Card(0x20), 0, 0x20000), none, HAL_BAD_ADDRESS, 1, 1},
      {"PCI card without memory window", WithWindow(Card(0x21), 0, vorn::sim::kNoWindow), none, HAL_BAD_ADDRESS, 1,
       1},
      {"wrong identification magic", Card(0x28), [](Rig& r) { r.card.SetWrongIdentity(true); }, HAL_NO_FEATURE, 1,
       1},
      {"unknown device id", Card(0x26), none, HAL_NO_FEATURE, 1, 1},
      {"stuck memory bit", Card(0x22), [](Rig& r) { r.card.SetStuckMemoryBit(40000, 13, true); },
       HAL_MEMORY_TEST_FAILED, 1, 1},
      {"stuck-at-zero memory bit", Card(0x24), [](Rig& r) { r.card.SetStuckMemoryBit(0, 0, false); },
       HAL_MEMORY_TEST_FAILED, 1, 1},
      {"host page not allocated", Card(0x20), [](Rig& r) { r.services.SetFail(Service::AllocateContiguous); },
       HAL_OUT_OF_MEMORY, 1, 1},
      {"host page not allocated (PCIe buffer lists)", Card(0x28, Fw(12, 11)),
       [](Rig& r) { r.services.SetFail(Service::AllocateContiguous); }, HAL_OUT_OF_MEMORY, 1, 1},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case starts the call counts at zero, so the expected numbers belong to
    // this one open.
    Rig rig(c.config);
    c.arrange(rig);
    EXPECT_EQ(c.status, rig.adapter.Open(false));
    EXPECT_FALSE(rig.adapter.IsOpen());
    EXPECT_EQ(c.mapCalls, rig.services.Calls(Service::MapResources));
    EXPECT_EQ(c.unmapCalls, rig.services.Calls(Service::UnmapResources));
    EXPECT_FALSE(rig.services.IsMapped(0));
    // Matters most for rows that fail late: no host page may be left behind.
    EXPECT_EQ(0u, rig.services.Outstanding());
    EXPECT_EQ(nullptr, rig.adapter.GetRegisters());
    // A failed open undoes its own work, so there is nothing for the caller to close, and trying
    // to is refused.
    EXPECT_EQ(HAL_NOT_OPEN, rig.adapter.Close(false));
  }
}

// Close(true) gives back the host page but keeps the windows mapped, and Open(true) builds on that
// mapping. The models include cards with buffer lists and one with the DMA engine.
TEST(AdapterOpen, ReopenAcrossPowerTransitionTouchesNoMappingService) {
  for (USHORT model : {0x20, 0x28, 0x34}) {
    SCOPED_TRACE(model);
    Rig rig(Card(model));
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    // Remembered instead of written as a number because it depends on the model: a buffer-list
    // card holds one page, a DMA-engine card none.
    const size_t pages = rig.services.Outstanding();
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(true));
    EXPECT_EQ(0u, rig.services.Outstanding());
    EXPECT_TRUE(rig.services.IsMapped(0));
    // Drops the writes of the first open, so that those found below can only come from the second.
    rig.card.ClearLog();

    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(true));
    // The counts run from the creation of the rig. Still 1 here means that the second open neither
    // mapped again nor read the PCI configuration again.
    EXPECT_EQ(1u, rig.services.Calls(Service::MapResources));
    EXPECT_EQ(0u, rig.services.Calls(Service::UnmapResources));
    EXPECT_EQ(1u, rig.services.Calls(Service::ReadPciConfig));
    EXPECT_EQ(pages, rig.services.Outstanding());
    // The card lost its settings over the transition: the buffer size is programmed again.
    EXPECT_FALSE(rig.card.WritesTo(HAL_REG_BUFFER_SIZE).empty());
    EXPECT_EQ(2048u, rig.adapter.GetBufferSize());

    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
    // Only the final close unmaps, and it does so once for both opens.
    EXPECT_EQ(1u, rig.services.Calls(Service::UnmapResources));
    EXPECT_FALSE(rig.services.IsMapped(0));
  }
}

// A failed re-open must not keep the mapping that Close(true) left in place. The following
// Open(true) then finds nothing to reuse and has to map by itself, which brings the total to two
// map calls.
TEST(AdapterOpen, FailedReopenUnmapsAndTheNextOpenMapsAgain) {
  Rig rig(Card(0x28));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(true));
  rig.card.SetWrongIdentity(true);
  EXPECT_EQ(HAL_NO_FEATURE, rig.adapter.Open(true));
  EXPECT_EQ(1u, rig.services.Calls(Service::UnmapResources));
  EXPECT_FALSE(rig.services.IsMapped(0));

  rig.card.SetWrongIdentity(false);
  // Passing true is accepted even though no mapping survived; the flag does not oblige the caller
  // to know that.
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(true));
  EXPECT_EQ(2u, rig.services.Calls(Service::MapResources));
  EXPECT_TRUE(rig.services.IsMapped(0));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
}

TEST(AdapterOpen, OpenTwiceAndOpenAfterFinalCloseAreRefused) {
  Rig rig(Card(0x21));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  EXPECT_EQ(HAL_BUSY, rig.adapter.Open(false));
  EXPECT_EQ(HAL_BUSY, rig.adapter.Open(true));
  // The refused calls neither allocated a second host page nor freed the one in use.
  EXPECT_EQ(1u, rig.services.Outstanding());
  EXPECT_EQ(1u, rig.services.Calls(Service::MapResources));
  EXPECT_TRUE(rig.adapter.IsOpen());

  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
  EXPECT_EQ(HAL_NOT_OPEN, rig.adapter.Close(false));
  EXPECT_EQ(0u, rig.adapter.GetPciBusNumber());
  // The services are gone with the final close: open is refused without calling any.
  EXPECT_EQ(HAL_MAP_FAILED, rig.adapter.Open(false));
  EXPECT_EQ(HAL_MAP_FAILED, rig.adapter.Open(true));
  // Still the one call from the first open.
  EXPECT_EQ(1u, rig.services.Calls(Service::MapResources));
  EXPECT_EQ(0u, rig.services.Outstanding());
}

// A card may offer more windows than the resource record has room for. The surplus must be ignored
// without failing the open.
TEST(AdapterOpen, ResourcesKeepTheFirstFiveWindows) {
  CardConfig c = Card(0x20);
  // Added to the register and memory windows the card already has: 2 + 4 = 6.
  c.extraWindows = 4;  // six windows in all
  Rig rig(c);
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  const HalResourceInfo& r = rig.adapter.GetResources();
  EXPECT_EQ(HAL_VENDOR_ID, r.VendorId);
  EXPECT_EQ(0x20, r.DeviceId);
  for (ULONG i = 0; i < HAL_MAX_WINDOWS; ++i) {
    EXPECT_EQ(1, r.Windows[i].Valid);
    // The record must keep the windows in the card's order, since window 0 is taken as the
    // register window further down.
    EXPECT_EQ(rig.card.Window(i).host, r.Windows[i].VirtualAddress);
  }
  EXPECT_EQ(rig.card.Window(0).host, rig.adapter.GetRegisterWindow());
  EXPECT_EQ(2048u, rig.adapter.GetRegisterWindowSize());
  EXPECT_EQ(rig.card.Bus(), rig.adapter.GetPciBusNumber());
  EXPECT_EQ(rig.card.Device(), rig.adapter.GetPciDeviceNumber());
  EXPECT_EQ(rig.card.Slot(), rig.adapter.GetSlotNumber());
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
}

// Uses three cards because the same engine control register is filled differently by each kind:
// page address in 1 KB units, page address in 2 KB units, or no address at all.
TEST(AdapterOpen, OpenProgramsTheCard) {
  // Buffer-list PCI card: host page to register 65, memory cleared after its test, control bits.
  Rig pci(Card(0x20, Fw(15), 0));
  ASSERT_EQ(HAL_SUCCESS, pci.adapter.Open(false));
  // Bit 0 is free for the flag because the page is aligned to 4096 bytes. A page at 0x123000 gives
  // 0x48C after the shift and 0x48D in the register.
  EXPECT_EQ(static_cast<ULONG>(pci.adapter.GetHostPagePhysical() >> 10) | 1, pci.card.Peek(HAL_REG_DMA_ENGINE_CONTROL));
  // The end of the page may be at most 0xFFFFF000, so the page lies entirely below 4 GB.
  EXPECT_LT(pci.adapter.GetHostPagePhysical() + 4096, 0xFFFFF001ull);
  EXPECT_EQ(0u, pci.adapter.GetHostPagePhysical() % 4096);
  EXPECT_EQ(0u, pci.card.PeekMemory(0));
  // Looks at the far end as well as at address 0, so clearing just the start would not pass.
  EXPECT_EQ(0u, pci.card.PeekMemory(65535));
  EXPECT_EQ(0x08u, pci.card.Peek(HAL_REG_CONTROL) & 0x08);
  // A PCI card holds 4096 minus the number of samples in bits 0-12, so the size is recovered by
  // subtracting again.
  EXPECT_EQ(2048u, 4096 - (pci.card.Peek(HAL_REG_BUFFER_SIZE) & 0x1FFF));
  // Converter chips of an early Pentra-A (PCB 0, no Vlink control).
  EXPECT_EQ(0xDD, pci.card.CodecRegister(147));
  EXPECT_EQ(0x73, pci.card.CodecRegister(148));
  EXPECT_EQ(0x5A, pci.card.CodecRegister(129));
  EXPECT_EQ(0x5A, pci.card.CodecRegister(133));
  EXPECT_EQ(0x11, pci.card.CodecRegister(144));  // high-pass filter on
  // Open leaves interrupts off; they start with a separate call to EnableInterrupts.
  EXPECT_FALSE(pci.adapter.AreInterruptsEnabled());

  // PCIe buffer-list card: the page address is in 2 KB units.
  Rig pcie(Card(0x28, Fw(12, 10)));
  ASSERT_EQ(HAL_SUCCESS, pcie.adapter.Open(false));
  // With the same example page at 0x123000 the shift gives 0x246 and the register 0x247.
  EXPECT_EQ(static_cast<ULONG>(pcie.adapter.GetHostPagePhysical() >> 11) | 1,
            pcie.card.Peek(HAL_REG_DMA_ENGINE_CONTROL));
  // PCIe cards count in units of 16 samples: 2048 / 16 = 128.
  EXPECT_EQ(128u, pcie.card.Peek(HAL_REG_BUFFER_SIZE) & 0x1FFF);

  // DMA-engine card: engine control gets bit 31, no page.
  Rig dma(Card(0x33));
  ASSERT_EQ(HAL_SUCCESS, dma.adapter.Open(false));
  // Compares the whole register, which also proves that no page address was mixed in.
  EXPECT_EQ(0x80000000u, dma.card.Peek(HAL_REG_DMA_ENGINE_CONTROL));
  EXPECT_EQ(nullptr, dma.adapter.GetHostPage());
  // The trim relays were switched on at open and released after they settled; the mixer's
  // defaults then put each trim to 0 (+20 dBu), which leaves them released.
  const auto trims = dma.card.WritesTo(HAL_REG_TRIM);
  // At least the write that switches the relays on and the one that releases them; the mixer may
  // add more.
  ASSERT_GE(trims.size(), 2u);
  EXPECT_EQ(0xFu, trims[0]);
  for (size_t i = 1; i < trims.size(); ++i) EXPECT_EQ(0x0u, trims[i]) << i;
}

TEST(AdapterOpen, CloseQuietsTheCard) {
  Rig rig(Card(0x28));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.adapter.EnableInterrupts();
  EXPECT_EQ(0x7u, rig.card.Peek(HAL_REG_CONTROL) & 0x7);
  // From here on the log holds only what close writes.
  rig.card.ClearLog();
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
  const auto control = rig.card.WritesTo(HAL_REG_CONTROL);
  ASSERT_FALSE(control.empty());
  // The last value written is what the card is left with. It has bits 0-2 clear, the ones
  // EnableInterrupts had set.
  EXPECT_EQ(0x80u, control.back());
  EXPECT_EQ(1u, rig.card.ReadCount(HAL_REG_MISC_STATUS));
  EXPECT_EQ(1u, rig.card.ReadCount(HAL_REG_DEVICE_STATUS));
  EXPECT_FALSE(rig.adapter.AreInterruptsEnabled());
}

// Once the adapter is marked as gone, close must still succeed and finish its own bookkeeping, but
// without touching registers that no longer answer. Compare CloseQuietsTheCard, where the same
// close writes the control register and reads the status.
TEST(AdapterOpen, GoneCardIsNotWrittenAtClose) {
  Rig rig(Card(0x28));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.SetGone(true));
  rig.card.ClearLog();
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
  EXPECT_TRUE(rig.card.WriteLog().empty());
  EXPECT_EQ(0u, rig.card.ReadCount(HAL_REG_MISC_STATUS));
}
