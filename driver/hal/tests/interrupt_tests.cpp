// The interrupt ring: what HandleInterrupt reads and queues for each family and status, how the
// deferred pass dispatches an entry to the devices, a full ring, a removed card.
#include <gtest/gtest.h>

#include <functional>

#include "irq_support.h"

using haltest::Card;
using haltest::Drain;
using haltest::Event;
using haltest::Fw;
using haltest::IrqRig;
using haltest::Recorder;
using vorn::sim::CardConfig;

namespace {

// Wave device 0 records under its own number 0, so MIDI needs a tag that cannot be mistaken for a
// wave device.
constexpr ULONG kMidiTag = 100;  // MIDI device 0 reports as device 100 in the recordings

// Registers one recorder with all wave devices and MIDI device 0 and sets them running, since a
// stopped device is sent no events. An adapter with a DMA engine hands out its devices through a
// different getter.
void ListenToAll(IrqRig& rig, Recorder& rec) {
  CHalAdapter& a = rig.adapter;
  for (ULONG i = 0; i < a.GetNumWaveDevices(); ++i) {
    if (a.HasDmaEngine()) {
      rec.Listen(a.GetWaveDmaDevice(i));
    } else {
      rec.Listen(a.GetWaveDevice(i));
    }
  }
  CHalMidiDevice* midi = a.GetMidiDevice(0);
  // Registered by hand because Recorder::Listen would pass the device's own number instead of the
  // tag. The number travels in the pointer argument and is never dereferenced.
  midi->RegisterCallback(&Recorder::Callback, &rec, reinterpret_cast<PVOID>(uintptr_t(kMidiTag)));
  midi->SetRunning();
}

// Two DMA-engine play devices handed to the global engine and running.
void GlobalModeDevices(IrqRig& rig) {
  for (ULONG i : {8u, 9u}) {
    CHalWaveDmaDevice* d = rig.adapter.GetWaveDmaDevice(i);
    // The fields are set directly, so the devices look like running global-mode streams without a
    // buffer being set up or the engine register being written.
    HalTestAccess::SetMode(d, 1);
    HalTestAccess::SetTransfer(d, true);
  }
}

// One raised interrupt and what must follow from it. The events are compared in order and in full,
// so an extra or swapped event fails the case.
struct DispatchCase {
  const char* name;
  CardConfig card;
  ULONG misc;
  ULONG lateMisc;  // arrives while register 66 is read (bit 6)
  ULONG device;
  std::function<void(IrqRig&)> arrange;
  std::vector<HalStatus> results;  // of HandleInterrupt, per call of the line
  ULONG queued;
  std::vector<Event> events;
};

}  // namespace

