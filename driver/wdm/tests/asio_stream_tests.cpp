// The ASIO streaming requests: buffers and their addresses, claims, start and stop, output-ready,
// and buffer switches on simulated cards in virtual time (the DMA-engine cards' loopback sends
// what the outputs played back into the inputs).
#include <sys/mman.h>

#include <functional>
#include <thread>

#include "HalAdapter.h"
#include "HalTimecode.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornEvents.h"
#include "asio_fixture.h"
#include "sim/SimTimecode.h"
#include "sim/SimVlinkModule.h"
#include "HalVlink.h"

using namespace asiotest;

namespace {

// Every input and output channel of `cards` gathered cards of 16 channels each way.
std::vector<AsioBufferInfo> AllChannels(int channels) {
  std::vector<AsioBufferInfo> infos;
  // Inputs come first, so entry c is input c and entry channels + c is output c.
  for (int c = 0; c < channels; ++c) infos.push_back(Info(true, c));
  for (int c = 0; c < channels; ++c) infos.push_back(Info(false, c));
  return infos;
}

// Reads the state before clearing it, so the next call reports signals set since this one. The
// read and the clear are two steps, which is why the tests look after the simulated run has
// returned.
bool TakeSignal(PKEVENT event) {
  const bool set = KeReadStateEvent(event) != 0;
  KeClearEvent(event);
  return set;
}

class AsioStreamTest : public AsioTest {
 protected:
  void TearDown() override {
    // Every entry of events_ holds a reference that the test owns. It is given back before the
    // base class takes the driver and its cards down.
    for (PKEVENT e : events_) ObDereferenceObject(e);
    AsioTest::TearDown();
  }
  // The two switch events, cleared (they are made signalled).
  void WatchSwitches() {
    // Call it after a successful START: the switch events do not exist before that, and a failed
    // start closes them again. A failed ASSERT leaves this helper but not the test that called it.
    for (int h = 0; h < 2; ++h) {
      PKEVENT e = SwitchEvent(h);
      ASSERT_NE(e, nullptr);
      KeClearEvent(e);
      events_.push_back(e);
    }
  }
  // Which halves switched since the last look.
  std::vector<int> Switched() {
    // Needs WatchSwitches first, since it indexes events_ by half. The halves come out in
    // ascending order, and two switches of the same half between two looks count as one, so tests
    // that care about order look after every run.
    std::vector<int> halves;
    for (int h = 0; h < 2; ++h) {
      if (TakeSignal(events_[h])) halves.push_back(h);
    }
    return halves;
  }
  // Index 0 is the event of half 0 and index 1 that of half 1. A test that starts more than one
  // session must release and clear the list in between.
  std::vector<PKEVENT> events_;
};

// ---- CREATE_BUFFERS -------------------------------------------------------------------------------

TEST_F(AsioStreamTest, BufferAddressesFollowTheCardKind) {
  struct Row {
    const char* what;
    vorn::sim::CardConfig card;
    ULONG b;
  };
  const Row rows[] = {
      {"buffer lists", Card(kDigra), 256},
      {"DMA engine, first layout", Card(kDigrae, Fw(13)), 64},
      {"DMA engine, second layout", Card(kDigrae), 128},
  };
  for (const Row& row : rows) {
    StartCard(row.card);
    AsioHandle h = Open();
    ASSERT_EQ(h.status, STATUS_SUCCESS) << row.what;
    CVornAsio* s = State();
    // Slots are numbered with the record devices first, so play device n has slot records + n.
    const LONG records = static_cast<LONG>(Adapter(0)->GetHalAdapter()->GetNumRecordDevices());
    std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(true, 3), Info(false, 1), Info(false, 2)};
    AsioBufferRequest r;
    ASSERT_EQ(h.CreateBuffers(infos, row.b, 48000, 1, &r), STATUS_SUCCESS) << row.what;
    // A device carries a pair of channels, so the device is the channel number divided by two.
    // Input 0 is slot 0 and input 3 is the odd channel of slot 1; output 1 is the odd channel of
    // play device 0, and output 2 the even channel of play device 1.
    const LONG slots[] = {0, 1, records, records + 1};
    for (size_t k = 0; k < infos.size(); ++k) {
      const AsioDeviceSlot& slot = s->GetSlot(slots[k]);
      const bool odd = infos[k].Channel & 1;
      EXPECT_EQ(infos[k].Buffer0, reinterpret_cast<uint64_t>(odd ? slot.UserOdd[0] : slot.UserEven[0])) << row.what << k;
      EXPECT_EQ(infos[k].Buffer1, reinterpret_cast<uint64_t>(odd ? slot.UserOdd[1] : slot.UserEven[1])) << row.what << k;
      EXPECT_TRUE(slot.Claimed) << row.what << k;
      EXPECT_EQ(r.Claimed[slots[k]], 1) << row.what << k;
      if (s->GetDmaEngineMode()) {
        // Buffer 1 before buffer 0, the even channel before the odd one, 4 x B bytes each.
        EXPECT_EQ(slot.MemoryBytes, 16 * row.b) << row.what;
        // With B = 64 the even channel has buffer 1 at offset 0 and buffer 0 at 256, and the odd
        // channel has them at 512 and 768. That fills the 1024 bytes checked above: two buffers of
        // two channels with 64 samples of 4 bytes.
        EXPECT_EQ(infos[k].Buffer1 - reinterpret_cast<uint64_t>(slot.UserBase), (odd ? 8 : 0) * row.b) << row.what;
        EXPECT_EQ(infos[k].Buffer0 - infos[k].Buffer1, 4 * row.b) << row.what;
      } else {
        // Buffer-list cards share one region with 16384 bytes per slot, cut into four blocks of
        // 4096 whatever B is. In slot 1 the odd channel therefore has buffer 0 at 16384 + 4096 =
        // 20480 and buffer 1 at 28672. A block holds 1024 samples of 4 bytes.
        const uint64_t region = reinterpret_cast<uint64_t>(s->GetEntry(0).UserBase) + 16384ull * slots[k];
        EXPECT_EQ(infos[k].Buffer0, region + (odd ? 4096 : 0)) << row.what;
        EXPECT_EQ(infos[k].Buffer1, region + 8192 + (odd ? 4096 : 0)) << row.what;
      }
    }
    // The request names inputs as well as outputs, so no further record device is claimed to pace
    // the outputs: four entries on four devices give exactly four claims.
    EXPECT_EQ(std::count(r.Claimed, r.Claimed + 256, 1), 4) << row.what;
    EXPECT_EQ(AdapterControl(0, CONTROL_DRV_ASIO_BUFFERSIZE), row.b) << row.what;
    AsioBufferRequest again = r;
    // A session holds one set of buffers at a time. Even the identical request is refused until
    // Dispose has released the first set.
    EXPECT_EQ(h.CreateBuffers(infos, row.b), STATUS_DEVICE_BUSY) << row.what;
    (void)again;
    ASSERT_EQ(h.Dispose(), STATUS_SUCCESS);
    {
      // Claims are read under the card's HAL lock.
      CVornHalLock lock(Adapter(0));
      for (LONG k : slots) EXPECT_FALSE(s->GetSlot(k).Claimed) << row.what;
    }
    // Dispose takes the slots' own mappings away but leaves those of the session, one on
    // DMA-engine cards and two on buffer-list cards. A different count here means a slot mapping
    // leaked or the session lost one too early.
    EXPECT_EQ(vk::UserMappingCount(), s->GetDmaEngineMode() ? 1u : 2u) << row.what;
    h.file->Close();
    // The next row expects its card to be Adapter(0), so this one has to be gone first.
    RemoveAll();
    cards.clear();
  }
}

