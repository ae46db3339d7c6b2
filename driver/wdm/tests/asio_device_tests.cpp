// The ASIO control device: its requests and their lengths, the open (gathering the cards, the
// memory mapped into the opener), close, capabilities, rate, clock source and controls, and the
// cards going away under an open handle.
#include <functional>

#include "HalAdapter.h"
#include "VornEvents.h"
#include "VornMixer.h"
#include "VornMixerCore.h"
#include "asio_fixture.h"

using namespace asiotest;

namespace {

// Opens the ASIO device as a program would, sends it requests and compares the answers with the
// driver's own state. Cards have to be started before the open, because the open gathers them into
// a fixed list, and later requests name a card by its place in that list. An open also maps each
// gathered card's memory and one shared block into the opener, so mapping counts show whether a
// close, a failed open or a card's removal released everything. Fault switches are armed just
// before an open and cleared right after it.
TEST_F(AsioTest, RequestsCheckTheirLengthsThroughTheDevice) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  uint8_t buffer[512] = {};
  struct Row {
    const char* what;
    ULONG code, in, out;
    NTSTATUS expected;
    ULONG_PTR information;
  };
  const Row rows[] = {
      {"capabilities", IOCTL_ASIO_GET_CAPABILITIES, 116, 116, STATUS_SUCCESS, 116},
      {"capabilities, short input", IOCTL_ASIO_GET_CAPABILITIES, 115, 200, STATUS_BUFFER_TOO_SMALL, 0},
      {"rate", IOCTL_ASIO_GET_SAMPLE_RATE, 0, 4, STATUS_SUCCESS, 4},
      {"rate, short output", IOCTL_ASIO_GET_SAMPLE_RATE, 0, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"create, 283 bytes", IOCTL_ASIO_CREATE_BUFFERS, 283, 288, STATUS_BUFFER_TOO_SMALL, 0},
      {"start, 12 bytes out", IOCTL_ASIO_START, 0, 12, STATUS_BUFFER_TOO_SMALL, 0},
      {"output ready, no half", IOCTL_ASIO_OUTPUT_READY, 3, 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"get control, short output", IOCTL_ASIO_GET_CONTROL, 16, 15, STATUS_BUFFER_TOO_SMALL, 0},
      {"clock source, report only", IOCTL_ASIO_SET_CLOCK_SOURCE, 8, 12, STATUS_SUCCESS, 12},
      {"stop, not started", IOCTL_ASIO_STOP, 0, 0, STATUS_SUCCESS, 0},
      {"unknown code", 0x1D9030, 16, 16, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"a mixer code", 0x1D4004, 16, 16, STATUS_INVALID_DEVICE_REQUEST, 0},
  };
  for (const Row& row : rows) {
    ULONG_PTR information = 99;
    EXPECT_EQ(h.Io(row.code, buffer, row.in, buffer, row.out, &information), row.expected) << row.what;
    EXPECT_EQ(information, row.information) << row.what;
  }
  h.file->Close();
}

// ---- Open -----------------------------------------------------------------------------------------

TEST_F(AsioTest, OneOpenerAtATime) {
  StartCard(Card(kDigrae));
  AsioHandle first = Open();
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  AsioHandle second = Open();
  EXPECT_EQ(second.status, STATUS_DEVICE_BUSY);
  // The refused open must not disturb the session in progress, so the first handle is asked again
  // after it.
  EXPECT_EQ(first.Capabilities().AdapterCount, 1u);
  first.file->Close();
  // The state object outlives the close because the card is still there; only its opened mark is
  // cleared.
  EXPECT_FALSE(State()->IsOpened());
  AsioHandle third = Open();
  EXPECT_EQ(third.status, STATUS_SUCCESS);
  third.file->Close();
}