TEST(InterruptRing, StatusIsQueuedAndDispatchedPerFamily) {
  const auto none = [](IrqRig&) {};
  const CardConfig pcieLists = Card(0x28, Fw(12, 11));
  const CardConfig pci = Card(0x20);
  const CardConfig dezu = Card(0x33);
  const CardConfig bridge = Card(0x14, Fw(6, 4));
  // How a status bit maps to a device depends on the family. On the PCI card bit 18 is the limit
  // of device 18 - 16 = 2, while on the PCIe and DMA-engine cards bits from 16 up are play
  // devices, so bit 17 is device 17 - 16 + 8 = 9. Devices in a global mode get no block event for
  // their own bits; the global bits are reported once, to device 8, as 6 for bit 16 alone and 7
  // for both.
  const DispatchCase cases[] = {
      {"PCIe buffer list: record device's block interrupt", pcieLists, 0, 0, 1u << 0, none, {0}, 1, {{0, 3}}},
      {"PCIe buffer list: play device 0 sits in slot 16", pcieLists, 0, 0, 1u << 16, none, {0}, 1, {{8, 3}}},
      {"PCI card: done bit", pci, 0, 0, 1u << 2, none, {0}, 1, {{2, 0}}},
      {"PCI card: limit bit one device count higher", pci, 0, 0, 1u << 18, none, {0}, 1, {{2, 3}}},
      {"PCI card: done and limit in one entry", pci, 0, 0, (1u << 2) | (1u << 18), none, {0}, 1, {{2, 0}, {2, 3}}},
      {"PCI card: list ran empty", pci, 0, 0, 1u << 2, [](IrqRig& r) { r.card.Poke(144 + 2, 0x8000); }, {0}, 1,
       {{2, 4}}},
      {"PCI card: overrun wins over the limit", pci, 0, 0, 1u << 18,
       [](IrqRig& r) { r.card.Poke(144 + 2, 0x10000); }, {0}, 1, {{2, 5}}},
      {"DMA engine: per-device interrupt", dezu, 0, 0, (1u << 0) | (1u << 17), none, {0}, 1, {{0, 3}, {9, 3}}},
      {"DMA engine: both global bits give 7 once, no block events", dezu, (1u << 16) | (1u << 17), 0,
       (1u << 16) | (1u << 17), GlobalModeDevices, {0}, 1, {{8, 7}}},
      {"DMA engine: global bit 16 and a per-device record interrupt", dezu, 1u << 16, 0, (1u << 0) | (1u << 16),
       GlobalModeDevices, {0}, 1, {{8, 6}, {0, 3}}},
      {"DMA engine: global bit with no device in a global mode", dezu, 1u << 16, 0, 0, none, {0}, 1, {}},
      {"Thunderbolt bridge: bit 0 is MIDI input", bridge, 1, 0, 0, none, {0}, 1, {{kMidiTag, 8}}},
      {"PCIe digital: bit 0 is the expansion port, drained in the deferred pass", pcieLists, 1, 0, 0, none, {0}, 1, {}},
      {"PCI analog: a decoded LTC frame, then its first quarter frame", pci, 0x11, 0, 0, none, {0}, 1, {{kMidiTag, 8}}},
      {"Corla has no LTC: quarter-frame bit queued, nobody served", Card(0x23), 0x10, 0, 0, none, {0}, 1, {}},
      {"bits 7 and 14 are not interrupt sources", pcieLists, 0x4080, 0, 0, none, {11}, 0, {}},
      {"read again alone, second read empty", pcieLists, 0x40, 0, 0, none, {24}, 0, {}},
      {"read again: the second read carries the quarter frame", pci, 0, 0x11, 0, none, {0}, 1, {{kMidiTag, 8}}},
      {"stopped device hears nothing", pcieLists, 0, 0, 1u << 0,
       [](IrqRig& r) { r.adapter.GetWaveDevice(0)->SetStopped(); }, {0}, 1, {}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    IrqRig rig(c.card);
    Recorder rec;
    ListenToAll(rig, rec);
    // Must come after ListenToAll, which sets all devices running: the last case stops device 0
    // again, and in the other order it would be restarted.
    c.arrange(rig);
    // Raising the interrupt calls HandleInterrupt through the connected line, so the results are
    // complete when this returns.
    rig.card.RaiseSplitInterrupt(c.misc, c.lateMisc, c.device);
    EXPECT_EQ(c.results, rig.results);
    EXPECT_FALSE(rig.card.IsInterruptAsserted());  // every outcome acknowledges the card
    EXPECT_EQ(c.queued, rig.adapter.GetPendingInterrupts());
    // An entry is consumed even if it reaches no device, so the count matches the queue also where
    // no events are expected.
    EXPECT_EQ(int(c.queued), Drain(rig.adapter));
    EXPECT_EQ(c.events, rec.events);
  }
}

TEST(InterruptRing, NothingPendingIsNotThisCardsInterrupt) {
  IrqRig rig(Card(0x28));
  // Called directly with nothing raised. The answer lets a shared interrupt line be offered to its
  // other users.
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.HandleInterrupt());
  EXPECT_EQ(0u, rig.adapter.GetPendingInterrupts());
  // An empty ring gives the same answer in the deferred pass, which is what ends the loop in
  // Drain.
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.ServiceInterrupts());
}

TEST(InterruptRing, FullRingAcknowledgesAndKeepsTheBitsForTheNextService) {
  IrqRig rig(Card(0x28, Fw(12, 11)));
  Recorder rec;
  ListenToAll(rig, rec);
  // These 127 entries fill the ring. All are for device 0, so the later bits for devices 3 and 5
  // can be told apart in the recordings.
  for (int i = 0; i < 127; ++i) rig.card.RaiseInterrupt(0, 1u << 0);
  EXPECT_EQ(127u, rig.adapter.GetPendingInterrupts());
  EXPECT_EQ(std::vector<HalStatus>(127, HAL_SUCCESS), rig.results);

  // The 128th: read (acknowledged), claimed, its bits kept beside the ring, counted.
  rig.results.clear();
  rig.card.RaiseInterrupt(0, 1u << 3);
  // HAL_HANDLED instead of HAL_SUCCESS: the interrupt was this card's, but no new entry was
  // queued.
  EXPECT_EQ(std::vector<HalStatus>{HAL_HANDLED}, rig.results);
  EXPECT_FALSE(rig.card.IsInterruptAsserted());
  EXPECT_EQ(0u, rig.card.InterruptStorms());
  EXPECT_EQ(127u, rig.adapter.GetPendingInterrupts());
  EXPECT_EQ(1u, rig.adapter.GetInterruptRingOverruns());

  // One serviced, with the kept bits (device 3): room again.
  rec.events.clear();
  // One call delivers the oldest entry and then the kept bits, hence two events. It frees one
  // slot, 127 - 1 = 126, so the next interrupt is queued normally and the count is 127 again.
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.ServiceInterrupts());
  ASSERT_EQ(2u, rec.events.size());
  EXPECT_EQ((Event{0, 3}), rec.events[0]);
  EXPECT_EQ((Event{3, 3}), rec.events[1]);
  rig.results.clear();
  rig.card.RaiseInterrupt(0, 1u << 5);
  EXPECT_EQ(std::vector<HalStatus>{HAL_SUCCESS}, rig.results);
  EXPECT_EQ(127u, rig.adapter.GetPendingInterrupts());

  rec.events.clear();
  // 126 old entries and the new one. Index 125 is the last event for device 0 and index 126 the
  // one for device 5, so the order of arrival is kept.
  EXPECT_EQ(127, Drain(rig.adapter));
  // Entries 2-127 for device 0, then device 5.
  ASSERT_EQ(127u, rec.events.size());
  EXPECT_EQ((Event{0, 3}), rec.events[125]);
  EXPECT_EQ((Event{5, 3}), rec.events[126]);
}