TEST_F(AsioStreamTest, TheThirtyTwoBitLayoutWritesLowAddressesBack) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // A 32-bit caller's array lies below 4 GB.
  void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(low, MAP_FAILED);
  auto* infos = static_cast<AsioBufferInfo32*>(low);
  // The first field selects input (1) or output (0), the second is the channel. Input 2 is the
  // even channel of record device 1, and output 5 the odd channel of play device 2. The address
  // fields start with recognisable values so that an entry the driver skipped would show.
  infos[0] = {1, 2, 0xAAAAAAAA, 0xBBBBBBBB};
  infos[1] = {0, 5, 0xCCCCCCCC, 0xDDDDDDDD};
  AsioBufferRequest32 r = {};
  r.Count = 2;
  r.BufferSize = 64;
  r.SampleRate = 48000;
  r.OutputMode = 1;
  // The cast loses nothing, because MAP_32BIT placed the array at an address that fits in 32 bits.
  r.Infos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low));
  ULONG_PTR information = 0;
  ASSERT_EQ(h.Io(IOCTL_ASIO_CREATE_BUFFERS, &r, sizeof r, &r, sizeof r, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 284u);
  const LONG records = static_cast<LONG>(Adapter(0)->GetHalAdapter()->GetNumRecordDevices());
  const AsioDeviceSlot& in = State()->GetSlot(1);
  const AsioDeviceSlot& out = State()->GetSlot(records + 2);
  // The simulated process is a 64-bit one, so a slot's address may exceed 32 bits. The reply
  // carries the low half, and the expected value is cut the same way.
  EXPECT_EQ(infos[0].Buffer0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in.UserEven[0])));
  EXPECT_EQ(infos[0].Buffer1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in.UserEven[1])));
  EXPECT_EQ(infos[1].Buffer0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out.UserOdd[0])));
  EXPECT_EQ(r.Claimed[1], 1);
  EXPECT_EQ(r.Claimed[records + 2], 1);
  // START with an 8-byte output answers two 32-bit addresses.
  uint32_t halves[2] = {};
  ASSERT_EQ(h.Io(IOCTL_ASIO_START, nullptr, 0, halves, sizeof halves, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 8u);
  // The two addresses point into one shared block, half 1 directly behind half 0, which itself
  // lies at the start of the block.
  EXPECT_EQ(halves[1] - halves[0], sizeof(AsioSwitchInfo));
  EXPECT_EQ(halves[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(State()->GetSharedBlock())));
  h.file->Close();
  munmap(low, 4096);
}

TEST_F(AsioStreamTest, AThirtyTwoBitCountAbove512ReadsOnly512Entries) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // Exactly 512 entries of 16 bytes below 4 GB, with nothing mapped after them.
  void* low = mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(low, MAP_FAILED);
  // 512 entries of 16 bytes fill 8192 bytes, which is two pages. With the third page unmapped,
  // reading entry 512 would hit an address that is not there instead of quietly finding zeros.
  munmap(static_cast<char*>(low) + 8192, 4096);
  auto* infos = static_cast<AsioBufferInfo32*>(low);
  // The channels repeat 0 to 3, so the 512 entries name just two devices: channels 0 and 1 are
  // record device 0, channels 2 and 3 record device 1. Duplicate entries are accepted and do not
  // add claims.
  for (int i = 0; i < 512; ++i) infos[i] = {1, i % 4, 0, 0};
  AsioBufferRequest32 r = {};
  r.Count = 600;
  r.BufferSize = 64;
  r.SampleRate = 48000;
  r.OutputMode = 1;
  r.Infos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low));
  ASSERT_EQ(h.Io(IOCTL_ASIO_CREATE_BUFFERS, &r, sizeof r, &r, sizeof r), STATUS_SUCCESS);
  // The last entry within the limit has its address filled in, so the request was cut at 512 and
  // not earlier.
  EXPECT_NE(infos[511].Buffer0, 0u);
  EXPECT_EQ(std::count(r.Claimed, r.Claimed + 256, 1), 2);  // record devices 0 and 1
  h.file->Close();
  munmap(low, 8192);
}

