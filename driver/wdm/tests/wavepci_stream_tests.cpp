// The WavePci wave filters of a machine older than Vista: the miniport's own property handlers and
// intersection, streams on buffer-list cards fed through write and read requests (start pending,
// the first mapping trimmed to a frame, revokes, the state table, position and framing, power),
// and a ramp end to end through the card's loopback.
#include <platform/portcls.h>

#include <deque>

#include <vorn_ids.h>

#include "HalWaveDevice.h"
#include "VornWavePci.h"
#include "driver_fixture.h"
#include "sim/SimStreamPump.h"
#include "wave_fixture.h"

using namespace wdmtest;

namespace {

constexpr USHORT kPentraA = 0x20;

class WavePciTest : public WaveTest {
 protected:
  void SetUp() override {
    WaveTest::SetUp();
    vk::SetWindowsVersion(NTDDI_WINXP);
  }
  void TearDown() override {
    WaveTest::TearDown();
    vk::SetWindowsVersion(NTDDI_WIN10);
  }
  CMiniportWavePci* Miniport(Plugged& p, const char16_t* name = u"Wave1") {
    return MiniportOf<CMiniportWavePci, IMiniportWavePci>(p, name);
  }
  // One write of `bytes` bytes of 32-bit words counting from `first`.
  static std::shared_ptr<vk::Request> Write(Pin& pin, ULONG first, ULONG bytes) {
    std::vector<uint8_t> in(sizeof(KSSTREAM_HEADER) + bytes);
    KSSTREAM_HEADER h = {};
    h.Size = sizeof h;
    h.FrameExtent = h.DataUsed = bytes;
    std::memcpy(in.data(), &h, sizeof h);
    for (ULONG i = 0; i < bytes / 4; ++i) {
      const ULONG w = first + i;
      std::memcpy(in.data() + sizeof h + 4 * i, &w, 4);
    }
    return pin.file->Submit(IOCTL_KS_WRITE_STREAM, in.data(), static_cast<ULONG>(in.size()), 0);
  }
  static std::shared_ptr<vk::Request> Read(Pin& pin, ULONG bytes) {
    return pin.file->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, sizeof(KSSTREAM_HEADER) + bytes);
  }
  static NTSTATUS Handler(NTSTATUS (*handler)(PPCPROPERTY_REQUEST), CMiniportWavePci* m, ULONG verb, void* value,
                          ULONG size) {
    PCPROPERTY_REQUEST r = {};
    r.MajorTarget = static_cast<IMiniportWavePci*>(m);
    r.Verb = verb;
    r.Value = value;
    r.ValueSize = size;
    return handler(&r);
  }
};

}  // namespace

