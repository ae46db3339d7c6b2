// Buffer lists: descriptors in the host page, add and retire, the start of record and play lists
// in both register layouts, reset and the descriptor in work, with the card fetching descriptors
// through the machine's physical map.
#include <gtest/gtest.h>

#include <platform/clock.h>

#include "irq_support.h"

using haltest::Card;
using haltest::Drain;
using haltest::Fw;
using haltest::HostBuffer;
using haltest::IrqRig;
using haltest::Recorder;
using haltest::Rig;

namespace {

// The PCIe generation card; tests of the PCI register layout build model 0x20 instead.
const vorn::sim::CardConfig kDigrae = Card(0x28, Fw(12, 11));

// Opens the card with a requested device count, half record and half play, so with the default 16
// the first play device is index 8. The request must be made before Open. The log is cleared
// afterwards, so that WritesTo returns only what the test itself caused.
struct ListRig : Rig {
  explicit ListRig(const vorn::sim::CardConfig& c, USHORT deviceCount = 16) : Rig(c) {
    services.SetRequestedConfig(0, deviceCount, 0, 0, 0);
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    card.ClearLog();
  }
  volatile ULONG* Descriptors(CHalWaveDevice* d) {
    // Each slot owns 128 bytes of the host page: 16 descriptors of two words, address then length.
    // Slot 16 starts at byte 2048, which is word 512. The pointer is volatile because the card
    // side changes the lengths while the test looks on.
    return reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(adapter.GetHostPage()) + 128 * d->GetSlot());
  }
};

}  // namespace

// After 16 entries the write position is back at 0, the same as for an empty list, so only the
// pending count can tell full from empty. Freeing one entry lets the next go into descriptor 0 and
// moves the write index to 1.
TEST(BufferList, SixteenEntriesThenFullThenWrapToDescriptorZero) {
  ListRig rig(kDigrae);
  CHalWaveDevice* d = rig.adapter.GetWaveDevice(0);
  CHalDmaBufferList* list = d->GetBufferList();
  volatile ULONG* desc = rig.Descriptors(d);
  for (ULONG i = 0; i < 16; ++i) {
    ASSERT_EQ(HAL_SUCCESS, list->AddEntry(0x10000 + 0x1000 * i, 100 + i, i % 2 == 1));
  }
  EXPECT_EQ(0x10000u, desc[0]);
  EXPECT_EQ(100u, desc[1]);
  EXPECT_EQ(0x11000u, desc[2]);
  EXPECT_EQ(101u | 0x400000u, desc[3]);  // interrupt bit 22
  EXPECT_EQ(HAL_LIST_FULL, list->AddEntry(0x90000, 5, false));
  EXPECT_EQ(16u, list->GetPending());
  EXPECT_EQ(HAL_SUCCESS, list->FreeEntry());
  EXPECT_EQ(HAL_SUCCESS, list->AddEntry(0x90000, 5, false));
  EXPECT_EQ(0x90000u, desc[0]);
  EXPECT_EQ(5u, desc[1]);
  EXPECT_EQ(1u, list->GetWriteIndex());
  // One free and one add leave 16 pending, so exactly 16 frees succeed and the next is refused
  // instead of taking the count below zero.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(HAL_SUCCESS, list->FreeEntry());
  EXPECT_EQ(HAL_BAD_ARGUMENT, list->FreeEntry());
}