TEST_F(AsioStreamTest, TwoCreateBuffersAtOnceOneWins) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  for (int round = 0; round < 20; ++round) {
    // The two requests name different devices: record devices 0 and 1 against record device 2 and
    // play device 0. The loser is thus refused because the session already has buffers, not
    // because a device is taken.
    std::vector<AsioBufferInfo> a = {Info(true, 0), Info(true, 2)}, b = {Info(true, 4), Info(false, 0)};
    NTSTATUS sa = STATUS_PENDING, sb = STATUS_PENDING;
    std::thread ta([&] { sa = h.CreateBuffers(a, 64); });
    std::thread tb([&] { sb = h.CreateBuffers(b, 64); });
    ta.join();
    tb.join();
    // The threads may interleave differently in every round. Whichever comes first, one request
    // must succeed, and the other must report a busy device rather than some half-done state.
    ASSERT_EQ((sa == STATUS_SUCCESS) + (sb == STATUS_SUCCESS), 1) << round;
    ASSERT_EQ(sa == STATUS_SUCCESS ? sb : sa, STATUS_DEVICE_BUSY) << round;
    LONG claimed = 0;
    for (LONG s = 0; s < State()->GetSlotCount(); ++s) claimed += State()->GetSlot(s).Claimed ? 1 : 0;
    // Either request claims two devices, and request b has an input, so no pacing device is added.
    // A count above two would be a claim left behind by the loser.
    ASSERT_EQ(claimed, 2) << round;
    ASSERT_EQ(h.Dispose(), STATUS_SUCCESS);
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, RefusedRequestsChangeNothing) {
  StartCard(Card(kDigra));
  // The second card makes the channel range span two gathered cards, so the limit tested below is
  // that of the whole group.
  StartCard(Card(kDigrae, Fw(12)));  // buffer lists too
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  const AsioCapabilities caps = h.Capabilities();
  struct Row {
    const char* what;
    std::vector<AsioBufferInfo> infos;
    ULONG b;
    int64_t count;  // kEntries: the number of entries
    uint64_t address;  // 0: the entries'
    NTSTATUS expected;
  };
  // Channels count from 0, so this number is the first one past the last input of both cards.
  const int inputs = static_cast<int>(caps.InputChannels);
  // A marker outside the counts the rows use, so that a row can still ask for a real negative
  // count such as -5.
  constexpr int64_t kEntries = -1000;
  // The first row puts a valid entry before the bad one, so a claim made before the whole array
  // was checked would be seen. An empty array is not a bad parameter: it ends with nothing
  // claimed, which is reported as a busy device. Of the two bad addresses the first lies in the
  // kernel half of the address space, the second in the user half with nothing mapped there.
  const Row rows[] = {
      {"input beyond the cards", {Info(true, 0), Info(true, inputs)}, 64, kEntries, 0, STATUS_INVALID_PARAMETER},
      {"negative channel", {Info(false, -1)}, 64, kEntries, 0, STATUS_INVALID_PARAMETER},
      {"buffer size 0", {Info(true, 0)}, 0, kEntries, 0, STATUS_INVALID_PARAMETER},
      {"buffer size 1025", {Info(true, 0)}, 1025, kEntries, 0, STATUS_INVALID_PARAMETER},
      {"negative count", {Info(true, 0)}, 64, -5, 0, STATUS_INVALID_PARAMETER},
      {"huge count", {Info(true, 0)}, 64, 0x7FFFFFFF, 0, STATUS_INVALID_PARAMETER},
      {"no entries", {}, 64, kEntries, 0, STATUS_DEVICE_BUSY},
      {"an array outside the caller", {Info(true, 0)}, 64, 4, 0xFFFF800000000000ull, STATUS_ACCESS_VIOLATION},
      {"an array the caller does not have", {Info(true, 0)}, 64, 4, 0x1000, STATUS_ACCESS_VIOLATION},
  };
  // The row is copied because the request needs a writable array.
  for (Row row : rows) {
    AsioBufferRequest r = {};
    r.Count = static_cast<int32_t>(row.count != kEntries ? row.count : static_cast<int64_t>(row.infos.size()));
    r.BufferSize = row.b;
    r.SampleRate = 48000;
    r.OutputMode = 1;
    r.Infos = row.address ? row.address : reinterpret_cast<uint64_t>(row.infos.data());
    memset(r.Claimed, 0xEE, sizeof r.Claimed);
    EXPECT_EQ(h.Io(IOCTL_ASIO_CREATE_BUFFERS, &r, sizeof r, &r, sizeof r), row.expected) << row.what;
    EXPECT_FALSE(State()->BuffersCreated()) << row.what;
    // Checked in the driver's own slots and not in the reply, whose Claimed bytes went in filled
    // with 0xEE.
    for (LONG s = 0; s < State()->GetSlotCount(); ++s) EXPECT_FALSE(State()->GetSlot(s).Claimed) << row.what;
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, ClaimsTakeWhatIsFreeAndPaceOutputsWithARecordDevice) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  CHalAdapter* hal = Adapter(0)->GetHalAdapter();
  const LONG records = static_cast<LONG>(hal->GetNumRecordDevices());

  // Outputs only: the card's first record device is claimed as well.
  std::vector<AsioBufferInfo> outs = {Info(false, 4), Info(false, 5)};
  AsioBufferRequest r;
  ASSERT_EQ(h.CreateBuffers(outs, 64, 48000, 1, &r), STATUS_SUCCESS);
  EXPECT_EQ(r.Claimed[records + 2], 1);
  EXPECT_EQ(r.Claimed[0], 1);
  EXPECT_EQ(std::count(r.Claimed, r.Claimed + 256, 1), 2);
  ASSERT_EQ(h.Dispose(), STATUS_SUCCESS);

  // Devices in use by a wave stream stay unclaimed; naming only those is refused.
  {
    CVornHalLock lock(Adapter(0));
    // Opening the HAL device directly is what makes it busy here; no wave stream has to run for
    // that.
    ASSERT_EQ(hal->GetWaveDmaDevice(0)->Open(), HAL_SUCCESS);
    ASSERT_EQ(hal->GetWaveDmaDevice(1)->Open(), HAL_SUCCESS);
  }
  std::vector<AsioBufferInfo> busy = {Info(true, 0), Info(true, 3)};
  // Inputs 0 and 3 are on record devices 0 and 1, the two just opened, so nothing is left to claim
  // and the request fails as a whole.
  ASSERT_EQ(h.CreateBuffers(busy, 64, 48000, 1, &r), STATUS_DEVICE_BUSY);
  EXPECT_EQ(std::count(r.Claimed, r.Claimed + 256, 1), 0);
  EXPECT_EQ(State()->GetSlot(0).Memory, nullptr);  // no slot memory kept either
  // Input 0 is on the busy device 0 and input 4 on the free device 2. One free device is enough
  // for the request to succeed, and Claimed tells the caller which one it got.
  std::vector<AsioBufferInfo> mixed = {Info(true, 0), Info(true, 4)};
  ASSERT_EQ(h.CreateBuffers(mixed, 64, 48000, 1, &r), STATUS_SUCCESS);
  EXPECT_EQ(r.Claimed[0], 0);
  EXPECT_EQ(r.Claimed[2], 1);
  EXPECT_NE(mixed[0].Buffer0, 0u);  // an unclaimed device's entry still gets its addresses
  ASSERT_EQ(h.Dispose(), STATUS_SUCCESS);

  // A wave stream running at another ASIO buffer size keeps the device busy; at the same size
  // the request proceeds.
  {
    CVornHalLock lock(Adapter(0));
    // The mixer control holds the buffer size the running wave stream depends on. Setting it to
    // 128 and marking device 0 as running gives the driver a stream that a request for 64 would
    // disturb.
    ASSERT_EQ(hal->GetMixer()->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 0, 128), HAL_SUCCESS);
    hal->GetWaveDmaDevice(0)->SetRunning();
  }
  // Input 6 is on record device 3, which nobody has open. The refusal at 64 therefore comes from
  // the buffer size alone, as the success at 128 confirms.
  std::vector<AsioBufferInfo> free = {Info(true, 6)};
  EXPECT_EQ(h.CreateBuffers(free, 64), STATUS_DEVICE_BUSY);
  EXPECT_EQ(h.CreateBuffers(free, 128), STATUS_SUCCESS);
  {
    CVornHalLock lock(Adapter(0));
    // Undoes the direct HAL calls above, running state first and then the claims, before the
    // session ends.
    hal->GetWaveDmaDevice(0)->SetStopped();
    hal->GetWaveDmaDevice(0)->Close();
    hal->GetWaveDmaDevice(1)->Close();
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, AFailedSlotMappingReleasesEveryClaimAndSlot) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // The event log is emptied so that the comparison below sees just the event of this failure.
  reg::Machine().ClearEvents();
  // Both counts are taken after the open, so they already include what the session itself keeps
  // mapped and allocated.
  const size_t views = vk::UserMappingCount();
  const size_t regions = vk::ContiguousRegionCount();
  // The first device's memory is made and claimed, the second one's cannot be had.
  vk::SetContiguousMemoryLimit(1);
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(true, 2)};
  EXPECT_EQ(h.CreateBuffers(infos, 64), STATUS_NO_MEMORY);
  vk::SetContiguousMemoryLimit(0);
  EXPECT_EQ(EventIds(), (std::vector<ULONG>{VORN_EVENT_NO_MEMORY}));
  EXPECT_EQ(vk::UserMappingCount(), views);
  EXPECT_EQ(vk::ContiguousRegionCount(), regions);
  for (LONG s = 0; s < State()->GetSlotCount(); ++s) EXPECT_FALSE(State()->GetSlot(s).Claimed);
  // The same request works once memory is there again, which it could not if device 0 had kept its
  // claim from the failed attempt.
  EXPECT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  h.file->Close();
}