TEST_F(AsioTest, CardsWithoutAsioFirmwareAreSkippedAndLogged) {
  StartCard(Card(kPentraA, Fw(18)));
  StartCard(Card(kPentraA, Fw(18)));
  reg::Machine().ClearEvents();
  AsioHandle h = Open();
  EXPECT_EQ(h.status, STATUS_NO_SUCH_DEVICE);
  std::vector<ULONG> arguments;
  for (auto& e : Events()) {
    // Other events may be logged too, so only this one is picked out. Its argument is the adapter
    // number of the skipped card, hence 0 and 1.
    if (e.errorCode == VORN_EVENT_NO_ASIO_FIRMWARE) arguments.push_back(e.uniqueValue);
  }
  EXPECT_EQ(arguments, (std::vector<ULONG>{0, 1}));
  EXPECT_FALSE(State()->IsOpened());

  // A card that runs ASIO beside them is gathered alone, numbered from 0.
  StartCard(Card(kPentraA, Fw(19)));
  // This card is adapter 2, yet it becomes entry 0: places in the gathered list do not follow
  // adapter numbers when cards are skipped.
  AsioHandle third = Open();
  ASSERT_EQ(third.status, STATUS_SUCCESS);
  const AsioCapabilities caps = third.Capabilities();
  EXPECT_EQ(caps.AdapterCount, 1u);
  EXPECT_EQ(caps.ModelId[0], kPentraA);
  third.file->Close();
}

TEST_F(AsioTest, GatheringTakesTheDmaEngineCardsWhenOneIsPresent) {
  struct Row {
    const char* what;
    std::vector<vorn::sim::CardConfig> cards;
    ULONG gathered;
    uint8_t dmaEngine, secondLayout;
  };
  // One DMA-engine card is enough to shut out the buffer-list cards: the Digra counts in the first
  // row but not in the second. In the third row all cards have the engine, but the layouts differ
  // and only two of the three are gathered.
  const Row rows[] = {
      {"buffer lists only", {Card(kDigra), Card(kDigrae, Fw(12))}, 2, 0, 0},
      {"a DMA-engine card with a buffer-list card", {Card(kDigra), Card(kDigrae, Fw(13))}, 1, 1, 0},
      {"both layouts", {Card(kDigrae, Fw(13)), Card(kDigrae, Fw(14)), Card(kDezu2)}, 2, 1, 1},
  };
  for (const Row& row : rows) {
    for (const auto& c : row.cards) StartCard(c);
    AsioHandle h = Open();
    ASSERT_EQ(h.status, STATUS_SUCCESS) << row.what;
    const AsioCapabilities caps = h.Capabilities();
    EXPECT_EQ(caps.AdapterCount, row.gathered) << row.what;
    EXPECT_EQ(caps.DmaEngineMode, row.dmaEngine) << row.what;
    EXPECT_EQ(caps.SecondLayoutMode, row.secondLayout) << row.what;
    ULONG inputs = 0;
    for (ULONG i = 0; i < caps.AdapterCount; ++i) {
      EXPECT_EQ(caps.AdapterInputs[i], caps.AdapterOutputs[i]) << row.what;
      // Channels run on from card to card, so each entry starts at the sum of the inputs before
      // it. Inputs and outputs match on each card, and there is one slot per channel.
      EXPECT_EQ(State()->GetEntry(static_cast<LONG>(i)).FirstChannel, static_cast<LONG>(inputs)) << row.what;
      inputs += caps.AdapterInputs[i];
    }
    EXPECT_EQ(caps.InputChannels, inputs) << row.what;
    EXPECT_EQ(caps.ModelId[caps.AdapterCount], 0u) << row.what;
    EXPECT_EQ(State()->GetSlotCount(), static_cast<LONG>(inputs)) << row.what;
    h.file->Close();
    // The handle is closed before the cards go, and the list is emptied so that the next row
    // gathers only its own cards.
    RemoveAll();
    cards.clear();
  }
}