TEST_F(WavePciTest, FilterPropertiesOfTheOlderSystems) {
  Plugged& p = StartCard(Card(kPentraA));
  CMiniportWavePci* m = Miniport(p);
  CVornAdapter* a = Adapter(0);
  ASSERT_NE(m->GetDmaChannel(), nullptr);

  // Wave1 intersects as many channels as the card's device-1 setting, past its range's 8.
  ASSERT_EQ(a->SetDev1Channels(16), STATUS_SUCCESS);
  KSDATARANGE_AUDIO client = ClientRange(16, 32, 44100, 44100);
  PCFILTER_DESCRIPTOR* d = nullptr;
  m->GetDescription(&d);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
  ULONG got = 0;
  ASSERT_EQ(m->DataRangeIntersection(0, &client.DataRange, d->Pins[0].KsPinDescriptor.DataRanges[0], sizeof out, &out,
                                     &got),
            STATUS_SUCCESS);
  EXPECT_EQ(out.WaveFormatExt.Format.nChannels, 16);

  // The proposed format: SET only, 82 bytes, any channel count of 1 or pairs up to 16.
  struct Row {
    const char* what;
    WORD channels;
    DWORD rate;
    ULONG verb;
    NTSTATUS status;
  };
  const Row rows[] = {
      {"16 channels", 16, 48000, KSPROPERTY_TYPE_SET, STATUS_SUCCESS},
      {"mono", 1, 48000, KSPROPERTY_TYPE_SET, STATUS_SUCCESS},
      {"3 channels", 3, 48000, KSPROPERTY_TYPE_SET, STATUS_INVALID_DEVICE_REQUEST},
      {"rate beyond the clock", 2, 400000, KSPROPERTY_TYPE_SET, STATUS_INVALID_DEVICE_REQUEST},
      {"a GET", 2, 48000, KSPROPERTY_TYPE_GET, STATUS_INVALID_PARAMETER},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Format f(r.channels, 16, r.rate);
    EXPECT_EQ(Handler(CMiniportWavePci::PropertyHandlerProposedFormat, m, r.verb, f.Get(), 82), r.status);
  }
  Format f(2, 16, 48000);
  EXPECT_EQ(Handler(CMiniportWavePci::PropertyHandlerProposedFormat, m, KSPROPERTY_TYPE_SET, f.Get(), 81),
            STATUS_BUFFER_TOO_SMALL);

  // The channel configuration: 0x0F is not known here and sets the card to two channels.
  struct Mask {
    ULONG mask;
    NTSTATUS status;
    ULONG channels;
  };
  for (const Mask& c : {Mask{0x63F, STATUS_SUCCESS, 8}, Mask{0x107, STATUS_SUCCESS, 4},
                        Mask{0x0F, STATUS_INVALID_PARAMETER, 2}, Mask{0, STATUS_INVALID_PARAMETER, 2}}) {
    SCOPED_TRACE(c.mask);
    ULONG mask = c.mask, channels = 0;
    EXPECT_EQ(Handler(CMiniportWavePci::PropertyHandlerChannelConfig, m, KSPROPERTY_TYPE_SET, &mask, 4), c.status);
    a->GetDev1Channels(&channels);
    EXPECT_EQ(channels, c.channels);
  }
  ULONG mask = 3;
  EXPECT_EQ(Handler(CMiniportWavePci::PropertyHandlerChannelConfig, m, KSPROPERTY_TYPE_GET, &mask, 4),
            STATUS_INVALID_PARAMETER);

  // The component id names the card's adapter number.
  KSCOMPONENTID id = {};
  ASSERT_EQ(Handler(CMiniportWavePci::PropertyHandlerComponentId, m, KSPROPERTY_TYPE_GET, &id, sizeof id),
            STATUS_SUCCESS);
  EXPECT_EQ(id.Version, 2u);
  EXPECT_EQ(id.Revision, 24u);
  Remove(p);
}