// ---- START, STOP, OUTPUT_READY ----------------------------------------------------------------------

TEST_F(AsioStreamTest, StartAndStopRules) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  EXPECT_EQ(h.Start(), STATUS_UNSUCCESSFUL);  // nothing to run
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(false, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  uint64_t halves[2] = {};
  ASSERT_EQ(h.Start(halves), STATUS_SUCCESS);
  EXPECT_EQ(halves[0], reinterpret_cast<uint64_t>(State()->GetSharedBlock()));
  // Half 1 follows half 0 after 24 bytes; programs compute with this layout, so it is checked as a
  // number.
  EXPECT_EQ(halves[1], halves[0] + 24);
  EXPECT_EQ(h.Start(), STATUS_INVALID_PARAMETER);
  // Streaming suspends the card's watchdog. The refused second START must not count again, or one
  // STOP would not bring the count back to 0.
  EXPECT_EQ(Adapter(0)->GetWatchdogSuspendCount(), 1);
  // A half is 0 or 1, so 2 is the first value out of range.
  ULONG half = 2;
  EXPECT_EQ(h.Io(IOCTL_ASIO_OUTPUT_READY, &half, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
  half = 1;
  EXPECT_EQ(h.Io(IOCTL_ASIO_OUTPUT_READY, &half, 4, nullptr, 0), STATUS_SUCCESS);  // nothing on DMA cards
  ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Adapter(0)->GetWatchdogSuspendCount(), 0);
  EXPECT_EQ(h.Stop(), STATUS_SUCCESS);
  EXPECT_TRUE(State()->GetSlot(0).Claimed);  // claims stay until the buffers go
  // No new CREATE_BUFFERS is needed, because STOP left the buffers and claims in place.
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  h.file->Close();  // stops, disposes, unmaps
  EXPECT_EQ(Adapter(0)->GetWatchdogSuspendCount(), 0);
  CVornHalLock lock(Adapter(0));
  // The slot and the HAL device each record the claim. Closing the file must release the HAL one
  // too, or no wave stream could open the device.
  EXPECT_FALSE(Adapter(0)->GetHalAdapter()->GetWaveDmaDevice(0)->IsClaimed());
}

TEST_F(AsioStreamTest, TheIntervalOfSecondLayoutCards) {
  StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // With both controls 0 the interval grows with the buffer size: at 48000, 32 samples give 2,
  // 2048 give 16 and 8192 give 32. A payload size set with automatic at 0 is used as it is, 4
  // giving 4 and 32 giving 32. With an automatic value the rate counts as well: 64 samples and
  // automatic 64 give 16 at 48000 but 32 at 192000.
  struct Row {
    ULONG b, rate, payload, automatic, interval;
  };
  const Row rows[] = {
      {32, 48000, 0, 0, 2},    {64, 96000, 0, 0, 4},     {128, 48000, 0, 0, 4},   {256, 192000, 0, 0, 16},
      {1024, 44100, 0, 0, 8},  {2048, 48000, 0, 0, 16},  {8192, 48000, 0, 0, 32}, {64, 48000, 0, 64, 16},
      {64, 96000, 0, 16, 8},   {64, 192000, 0, 64, 32},  {64, 48000, 4, 0, 4},    {64, 48000, 32, 0, 32},
      {64, 44100, 0, 4, 2},
  };
  CHalCardMixer* mixer = Adapter(0)->GetHalAdapter()->GetMixer();
  for (const Row& row : rows) {
    {
      // The controls are set before the buffers are made and the session started, because the
      // interval is read from the state after START.
      CVornHalLock lock(Adapter(0));
      mixer->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCIE_PAYLOADSIZE, 0, row.payload);
      mixer->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO, 0, row.automatic);
    }
    std::vector<AsioBufferInfo> infos = {Info(true, 0)};
    ASSERT_EQ(h.CreateBuffers(infos, row.b, row.rate), STATUS_SUCCESS) << row.b;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    EXPECT_EQ(State()->GetInterval(), row.interval) << row.b << " at " << row.rate << ", " << row.payload << "/"
                                                    << row.automatic;
    // The session is still running here. Dispose must stop it too, since the next round's START
    // would otherwise be refused as a second one.
    ASSERT_EQ(h.Dispose(), STATUS_SUCCESS);
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, AStartWithNoDeviceRunningFailsAndLeavesNothingRunning) {
  Plugged& p = StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(false, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  // The card has dropped off the bus: every device fails to start.
  p.card->SetGone(true);
  {
    CVornHalLock lock(Adapter(0));
    // Makes the HAL notice the missing card before START, so that the device starts fail instead
    // of writing to registers that no longer answer.
    Adapter(0)->GetHalAdapter()->IsDmaEngineReady();  // the HAL reads all ones and knows
  }
  EXPECT_EQ(h.Start(), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(CVornAsio::IsStarted(State()));
  EXPECT_EQ(State()->GetRunningMask(), 0u);
  // The failed START has to undo its own steps: the watchdog suspension, the events and, below,
  // the devices' claims.
  EXPECT_EQ(Adapter(0)->GetWatchdogSuspendCount(), 0);
  EXPECT_EQ(SwitchEvent(0), nullptr);  // the events are closed again
  {
    CVornHalLock lock(Adapter(0));
    EXPECT_FALSE(Adapter(0)->GetHalAdapter()->GetWaveDmaDevice(0)->IsClaimed());
  }
  h.file->Close();
  // The card is put back so that the fixture's teardown finds it present.
  p.card->SetGone(false);
}

// ---- Buffer switches ------------------------------------------------------------------------------

TEST_F(AsioStreamTest, TwoSecondLayoutCardsSwitchOncePerHalfOfBoth) {
  Plugged& a = StartCard(Card(kDigrae));
  Plugged& b = StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  const int channels = static_cast<int>(h.Capabilities().InputChannels);
  std::vector<AsioBufferInfo> infos = AllChannels(channels);
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  WatchSwitches();
  // One bit per gathered card: bits 0 and 1 give 3.
  EXPECT_EQ(State()->GetRunningMask(), 3u);
  // Both cards started on one sample: their engines stand at the same place.
  EXPECT_EQ(a.card->EnginePosition(), b.card->EnginePosition());

  // One card through a half: no switch until the other has finished it too.
  a.card->RunStreams(64);
  EXPECT_TRUE(Switched().empty());
  b.card->RunStreams(64);
  // The engine memory holds buffer 1 before buffer 0, so the first 64 samples complete half 1 and
  // the next 64 complete half 0.
  EXPECT_EQ(Switched(), (std::vector<int>{1}));  // the engines' middle: buffer 1 is done
  a.card->RunStreams(64);
  b.card->RunStreams(64);
  EXPECT_EQ(Switched(), (std::vector<int>{0}));
  for (int i = 0; i < 10; ++i) {
    a.card->RunStreams(64);
    b.card->RunStreams(64);
  }
  // Two switches above and ten in the loop make 12. Counting per card would have given 24.
  EXPECT_EQ(State()->GetSwitchCount(), 12u);
  ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
  a.card->RunStreams(64);
  b.card->RunStreams(64);
  // The engines are run on after STOP to show that a late event no longer counts as a switch.
  EXPECT_EQ(State()->GetSwitchCount(), 12u);
  h.file->Close();
  EXPECT_EQ(vk::UserMappingCount(), 0u);
}

TEST_F(AsioStreamTest, FirstLayoutHalvesAndTheStartEvent) {
  struct Row {
    ULONG b;
    std::vector<int> halves;  // switched halves over four engine halves
  };
  // The first event after the start finishes nothing; with B = 32 the halves come the other way.
  const Row rows[] = {{64, {0, 1, 0}}, {32, {1, 0, 1}}};
  for (const Row& row : rows) {
    Plugged& p = StartCard(Card(kDigrae, Fw(13)));
    AsioHandle h = Open();
    ASSERT_EQ(h.status, STATUS_SUCCESS);
    std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(true, 1)};
    ASSERT_EQ(h.CreateBuffers(infos, row.b), STATUS_SUCCESS);
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    WatchSwitches();
    std::vector<int> halves;
    // Four engine halves give three switches, because the first event is the one that finishes
    // nothing. Looking after every run keeps the order of the halves.
    for (int i = 0; i < 4; ++i) {
      p.card->RunStreams(row.b);
      for (int half : Switched()) halves.push_back(half);
    }
    EXPECT_EQ(halves, row.halves) << row.b;
    h.file->Close();
    // The next row starts a new session with new events. Without the clear WatchSwitches would
    // append them at indexes 2 and 3, and Switched would go on looking at this row's events.
    for (PKEVENT e : events_) ObDereferenceObject(e);
    events_.clear();
    RemoveAll();
    cards.clear();
  }
}

TEST_F(AsioStreamTest, LoopbackReturnsWhatTheOutputsPlayed) {
  Plugged& p = StartCard(Card(kDigrae));
  p.card->SetLoopback(true);
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // The same channel numbers are used on both sides, so what output 2 plays has to come back at
  // input 2.
  std::vector<AsioBufferInfo> infos = {Info(true, 2), Info(true, 3), Info(false, 2), Info(false, 3)};
  const ULONG b = 64;
  ASSERT_EQ(h.CreateBuffers(infos, b), STATUS_SUCCESS);
  // A steady value per output channel, in both buffers.
  for (int k = 2; k < 4; ++k) {
    for (uint64_t address : {infos[k].Buffer0, infos[k].Buffer1}) {
      auto* samples = reinterpret_cast<uint32_t*>(address);
      // The channel is part of the value, 0x1002 for output 2 and 0x1003 for output 3, so swapped
      // channels would show. Because the value is constant, the delay through the loopback does
      // not matter.
      for (ULONG i = 0; i < b; ++i) samples[i] = 0x1000 + infos[k].Channel;
    }
  }
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  WatchSwitches();
  // Six halves write each record buffer several times, so the comparison meets looped-back samples
  // and not what was there at the start.
  for (int i = 0; i < 6; ++i) p.card->RunStreams(b);
  EXPECT_EQ(State()->GetSwitchCount(), 6u);
  for (int k = 0; k < 2; ++k) {
    for (uint64_t address : {infos[k].Buffer0, infos[k].Buffer1}) {
      auto* samples = reinterpret_cast<const uint32_t*>(address);
      for (ULONG i = 0; i < b; ++i) ASSERT_EQ(samples[i], 0x1000u + infos[k].Channel) << k << " " << i;
    }
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, BufferListCardsMoveEachChannelInItsOwnBlock) {
  Plugged& p = StartCard(Card(kDigrae, Fw(12)));  // PCIe buffer lists: their records hear their plays
  p.card->SetLoopback(true);
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  std::vector<AsioBufferInfo> infos = {Info(true, 2), Info(true, 3), Info(false, 2), Info(false, 3)};
  const ULONG b = 64;
  ASSERT_EQ(h.CreateBuffers(infos, b), STATUS_SUCCESS);
  for (int k = 2; k < 4; ++k) {
    for (uint64_t address : {infos[k].Buffer0, infos[k].Buffer1}) {
      auto* samples = reinterpret_cast<uint32_t*>(address);
      // A different base from the DMA-engine test, again with the channel in the value, so a
      // sample landing in another channel's block is noticed.
      for (ULONG i = 0; i < b; ++i) samples[i] = 0x2000 + infos[k].Channel;
    }
  }
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  for (int i = 0; i < 8; ++i) p.card->RunStreams(b);
  // A lower bound, not an exact count: on these cards a switch depends on which armed devices have
  // finished, and this test is about the data.
  EXPECT_GE(State()->GetSwitchCount(), 6u);
  for (int k = 0; k < 2; ++k) {
    for (uint64_t address : {infos[k].Buffer0, infos[k].Buffer1}) {
      auto* samples = reinterpret_cast<const uint32_t*>(address);
      for (ULONG i = 0; i < b; ++i) ASSERT_EQ(samples[i], 0x2000u + infos[k].Channel) << k << " " << i;
    }
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, BufferListCardsSwitchWhenEveryArmedDeviceIsDone) {
  Plugged& p = StartCard(Card(kDigra));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  CHalAdapter* hal = Adapter(0)->GetHalAdapter();
  const ULONG records = hal->GetNumRecordDevices();
  // Two record devices and one play device are armed, so a switch can be held back by one device
  // while the other two are done.
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(true, 2), Info(false, 0)};
  const ULONG b = 64;
  ASSERT_EQ(h.CreateBuffers(infos, b, 48000, 1), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  WatchSwitches();
  CHalWaveDevice* record0 = hal->GetWaveDevice(0);
  CHalWaveDevice* record1 = hal->GetWaveDevice(1);
  CHalWaveDevice* play0 = hal->GetWaveDevice(records);
  // In output mode 1 START queues 14 entries for the play device just as for the record devices.
  // The test of the first output mode expects the play list to be empty at this point.
  EXPECT_EQ(record0->GetBufferList()->GetPending(), 14u);
  EXPECT_EQ(play0->GetBufferList()->GetPending(), 14u);
  // A switch once every armed device has finished its half; on these cards the play devices'
  // second event after the start (the priming) switches once more by itself.
  const ULONG words = 2 * b;
  for (CHalWaveDevice* d : {play0, record0}) p.card->RunBufferList(d->GetSlot(), words);
  EXPECT_TRUE(Switched().empty());  // record device 1 still owes its half
  p.card->RunBufferList(record1->GetSlot(), words);
  EXPECT_EQ(Switched(), (std::vector<int>{1}));
  p.card->RunBufferList(play0->GetSlot(), words);
  EXPECT_EQ(Switched(), (std::vector<int>{0}));
  // After the priming switch the rule is back to normal: play device 0 and record device 0 alone
  // do not switch, and record device 1 completes half 1.
  for (CHalWaveDevice* d : {play0, record0}) p.card->RunBufferList(d->GetSlot(), words);
  EXPECT_TRUE(Switched().empty());
  p.card->RunBufferList(record1->GetSlot(), words);
  EXPECT_EQ(Switched(), (std::vector<int>{1}));
  h.file->Close();
}

TEST_F(AsioStreamTest, OutputReadyQueuesPlayHalvesInTheFirstOutputMode) {
  StartCard(Card(kDigra));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  CHalAdapter* hal = Adapter(0)->GetHalAdapter();
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(false, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64, 48000, 0), STATUS_SUCCESS);
  EXPECT_EQ(State()->GetOutputMode(), 0);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  CHalWaveDevice* play0 = hal->GetWaveDevice(hal->GetNumRecordDevices());
  EXPECT_EQ(hal->GetWaveDevice(0)->GetBufferList()->GetPending(), 14u);
  // In output mode 0 the play list stays empty at START. Play halves are queued by the program's
  // OUTPUT_READY, while recording is armed at once.
  EXPECT_EQ(play0->GetBufferList()->GetPending(), 0u);
  ULONG half = 0;
  EXPECT_EQ(h.Io(IOCTL_ASIO_OUTPUT_READY, &half, 4, nullptr, 0), STATUS_SUCCESS);
  const AsioDeviceSlot& slot = State()->GetSlot(static_cast<LONG>(hal->GetNumRecordDevices()));
  // The counter moved from START's empty list to 1, so the request did queue the half.
  EXPECT_EQ(slot.EntryCounter, 1);
  h.file->Close();
}

TEST_F(AsioStreamTest, ALockedTimecodeGivesTheSamplePositionAndIsRetakenAfterTwoSecondsOfDrift) {
  Plugged& p = StartCard(Card(kPentraA, Fw(19)));
  CHalAdapter* hal = Adapter(0)->GetHalAdapter();
  CHalTimecode* reader = hal->GetTimecodeIn();
  ASSERT_NE(reader, nullptr);
  vorn::sim::SimLtcSignal ltc;
  ltc.position = 1u << 24;  // 01:00:00:00
  ltc.rateCode = 3;          // 30 frames a second
  p.card->Timecode()->SetReader(ltc);
  // Virtual time is in nanoseconds, so this is 100 ms of signal for the reader before the session
  // opens.
  vorn::clock::Advance(100 * 1000000);
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  std::vector<AsioBufferInfo> infos = {Info(true, 0)};
  const ULONG b = 64;
  ASSERT_EQ(h.CreateBuffers(infos, b, 48000), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  AsioSharedBlock* shared = State()->GetSharedBlock();
  // The program asks for time information per half. Both are set, because the switches alternate
  // between them.
  shared->Half[0].TimeInfoWanted = shared->Half[1].TimeInfoWanted = 1;
  // What the reader says now, in samples.
  auto now = [&] {
    const HalTimecodePosition t = HalTimecodePosition::FromWord(reader->GetPosition());
    // Works in 3000 ticks per second: at 30 frames a second a frame is 100 ticks, and at 48000 a
    // tick is 16 samples. 01:00:00:00 is thus 10,800,000 ticks or 172,800,000 samples, the 3600 *
    // 48000 used as the lower bound below.
    return (ULONGLONG(t.hours) * 3600 * 3000 + ULONGLONG(t.minutes) * 60 * 3000 + ULONGLONG(t.seconds) * 3000 +
            ULONGLONG(t.frames) * 100) * 48000 / 3000;
  };
  const ULONG slot = hal->GetWaveDevice(0)->GetSlot();
  // The first half to finish after the start is half 1, so the reading starts there and
  // alternates.
  ULONG half = 1;
  auto next = [&] {
    p.card->RunBufferList(slot, 2 * b);
    // Read before the flip: the position belongs to the half that this run has just finished.
    const ULONGLONG position = shared->Half[half].SamplePosition;
    half ^= 1;
    return position;
  };
  const ULONGLONG start = now();
  ASSERT_GE(start, 3600ull * 48000);
  EXPECT_EQ(next(), start);
  EXPECT_EQ(next(), start + b);
  // One second on: within two seconds of the count, which goes on.
  vorn::clock::Advance(1000 * 1000000ll);
  // Makes sure the reader has really moved on by close to a second. Otherwise a reader standing
  // still would pass the next check as well.
  ASSERT_GT(now(), start + 40000);
  EXPECT_EQ(next(), start + 2 * b);
  // Two more: taken again from the timecode.
  vorn::clock::Advance(2000 * 1000000ll);
  const ULONGLONG later = now();
  // The timecode is now about 144,000 samples past the start while the count stands near 200. That
  // exceeds two seconds, 96,000 samples, so the position jumps to the reader and counts on from
  // there.
  EXPECT_EQ(next(), later);
  EXPECT_EQ(next(), later + b);
  // Without the time information wanted, the position fields are cleared.
  shared->Half[half].TimeInfoWanted = 0;
  EXPECT_EQ(next(), 0u);
  h.file->Close();
}

TEST_F(AsioStreamTest, AnAdatModuleGivesItsPositionAtEachSwitch) {
  Plugged& p = StartCard(Card(kDigrae));
  auto module = std::make_unique<vorn::sim::SimVlinkModule>(vorn::sim::SimVlinkModule::kAdat);
  vorn::sim::SimVlinkModule* m = module.get();
  // The module is plugged into port 0 before the session opens; port 1 stays empty for the check
  // below.
  ASSERT_TRUE(p.card->ExpansionPorts().PlugOwned(0, std::move(module)));
  CHalVlink* vlink = Adapter(0)->GetHalAdapter()->GetVlink();
  ASSERT_NE(vlink, nullptr);
  ASSERT_EQ(vlink->GetModuleType(0), 1u);
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  std::vector<AsioBufferInfo> infos = {Info(true, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64, 48000), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  AsioSharedBlock* shared = State()->GetSharedBlock();
  shared->Half[0].TimeInfoWanted = shared->Half[1].TimeInfoWanted = 1;
  m->SetPosition(vorn::sim::SimVlinkModule::kPositionOffset + 4800);
  p.card->RunStreams(64);  // the middle: half 1
  ULONG expected = 0;
  {
    CVornHalLock lock(Adapter(0));
    // The expected value is read through the HAL, so the test need not know how a module's raw
    // position is converted.
    vlink->GetPosition(0, &expected);
  }
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(shared->Half[1].VlinkPosition[0], expected);
  EXPECT_EQ(shared->Half[1].VlinkPosition[1], 0u);  // no module on port 1
  EXPECT_EQ(shared->Half[1].SamplePosition, 0u);    // no timecode reader on this card
  ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
  h.file->Close();
}

// ---- Power ----------------------------------------------------------------------------------------

TEST_F(AsioStreamTest, NoGatheredCardSleepsWhileStreaming) {
  Plugged& first = StartCard(Card(kDigrae));
  Plugged& second = StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  // The session uses the first card alone, yet the second one must refuse to sleep too, because it
  // belongs to the gathered group.
  std::vector<AsioBufferInfo> infos = {Info(true, 0)};
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  for (Plugged* p : {&first, &second}) {
    // D3 and D2 are refused while streaming, whereas D1 is allowed and must not stop the session.
    EXPECT_EQ(vk::SetDevicePowerState(p->pdo, PowerDeviceD3), STATUS_DEVICE_BUSY);
    EXPECT_EQ(vk::SetDevicePowerState(p->pdo, PowerDeviceD2), STATUS_DEVICE_BUSY);
    EXPECT_EQ(vk::SetDevicePowerState(p->pdo, PowerDeviceD1), STATUS_SUCCESS);
  }
  ASSERT_EQ(h.Stop(), STATUS_SUCCESS);
  // Stopped, a card may sleep; it comes back without the claim, and START takes it again.
  ASSERT_EQ(vk::SetDevicePowerState(first.pdo, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(vk::SetDevicePowerState(first.pdo, PowerDeviceD0), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  {
    CVornHalLock lock(Adapter(0));
    // The claim was lost in the sleep, so finding it here shows that START claims again and does
    // not rely on CREATE_BUFFERS.
    EXPECT_TRUE(Adapter(0)->GetHalAdapter()->GetWaveDmaDevice(0)->IsClaimed());
  }
  h.file->Close();
}

TEST_F(AsioStreamTest, AStreamingCardGoingAwayStopsTheSession) {
  StartCard(Card(kDigrae));
  Plugged& second = StartCard(Card(kDigrae));
  AsioHandle h = Open();
  ASSERT_EQ(h.status, STATUS_SUCCESS);
  const int channels = static_cast<int>(h.Capabilities().InputChannels);
  // The highest input number belongs to the card gathered last, so both cards take part in the
  // stream.
  std::vector<AsioBufferInfo> infos = {Info(true, 0), Info(true, channels - 1)};
  ASSERT_EQ(h.CreateBuffers(infos, 64), STATUS_SUCCESS);
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  Remove(second);
  EXPECT_FALSE(CVornAsio::IsStarted(State()));
  // Removal has to end the session as STOP would, including the watchdog suspension on the card
  // that stays.
  EXPECT_EQ(Adapter(0)->GetWatchdogSuspendCount(), 0);
  // The other card streams on after a new start.
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  // Bit 0 alone is the first card. The buffers made before the removal are still good for it, as
  // no new CREATE_BUFFERS was sent.
  EXPECT_EQ(State()->GetRunningMask(), 1u);
  h.file->Close();
}

}  // namespace