// A descriptor has 32 bits for the address and 22 for the length, so 0x3FFFFF words is the longest
// entry.
TEST(BufferList, AddEntryRefusesWhatADescriptorCannotHold) {
  ListRig rig(kDigrae);
  CHalDmaBufferList* list = rig.adapter.GetWaveDevice(0)->GetBufferList();
  struct Case {
    ULONGLONG address;
    ULONG length;
    HalStatus status;
  } cases[] = {
      {0, 10, HAL_BAD_ARGUMENT},
      {0x1000, 0, HAL_BAD_ARGUMENT},
      {0x100000000ull, 10, HAL_BAD_ARGUMENT},  // above 4 GB
      {0x1FFFFF000ull, 10, HAL_BAD_ARGUMENT},
      {0x1000, 0x400000, HAL_BAD_ARGUMENT},  // would spill into the interrupt bit
      {0x1000, 0x3FFFFF, HAL_SUCCESS},
      {0xFFFFF000ull, 1, HAL_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, list->AddEntry(c.address, c.length, false)) << c.address;
  // Only the last two cases were accepted. A refused entry must not use up a descriptor, which is
  // why the first accepted length is found in descriptor 0.
  EXPECT_EQ(2u, list->GetPending());
  volatile ULONG* desc = rig.Descriptors(rig.adapter.GetWaveDevice(0));
  EXPECT_EQ(0x3FFFFFu, desc[1]);
}

TEST(BufferList, PlayDevicesUseTheSlotsFrom16OnThePcieGeneration) {
  ListRig rig(kDigrae, 8);  // 4 record and 4 play devices
  ASSERT_EQ(4u, rig.adapter.GetNumRecordDevices());
  CHalWaveDevice* play0 = rig.adapter.GetPlayDevice(0);
  EXPECT_EQ(16u, play0->GetSlot());
  EXPECT_EQ(1u << 16, play0->GetDeviceBit());
  ASSERT_EQ(HAL_SUCCESS, play0->GetBufferList()->AddEntry(0x5000, 8, false));
  auto* page = static_cast<volatile ULONG*>(rig.adapter.GetHostPage());
  // Play device 0 is device index 4 here, yet its descriptors lie at slot 16, with 32 words for
  // each slot.
  EXPECT_EQ(0x5000u, page[16 * 32]);
  // PCI cards: the device index.
  ListRig pci(Card(0x20));
  EXPECT_EQ(8u, pci.adapter.GetPlayDevice(0)->GetSlot());
}

TEST(BufferList, RecordStartDoesNotWaitPlayStartWaitsForTheFirstEntry) {
  ListRig rig(kDigrae);
  HostBuffer buffer(256);
  // Record: one write, list running and start, no prefetch.
  CHalWaveDevice* rec = rig.adapter.GetWaveDevice(0);
  ASSERT_EQ(HAL_SUCCESS, rec->GetBufferList()->AddEntry(buffer.physical, 64, true));
  EXPECT_EQ(HAL_SUCCESS, rec->GetBufferList()->Start());
  // The control register of a device is 128 plus its slot, so record device 0 uses 128 and the
  // first play device uses 144.
  EXPECT_EQ(std::vector<ULONG>{0x101}, rig.card.WritesTo(128));
  EXPECT_EQ(64u, rig.Descriptors(rec)[1] & 0x3FFFFF);  // untouched before the card runs

  // Play with options C, D, E: prefetch, the card takes descriptor 0, then the start.
  CHalWaveDevice* play = rig.adapter.GetWaveDevice(8);
  play->SetOptionC(true);
  play->SetOptionD(true);
  play->SetOptionE(true);
  ASSERT_EQ(HAL_SUCCESS, play->GetBufferList()->AddEntry(buffer.physical, 64, true));
  const auto before = vorn::clock::Now();
  EXPECT_EQ(HAL_SUCCESS, play->GetBufferList()->Start());
  // The first value is the prefetch and the second the start. The three options add 0x400, 0x800
  // and 0x80 to the plain start value 0x101.
  EXPECT_EQ((std::vector<ULONG>{0xF00, 0x100 | 0x400 | 0x800 | 0x80 | 0x1}), rig.card.WritesTo(128 + 16));
  EXPECT_EQ(48u, rig.Descriptors(play)[1] & 0x3FFFFF);  // 16 words taken at the prefetch
  EXPECT_EQ(64u, play->GetBufferList()->GetLastLength());
  EXPECT_EQ(0u, play->GetBufferList()->GetFirstLength());
  EXPECT_LT(vorn::clock::Now() - before, 1000000u);  // no waiting to speak of
}

// With no words prefetched the descriptor keeps its full length of 64, so the sign that Start
// waits for never comes. Start must then give up after its time limit, still write the start value
// and report success.
TEST(BufferList, PlayStartGoesAheadWhenTheCardNeverTakesTheEntry) {
  ListRig rig(kDigrae);
  rig.card.SetPrefetchWords(0);
  HostBuffer buffer(64);
  CHalWaveDevice* play = rig.adapter.GetWaveDevice(8);
  ASSERT_EQ(HAL_SUCCESS, play->GetBufferList()->AddEntry(buffer.physical, 64, false));
  const auto before = vorn::clock::Now();
  EXPECT_EQ(HAL_SUCCESS, play->GetBufferList()->Start());
  EXPECT_GE(vorn::clock::Now() - before, 100000000u);  // the time limit, not a poll count, ended it
  EXPECT_EQ(0x101u, rig.card.WritesTo(128 + 16).back());
  EXPECT_EQ(64u, play->GetBufferList()->GetFirstLength());
}

TEST(BufferList, PlayStartStopsWaitingWhenTheCardIsPulled) {
  ListRig rig(kDigrae);
  rig.card.SetPrefetchWords(0);
  HostBuffer buffer(64);
  CHalWaveDevice* play = rig.adapter.GetWaveDevice(8);
  ASSERT_EQ(HAL_SUCCESS, play->GetBufferList()->AddEntry(buffer.physical, 64, false));
  // The action fires on the prefetch write, so the card disappears just as Start begins to wait.
  // The elapsed time must stay below the limit seen in the test above; the result of Start is not
  // checked.
  rig.card.SetActionBits(128 + 16, 0x400, [&](ULONG) { rig.card.SetGone(true); });  // pulled at the prefetch
  const auto before = vorn::clock::Now();
  play->GetBufferList()->Start();
  EXPECT_TRUE(rig.adapter.IsGone());
  EXPECT_LT(vorn::clock::Now() - before, 100000000u);
}

// In this layout the start shares its register with bits that belong to others, so both writes
// must keep what was there. With 0xABC in place the prefetch writes 0x30300ABC and the start
// 0x20141ABC.
TEST(BufferList, PciLayoutStart) {
  ListRig rig(Card(0x20));
  HostBuffer buffer(64);
  CHalWaveDevice* play = rig.adapter.GetWaveDevice(8);
  play->SetOptionA(true);
  play->SetOptionD(true);
  rig.card.Poke(128 + 8, 0xABC);  // bits 0-11 are carried into the start
  ASSERT_EQ(HAL_SUCCESS, play->GetBufferList()->AddEntry(buffer.physical, 64, false));
  EXPECT_EQ(HAL_SUCCESS, play->GetBufferList()->Start());
  const auto writes = rig.card.WritesTo(128 + 8);
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(0xABCu | 0x10300000u | 0x20000000u, writes[0]);  // prefetch, option D
  EXPECT_EQ(0xABCu | 0x100000u | 0x40000u | 0x20000000u | 0x1000u, writes[1]);
}

// Runs the same sequence on both register layouts, which differ here only in the control bits that
// the reset must clear.
TEST(BufferList, ResetKeepsTheEntryInWorkAndClearsTheList) {
  for (const auto& config : {kDigrae, Card(0x20)}) {
    SCOPED_TRACE(config.model);
    ListRig rig(config);
    const bool pcie = rig.adapter.IsPcieGeneration();
    HostBuffer buffer(3 * 32);
    CHalWaveDevice* rec = rig.adapter.GetWaveDevice(0);
    CHalDmaBufferList* list = rec->GetBufferList();
    // Lengths count 32-bit words and addresses count bytes, so entries of 32 words lie 128 bytes
    // apart.
    for (ULONG i = 0; i < 3; ++i) ASSERT_EQ(HAL_SUCCESS, list->AddEntry(buffer.physical + 128 * i, 32, false));
    EXPECT_EQ(HAL_NO_CURRENT_ENTRY, list->GetCurrentEntry());
    HalTestAccess::SetTransfer(rec, true);
    ASSERT_EQ(HAL_SUCCESS, list->Start());
    EXPECT_EQ(0u, list->GetCurrentEntry());
    // 40 words finish descriptor 0 with its 32 and take 8 from descriptor 1, which leaves 24 there
    // and makes entry 1 the current one.
    EXPECT_EQ(40u, rig.card.RunBufferList(0, 40));
    EXPECT_EQ(1u, list->GetCurrentEntry());
    // The card wrote into the buffers through the physical map and counted down descriptor 1.
    EXPECT_EQ(0u, buffer.data[0]);
    EXPECT_EQ(39u, buffer.data[39]);
    EXPECT_EQ(0u, rig.Descriptors(rec)[1] & 0x3FFFFF);
    EXPECT_EQ(24u, rig.Descriptors(rec)[3] & 0x3FFFFF);

    EXPECT_EQ(HAL_SUCCESS, list->Reset());
    HalTestAccess::SetTransfer(rec, false);
    // The descriptors are all zero after the reset, so the entry in work can no longer be worked
    // out from them; it has to be noted before they are cleared.
    EXPECT_EQ(1u, list->GetCurrentEntry());  // recorded at the reset
    EXPECT_EQ(0u, list->GetPending());
    EXPECT_EQ(0u, list->GetWriteIndex());
    EXPECT_EQ(0u, rig.card.Peek(128) & (pcie ? 0x103u : 0x163000u));
    for (ULONG i = 0; i < 32; ++i) EXPECT_EQ(0u, rig.Descriptors(rec)[i]);
  }
}

// Follows a completion from the card through the interrupt ring to the listener. The test never
// frees an entry itself, so the falling pending count shows that handling the completion retires
// it.
TEST(BufferList, CompletionsReachTheStreamThroughTheInterruptRing) {
  IrqRig rig(Card(0x20));
  Recorder rec;
  HostBuffer buffer(64);
  CHalWaveDevice* d = rig.adapter.GetWaveDevice(1);
  rec.Listen(d);
  CHalDmaBufferList* list = d->GetBufferList();
  ASSERT_EQ(HAL_SUCCESS, list->AddEntry(buffer.physical, 32, true));
  ASSERT_EQ(HAL_SUCCESS, list->AddEntry(buffer.physical + 128, 32, true));
  HalTestAccess::SetTransfer(d, true);
  ASSERT_EQ(HAL_SUCCESS, list->Start());

  rig.card.RunBufferList(1, 32);  // first buffer done
  EXPECT_EQ(1, Drain(rig.adapter));
  EXPECT_EQ(1u, list->GetPending());  // retired on done
  // Only 32 words are left, so asking for 64 makes the card finish the second entry and then find
  // the list empty, all within one interrupt.
  rig.card.RunBufferList(1, 64);  // second done, then the list runs empty
  EXPECT_EQ(1, Drain(rig.adapter));
  EXPECT_EQ((std::vector<haltest::Event>{{1, 0}, {1, 4}}), rec.events);
  EXPECT_EQ(0u, list->GetPending());
  EXPECT_EQ(std::vector<HalStatus>(2, HAL_SUCCESS), rig.results);
}