TEST_F(AsioTest, BufferListMemoryIsMappedZeroedAndAlignedPerDevice) {
  Plugged& p = StartCard(Card(kDigra));
  // Leave stale bytes in contiguous memory the open may take again.
  {
    PHYSICAL_ADDRESS low, high, none;
    low.QuadPart = 0;
    high.QuadPart = 0xFFFFFFFF;
    none.QuadPart = 0;
    // Sized at 16384 bytes per wave device plus one page, to resemble what the open will ask for.
    // Filled with 0xA5 and freed, the region can show whether the open clears memory it is given.
    const ULONG bytes = Adapter(0)->GetHalAdapter()->GetNumWaveDevices() * 16384 + 4096;
    PVOID old = MmAllocateContiguousMemorySpecifyCache(bytes, low, high, none, MmCached);
    ASSERT_NE(old, nullptr);
    memset(old, 0xA5, bytes);
    MmFreeContiguousMemorySpecifyCache(old, bytes, MmCached);
  }
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  CVornAsio* s = State();
  const AsioAdapterEntry& e = s->GetEntry(0);
  ASSERT_NE(e.UserBase, nullptr);
  EXPECT_EQ(e.PhysicalBase % 8192, 0u);
  // UserBase may lie past the start of the view because the base is moved up to an 8192-byte
  // boundary. The offset is taken off the length so that the loop ends with the mapping.
  for (ULONG i = 0; i < e.MemoryBytes - (e.UserBase - static_cast<PUCHAR>(e.UserView)); ++i) {
    ASSERT_EQ(e.UserBase[i], 0) << i;
  }
  const LONG waves = static_cast<LONG>(Adapter(0)->GetHalAdapter()->GetNumWaveDevices());
  ASSERT_EQ(s->GetSlotCount(), waves);
  for (LONG j = 0; j < waves; ++j) {
    const AsioDeviceSlot& slot = s->GetSlot(j);
    // Each device owns 16384 bytes in four 4096-byte blocks: even 0, odd 0, even 1, odd 1. For
    // device 1 they start at 16384, 20480, 24576 and 28672. The physical and user addresses must
    // use the same offsets, or card and program would work on different blocks.
    const ULONG o = static_cast<ULONG>(j) * 16384;
    EXPECT_EQ(slot.PhysicalEven[0], e.PhysicalBase + o);
    EXPECT_EQ(slot.PhysicalEven[1], e.PhysicalBase + o + 8192);
    EXPECT_EQ(slot.UserEven[1], e.UserBase + o + 8192);
    EXPECT_EQ(slot.UserOdd[0], e.UserBase + o + 4096);
    EXPECT_EQ(slot.UserOdd[1], e.UserBase + o + 12288);
    EXPECT_EQ(slot.WaveDevice, Adapter(0)->GetHalAdapter()->GetWaveDevice(static_cast<ULONG>(j)));
  }
  EXPECT_EQ(vk::UserMappingCount(), 2u);  // the card's memory and the shared block
  h.file->Close();
  EXPECT_EQ(vk::UserMappingCount(), 0u);
  Remove(p);
}

TEST_F(AsioTest, AFailedAllocationOrMappingFailsTheOpenAndLeavesNothing) {
  StartCard(Card(kDigra));
  StartCard(Card(kDigra));
  // Started cards may hold contiguous memory of their own, so a failed open is measured against
  // this count, not against zero.
  const size_t regions = vk::ContiguousRegionCount();
  struct Row {
    const char* what;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"the first card's view", [] { vk::FailUserMappings(1); }},
      {"the card memory", [] { vk::SetContiguousMemoryLimit(1); }},
      {"the shared block", [] { vk::FailPoolAllocations(0x564F524E, 1); }},
  };
  for (const Row& row : rows) {
    reg::Machine().ClearEvents();
    row.arrange();
    AsioHandle h = Open();
    // Every switch is cleared whichever row armed it, before the checks, so that one row's fault
    // cannot reach the next.
    vk::FailUserMappings(0);
    vk::SetContiguousMemoryLimit(0);
    vk::FailPoolAllocations(0x564F524E, 0);
    EXPECT_EQ(h.status, STATUS_NO_MEMORY) << row.what;
    EXPECT_EQ(EventIds(), (std::vector<ULONG>{VORN_EVENT_NO_MEMORY})) << row.what;
    EXPECT_EQ(vk::UserMappingCount(), 0u) << row.what;
    EXPECT_EQ(vk::ContiguousRegionCount(), regions) << row.what;
    EXPECT_FALSE(State()->IsOpened()) << row.what;
  }
  // With the faults gone the same cards open normally, which shows that the failed attempts did
  // not leave the device marked as busy.
  AsioHandle h = Open();
  EXPECT_EQ(h.status, STATUS_SUCCESS);
  h.file->Close();
}