TEST_F(WavePciTest, TheDmaEngineModelsHaveNoWavePciStreams) {
  Plugged& p = StartCard(Card(kDigrae, Fw(14)));
  auto filter = OpenFilter(p);
  EXPECT_EQ(CreatePin(*filter, 0, Format(2, 32, 48000)).status, STATUS_DEVICE_CONFIGURATION_ERROR);
  // A refused stream leaves the caller's service-group pointer empty and releases nothing through
  // it (it held no group of the miniport's: releasing this one would crash).
  PMINIPORTWAVEPCISTREAM stream = nullptr;
  PDMACHANNEL dma = nullptr;
  auto group = reinterpret_cast<PSERVICEGROUP>(static_cast<ULONG_PTR>(0x5A5A5A50));
  Format format(2, 32, 48000);
  EXPECT_EQ(Miniport(p)->NewStream(&stream, nullptr, NonPagedPoolNx, nullptr, 0, FALSE, format.Get(), &dma, &group),
            STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(group, nullptr);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(dma, nullptr);
  filter->Close();
  Remove(p);
}

TEST_F(WavePciTest, AStartWaitsForItsFirstMappingWhichStartsOnAFrame) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  ASSERT_EQ(play.status, STATUS_SUCCESS);
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  ASSERT_NE(s, nullptr);

  // Nothing to play: RUN leaves the stream waiting; the first mapping starts it.
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_TRUE(s->IsStartPending());
  auto first = Write(play, 0, 1024);
  EXPECT_TRUE(s->IsRunning());
  EXPECT_FALSE(s->IsStartPending());
  EXPECT_EQ(s->GetQueue().Count, 1u);

  // Paused with two bytes more than a frame queued ahead of the next mapping; the first write is
  // cancelled (its mapping revoked), so the next starts two bytes into a frame: the start skips
  // them.
  ASSERT_EQ(play.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  auto odd = Write(play, 0, 6);   // bytes queued 1024 .. 1030
  auto next = Write(play, 0, 4096);
  ASSERT_EQ(s->GetQueue().Count, 3u);
  const VornWavePciMapping queued = s->GetQueue().Entries[(s->GetQueue().Head + 2) % 16];
  EXPECT_EQ(queued.FrameOffset, 2u);
  EXPECT_TRUE(first->Cancel());
  EXPECT_EQ(first->Wait(), STATUS_CANCELLED);
  EXPECT_TRUE(odd->Cancel());
  EXPECT_EQ(odd->Wait(), STATUS_CANCELLED);
  ASSERT_EQ(s->GetQueue().Count, 1u);
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(s->IsRunning());
  const VornWavePciMapping& started = s->GetQueue().Entries[0];
  EXPECT_EQ(s->GetQueue().Head, 0u);
  EXPECT_EQ(started.PhysicalAddress, queued.PhysicalAddress + 2);
  EXPECT_EQ(started.ByteCount, 4094u);

  // The position counts bytes given back; STOP clears it and cancels what is pending.
  ASSERT_EQ(play.SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(next->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(play.Position().PlayOffset, 0u);
  EXPECT_EQ(s->GetQueue().Count, 0u);
  play.file->Close();
  filter->Close();
  Remove(p);
}

// One request of twenty pages: the ring holds fifteen of its mappings at a time and takes the rest
// as the card gives the first ones back; the card plays every word once, in order.
TEST_F(WavePciTest, TheRingHoldsFifteenMappingsAndTakesMoreAsTheyGoBack) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  vorn::sim::SimStreamPump pump({p.card.get()});
  constexpr ULONG kWords = 20 * 1024;  // 20 pages, 427 ms of 16-bit stereo
  auto big = Write(play, 0, kWords * 4);
  EXPECT_EQ(s->GetQueue().Count, 15u);
  EXPECT_EQ(s->GetBytesQueued(), 15u * 4096);
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  pump.Start();
  for (int ms = 0; ms < 600 && !big->Done(); ++ms) vorn::clock::Advance(kMs);
  pump.Stop();
  ASSERT_TRUE(big->Done());
  EXPECT_EQ(big->Status(), STATUS_SUCCESS);
  EXPECT_EQ(s->GetQueue().Count, 0u);
  EXPECT_EQ(play.Position().PlayOffset, ULONGLONG(kWords) * 4);
  std::vector<ULONG> heard = p.card->PlayedWords(Adapter(0)->GetHalAdapter()->GetPlayDevice(0)->GetSlot());
  ASSERT_GE(heard.size(), kWords);
  ULONG wrong = 0;
  for (ULONG i = 0; i < kWords; ++i) wrong += heard[i] != i;
  EXPECT_EQ(wrong, 0u);
  play.file->Close();
  filter->Close();
  Remove(p);
}

TEST_F(WavePciTest, ACardRemovedUnderAnOpenPinStopsItsStreamAndCancelsItsRequests) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  auto pending = Write(play, 0, 4096);
  ASSERT_TRUE(s->IsRunning());
  vk::SurpriseRemoveDevice(p.pdo);
  EXPECT_EQ(pending->Wait(), STATUS_CANCELLED);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_EQ(play.State(), static_cast<ULONG>(KSSTATE_STOP));
  EXPECT_EQ(play.SetState(KSSTATE_RUN), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Write(play, 0, 64)->Wait(), STATUS_NO_SUCH_DEVICE);
  play.file->Close();
  filter->Close();
  Remove(p);
}

// The stream's states one call at a time, as the table of the stream has them.
TEST_F(WavePciTest, SetStateTable) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  vorn::sim::SimStreamPump pump({p.card.get()});
  auto first = Write(play, 0, 1024);
  auto second = Write(play, 256, 1024);
  struct Row {
    const char* what;
    KSSTATE state;
    int ms;  // the card plays on this long after the call
    bool running;
    ULONGLONG position;
  };
  const Row rows[] = {
      {"ACQUIRE does nothing", KSSTATE_ACQUIRE, 0, false, 0},
      {"PAUSE, not running: nothing to stop", KSSTATE_PAUSE, 0, false, 0},
      {"RUN starts; what was played is given back", KSSTATE_RUN, 30, true, 2048},
      {"RUN while running does nothing", KSSTATE_RUN, 0, true, 2048},
      {"PAUSE while running stops and keeps the position", KSSTATE_PAUSE, 0, false, 2048},
      {"STOP clears the position", KSSTATE_STOP, 0, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(s->SetState(r.state), STATUS_SUCCESS);
    if (r.ms) {
      pump.Start();
      for (int i = 0; i < r.ms; ++i) vorn::clock::Advance(kMs);
      pump.Stop();
    }
    EXPECT_EQ(s->IsRunning(), r.running);
    ULONGLONG position = 99;
    s->GetPosition(&position);
    EXPECT_EQ(position, r.position);
  }
  EXPECT_EQ(first->Status(), STATUS_SUCCESS);
  EXPECT_EQ(second->Status(), STATUS_SUCCESS);
  play.file->Close();
  filter->Close();
  Remove(p);
}

TEST_F(WavePciTest, RevokingWhatRunsEmptyLeavesAStartPending) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  auto only = Write(play, 0, 1024);
  ASSERT_TRUE(s->IsRunning());
  // The one queued mapping goes: nothing left to run, the next mapping starts the stream again.
  EXPECT_TRUE(only->Cancel());
  EXPECT_EQ(only->Wait(), STATUS_CANCELLED);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_TRUE(s->IsStartPending());
  auto again = Write(play, 0, 1024);
  EXPECT_TRUE(s->IsRunning());

  // A tag range not queued is refused; the running stream runs on.
  ULONG revoked = 99;
  EXPECT_EQ(s->RevokeMappings(reinterpret_cast<PVOID>(ULONG_PTR(500)), reinterpret_cast<PVOID>(ULONG_PTR(501)),
                              &revoked),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(revoked, 0u);
  EXPECT_TRUE(s->IsRunning());

  // Position in time and framing at 48 kHz, 16-bit stereo.
  LONGLONG position = 192000;
  EXPECT_EQ(s->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 10000000);
  KSALLOCATOR_FRAMING framing = {};
  ASSERT_EQ(s->GetAllocatorFraming(&framing), STATUS_SUCCESS);
  EXPECT_EQ(framing.OptionsFlags, 0x80000006u);
  EXPECT_EQ(framing.PoolType, static_cast<ULONG>(NonPagedPoolNx));
  EXPECT_EQ(framing.Frames, 2u);
  EXPECT_EQ(framing.FrameSize, s->GetBufferSizeSetting() * 4);
  EXPECT_EQ(framing.FileAlignment, 3u);
  play.file->Close();
  EXPECT_EQ(again->Wait(), STATUS_CANCELLED);
  filter->Close();
  Remove(p);
}

TEST_F(WavePciTest, APowerCycleRestartsOnlyARunningStream) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 32, 48000));
  Pin record = CreatePin(*filter, 1, Format(2, 32, 48000));
  ASSERT_EQ(play.status, STATUS_SUCCESS);
  ASSERT_EQ(record.status, STATUS_SUCCESS);
  CMiniportWavePci* m = Miniport(p);
  CMiniportWavePciStream* out = m->GetStream(0);
  CMiniportWavePciStream* in = m->GetStream(1);
  auto w = Write(play, 0, 4096);
  auto r = Read(record, 4096);
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(record.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_TRUE(out->IsRunning());
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_FALSE(out->IsRunning());
  EXPECT_EQ(out->GetQueue().Count, 1u);
  EXPECT_EQ(out->GetQueue().Head, 0u);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(out->IsRunning());
  EXPECT_FALSE(in->IsRunning());  // paused before the sleep: stays paused
  {
    CVornHalLock lock(Adapter(0));
    CHalWaveDevice* device = Adapter(0)->GetHalAdapter()->GetPlayDevice(0);
    EXPECT_TRUE(device->IsClaimed());
    EXPECT_TRUE(device->IsRunning());
  }
  EXPECT_EQ(record.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(in->IsRunning());
  play.file->Close();
  record.file->Close();
  EXPECT_EQ(w->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(r->Wait(), STATUS_CANCELLED);
  filter->Close();
  Remove(p);
}

// Going down renumbers the ring so that the mapping the card was on is entry 0; coming up starts
// the card there.
TEST_F(WavePciTest, PowerDownRenumbersTheRingFromTheEntryInWork) {
  Plugged& p = StartCard(Card(kPentraA));
  auto filter = OpenFilter(p);
  Pin play = CreatePin(*filter, 0, Format(2, 16, 48000));
  CMiniportWavePciStream* s = Miniport(p)->GetStream(0);
  vorn::sim::SimStreamPump pump({p.card.get()});
  std::shared_ptr<vk::Request> writes[3];
  for (ULONG i = 0; i < 3; ++i) writes[i] = Write(play, i * 1024, 4096);  // tags 0, 1, 2
  ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  pump.Start();
  for (int ms = 0; ms < 25; ++ms) vorn::clock::Advance(kMs);  // 1200 words: into the second
  pump.Stop();
  EXPECT_EQ(writes[0]->Status(), STATUS_SUCCESS);
  ASSERT_EQ(s->GetQueue().Count, 2u);
  EXPECT_EQ(s->GetQueue().Head, 1u);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_EQ(s->GetQueue().Head, 0u);
  EXPECT_EQ(s->GetQueue().Count, 2u);
  EXPECT_EQ(s->GetQueue().Entries[0].Tag, 1u);
  EXPECT_EQ(s->GetQueue().Entries[1].Tag, 2u);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(s->IsRunning());
  pump.Start();
  for (int ms = 0; ms < 60 && !writes[2]->Done(); ++ms) vorn::clock::Advance(kMs);
  pump.Stop();
  EXPECT_EQ(writes[1]->Status(), STATUS_SUCCESS);
  EXPECT_EQ(writes[2]->Status(), STATUS_SUCCESS);
  play.file->Close();
  filter->Close();
  Remove(p);
}

// A ramp written to Wave1 in requests reaches the card word for word; on a card with loopback it
// comes back in Wave1's read requests, and both positions advance.
TEST_F(WavePciTest, ARampPlaysAndRecordsThroughTheLoopback) {
  for (USHORT model : {kPentraA, kDigrae}) {
    SCOPED_TRACE(model);
    Plugged& p = StartCard(Card(model, model == kDigrae ? Fw(12) : 0xFFFF));
    const bool loopback = model == kDigrae;  // the simulated loopback of the PCIe generation
    CVornAdapter* a = Adapter(0);
    p.card->SetLoopback(loopback);
    vorn::sim::SimStreamPump pump({p.card.get()});
    auto filter = OpenFilter(p);
    Pin play = CreatePin(*filter, 0, Format(2, 32, 48000));
    Pin record = CreatePin(*filter, 1, Format(2, 32, 48000));
    ASSERT_EQ(play.status, STATUS_SUCCESS);
    ASSERT_EQ(record.status, STATUS_SUCCESS);
    constexpr ULONG kBytes = 3840;  // 10 ms
    std::deque<std::shared_ptr<vk::Request>> writes, reads;
    ULONG written = 0;
    for (int i = 0; i < 4; ++i) {
      writes.push_back(Write(play, written, kBytes));
      written += kBytes / 4;
      reads.push_back(Read(record, kBytes));
    }
    ASSERT_EQ(record.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    pump.Start();
    std::vector<ULONG> recorded;
    int writesDone = 0;
    for (int ms = 0; ms < 200; ++ms) {
      vorn::clock::Advance(kMs);
      while (!writes.empty() && writes.front()->Done()) {
        EXPECT_EQ(writes.front()->Status(), STATUS_SUCCESS);
        writes.pop_front();
        ++writesDone;
        writes.push_back(Write(play, written, kBytes));
        written += kBytes / 4;
      }
      while (!reads.empty() && reads.front()->Done()) {
        ASSERT_EQ(reads.front()->Status(), STATUS_SUCCESS);
        const auto& o = reads.front()->Output();
        ASSERT_EQ(o.size(), sizeof(KSSTREAM_HEADER) + kBytes);
        for (size_t i = sizeof(KSSTREAM_HEADER); i < o.size(); i += 4) {
          ULONG w;
          std::memcpy(&w, o.data() + i, 4);
          recorded.push_back(w);
        }
        reads.pop_front();
        reads.push_back(Read(record, kBytes));
      }
    }
    const KSAUDIO_POSITION position = play.Position();
    pump.Stop();
    EXPECT_GT(writesDone, 10);
    EXPECT_GE(position.PlayOffset, ULONGLONG(writesDone) * kBytes);
    EXPECT_EQ(position.WriteOffset, ULONGLONG(written) * 4);
    EXPECT_GT(recorded.size(), 48000u * 2 / 10);
    // What the card played is the ramp, word for word.
    const ULONG slot = a->GetHalAdapter()->IsPcieGeneration() ? 16u : a->GetHalAdapter()->GetPlayDevice(0)->GetSlot();
    std::vector<ULONG> heard = p.card->PlayedWords(slot);
    ASSERT_GT(heard.size(), 48000u * 2 / 10);
    ULONG wrong = 0;
    for (size_t i = 0; i < heard.size(); ++i) wrong += heard[i] != static_cast<ULONG>(i);
    EXPECT_EQ(wrong, 0u);
    if (loopback) {
      // Silence until the play list ran, then the ramp without a gap.
      size_t at = 0;
      while (at < recorded.size() && recorded[at] == 0) ++at;
      ASSERT_LT(at + 1, recorded.size());
      ULONG gaps = 0;
      for (size_t i = at + 1; i < recorded.size(); ++i) gaps += recorded[i] != recorded[i - 1] + 1;
      EXPECT_EQ(gaps, 0u);
      EXPECT_LE(recorded[at], 1u);
    }
    ASSERT_EQ(play.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(record.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    play.file->Close();
    record.file->Close();
    for (auto& w : writes) EXPECT_EQ(w->Wait(), STATUS_CANCELLED);
    for (auto& r : reads) EXPECT_EQ(r->Wait(), STATUS_CANCELLED);
    filter->Close();
    Remove(p);
  }
}