TEST(InterruptRing, AllOnesStatusMarksTheAdapterGoneAndQueuesNothing) {
  {
    IrqRig rig(Card(0x28));
    rig.card.SetGone(true);
    EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.HandleInterrupt());
    EXPECT_TRUE(rig.adapter.IsGone());
    EXPECT_EQ(0u, rig.adapter.GetPendingInterrupts());
    // Gone: both routines refuse without touching the card.
    rig.card.SetGone(false);
    // The card answers again, but the adapter stays gone. With the log cleared, a read count of 0
    // shows that the refusal comes before any access to register 66.
    rig.card.ClearLog();
    EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.HandleInterrupt());
    EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.ServiceInterrupts());
    EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.Periodic());
    EXPECT_EQ(0u, rig.card.ReadCount(66));
  }
  {
    // Removed between the first read (asking for a second) and the second.
    IrqRig rig(Card(0x28));
    int reads = 0;
    // Bit 6 (0x40) asks for a second read, which then returns all ones. The removal check
    // therefore has to cover the second read as well as the first.
    rig.card.SetReadHandler(66, [&] { return ++reads == 1 ? 0x40u : 0xFFFFFFFFu; });
    EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.HandleInterrupt());
    EXPECT_TRUE(rig.adapter.IsGone());
    EXPECT_EQ(0u, rig.adapter.GetPendingInterrupts());
  }
}

TEST(InterruptRing, RefusalsWhenClosedOrDisabled) {
  haltest::Rig closed(Card(0x28));
  EXPECT_EQ(HAL_NOT_OPEN, closed.adapter.HandleInterrupt());
  EXPECT_EQ(HAL_NOT_OPEN, closed.adapter.ServiceInterrupts());
  EXPECT_EQ(HAL_NOT_OPEN, closed.adapter.Periodic());
  // A closed adapter cannot be marked gone: the call is refused and the flag stays clear.
  EXPECT_EQ(HAL_NOT_OPEN, closed.adapter.SetGone(true));
  EXPECT_FALSE(closed.adapter.IsGone());

  IrqRig rig(Card(0x28));
  // Queued before interrupts are disabled, so the test can show that the entry outlives the
  // disabled period.
  rig.card.RaiseInterrupt(0, 1);
  EXPECT_EQ(1u, rig.adapter.GetPendingInterrupts());
  rig.adapter.DisableInterrupts();
  // The low three bits of register 64 are the interrupt enables.
  EXPECT_EQ(0u, rig.card.Peek(64) & 7);
  rig.card.ClearLog();
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.HandleInterrupt());
  EXPECT_EQ(0u, rig.card.ReadCount(66));  // disabled: the card is not read
  // The deferred pass refuses as well while interrupts are off, although one entry is pending.
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.ServiceInterrupts());
  // The entry waits for interrupts to come back.
  rig.adapter.EnableInterrupts();
  EXPECT_EQ(1, Drain(rig.adapter));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.Periodic());
}

TEST(InterruptRing, EnableAcknowledgesWhatIsPending) {
  // A plain Rig, because IrqRig would already have enabled interrupts and connected the line.
  haltest::Rig rig(Card(0x28));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.card.RaiseInterrupt(0x10, 0xFF);  // line still disabled: only latched
  rig.adapter.EnableInterrupts();
  EXPECT_EQ(7u, rig.card.Peek(64) & 7);
  // Enabling clears what was latched earlier. Otherwise an old status would be delivered as a new
  // interrupt as soon as the line opens.
  EXPECT_FALSE(rig.card.IsInterruptAsserted());
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.HandleInterrupt());
}