// ---- Rate, clock source, controls -----------------------------------------------------------------

TEST_F(AsioTest, SampleRateGoesToEveryGatheredCard) {
  StartCard(Card(kDigrae));
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  LONG rate = 96000;
  ULONG_PTR information = 0;
  ASSERT_EQ(h.Io(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, &rate, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(rate, 96000);
  EXPECT_EQ(information, 4u);
  // Both clocks are read directly, since the rate request returns a single number and could not
  // show that the second card followed.
  EXPECT_EQ(Adapter(0)->GetHalAdapter()->GetSampleClock()->GetRate(), 96000);
  EXPECT_EQ(Adapter(1)->GetHalAdapter()->GetSampleClock()->GetRate(), 96000);
  ULONG got = 0;
  ASSERT_EQ(h.Io(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &got, 4), STATUS_SUCCESS);
  EXPECT_EQ(got, 96000u);
  h.file->Close();
}

TEST_F(AsioTest, ClockSourceAppliesOnlyWithATwelveByteInput) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  CHalSampleClock* clock = Adapter(0)->GetHalAdapter()->GetSampleClock();
  LONG rate0 = 0, source0 = 0;
  clock->GetRateAndSource(&rate0, &source0);
  const LONG preferred0 = clock->GetPreferredSource();

  // The request names a source other than the current one, so applying it by mistake would change
  // the preferred source. With 8 bytes of input the device only reports, overwriting the first two
  // fields with the rate and source in force.
  AsioClockRequest r = {0, source0 + 1, 77};
  ULONG_PTR information = 0;
  ASSERT_EQ(h.Io(IOCTL_ASIO_SET_CLOCK_SOURCE, &r, 8, &r, 12, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 12u);
  EXPECT_EQ(r.SampleRate, rate0);
  EXPECT_EQ(r.ClockSource, source0);
  EXPECT_EQ(clock->GetPreferredSource(), preferred0);

  // The full record: the source is asked for; the answer is the source in force and the rate,
  // the reserved field as the caller wrote it.
  r = {0, source0, 77};
  ASSERT_EQ(h.Io(IOCTL_ASIO_SET_CLOCK_SOURCE, &r, 12, &r, 12), STATUS_SUCCESS);
  EXPECT_EQ(r.SampleRate, clock->GetRate());
  EXPECT_EQ(r.ClockSource, clock->GetCurrentSource());
  EXPECT_EQ(r.Reserved, 77);
  EXPECT_EQ(clock->GetPreferredSource(), source0);
  h.file->Close();
}

TEST_F(AsioTest, ControlsNameAGatheredCard) {
  StartCard(Card(kDigrae));
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // Card 1 is the second gathered card, which here is also adapter 1, so the value can be checked
  // behind the device's back through that adapter's HAL mixer.
  AsioControlRequest r = {1, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 0, 0, 256};
  ASSERT_EQ(h.Io(IOCTL_ASIO_SET_CONTROL, &r, sizeof r, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(AdapterControl(1, CONTROL_DRV_ASIO_BUFFERSIZE), 256u);
  // Cleared so that the 256 seen below must come from the driver and not from the earlier request.
  r.Value = 0;
  ULONG_PTR information = 0;
  ASSERT_EQ(h.Io(IOCTL_ASIO_GET_CONTROL, &r, sizeof r, &r, sizeof r, &information), STATUS_SUCCESS);
  EXPECT_EQ(r.Value, 256u);
  EXPECT_EQ(information, 16u);

  // 2 is the first place past the two gathered cards, and 0xFFFF is the largest value the field
  // can hold.
  for (uint16_t card : {uint16_t(2), uint16_t(0xFFFF)}) {
    AsioControlRequest bad = r;
    bad.Card = card;
    EXPECT_EQ(h.Control(IOCTL_ASIO_GET_CONTROL, &bad), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(h.Io(IOCTL_ASIO_SET_CONTROL, &bad, sizeof bad, nullptr, 0), STATUS_INVALID_PARAMETER);
  }

  // A refused set still tells the listeners of the control.
  CVornAdapter* a = Adapter(0);
  const ULONGLONG before = a->GetMixer()->GetCore()->GetChanges().GetCounter();
  AsioControlRequest refused = {0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE, 0, 0, 0xFFFF};
  EXPECT_EQ(h.Io(IOCTL_ASIO_SET_CONTROL, &refused, sizeof refused, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_GT(a->GetMixer()->GetCore()->GetChanges().GetCounter(), before);
  h.file->Close();
}

// ---- Cards going away under an open handle ---------------------------------------------------------

TEST_F(AsioTest, TheLastCardGoingAwayReleasesTheSessionAndTheHandleStillCloses) {
  Plugged& p = StartCard(Card(kDigra));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  EXPECT_EQ(vk::UserMappingCount(), 2u);
  // Streaming when it goes.
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(false, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  Remove(p);
  EXPECT_EQ(State(), nullptr);
  EXPECT_EQ(vk::UserMappingCount(), 0u);
  EXPECT_EQ(vk::ContiguousRegionCount(), 0u);
  AsioCapabilities caps;
  // Sent through Io because the Capabilities helper expects success. The file object outlives the
  // state, so a request on it has to be refused without touching the released session.
  EXPECT_EQ(h.Io(IOCTL_ASIO_GET_CAPABILITIES, &caps, sizeof caps, &caps, sizeof caps), STATUS_INVALID_PARAMETER);
  h.file->Close();
  EXPECT_TRUE(h.file->Closed());
}

TEST_F(AsioTest, AGatheredCardGoingAwayIsReleasedAndNoLongerServed) {
  StartCard(Card(kDigra));
  Plugged& second = StartCard(Card(kDigra));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // Two cards' memory and the shared block; removing one card must release just its own mapping.
  EXPECT_EQ(vk::UserMappingCount(), 3u);
  Remove(second);
  ASSERT_NE(State(), nullptr);
  EXPECT_TRUE(State()->GetEntry(1).Gone);
  EXPECT_EQ(vk::UserMappingCount(), 2u);
  AsioControlRequest r = {1, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 0, 0, 0};
  // The entry keeps its place and is marked gone, so card 0 is not renumbered. The status also
  // differs from the STATUS_INVALID_PARAMETER given for a card that was never gathered.
  EXPECT_EQ(h.Control(IOCTL_ASIO_GET_CONTROL, &r), STATUS_NO_SUCH_DEVICE);
  r.Card = 0;
  EXPECT_EQ(h.Control(IOCTL_ASIO_GET_CONTROL, &r), STATUS_SUCCESS);
  const AsioCapabilities caps = h.Capabilities();
  EXPECT_EQ(caps.AdapterInputs[1], 0u);
  // The total is worked out without the missing card, although its entry is still in the list with
  // no inputs.
  EXPECT_EQ(caps.InputChannels, caps.AdapterInputs[0]);
  h.file->Close();
  EXPECT_EQ(vk::UserMappingCount(), 0u);
}

}  // namespace
