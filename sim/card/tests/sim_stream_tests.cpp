// The simulated card's interrupt line, read-again status, frame edge, buffer-list descriptor fetch
// and DMA-engine registers, driven through the register accessor as the HAL drives them.
#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/register_windows.h>

#include <vector>

#include "sim/PhysicalMemory.h"
#include "sim/SimCard.h"
#include "sim_test_support.h"

using namespace vorn::sim;
using simtest::Model;
using simtest::Regs;

namespace {

// A page of host memory in the machine's physical map.
struct Page {
  Page() : words(1024, 0) { physical = PhysicalMemory::Machine().Map(words.data(), 4096, 0xFFFFFFFFull, 4096); }
  ~Page() { PhysicalMemory::Machine().Unmap(physical); }
  std::vector<ULONG> words;
  ULONGLONG physical;
};

}  // namespace

TEST(SimInterruptLine, LevelTriggered) {
  SimCard card(Model(0x28));
  volatile ULONG* r = Regs(card);
  int calls = 0;
  bool acknowledge = true;
  card.ConnectInterrupt([&] {
    ++calls;
    if (acknowledge) {
      vorn::regwindow::Read(r, 66);
      vorn::regwindow::Read(r, 67);
    }
  });
  card.RaiseInterrupt(0x10, 0);  // enables off: latched only
  EXPECT_EQ(0, calls);
  EXPECT_FALSE(card.IsInterruptAsserted());
  vorn::regwindow::Write(r, 64, 7);
  card.RaiseInterrupt(0, 0x4);
  EXPECT_EQ(1, calls);  // acknowledged at once
  EXPECT_FALSE(card.IsInterruptAsserted());
  EXPECT_EQ(0u, card.InterruptStorms());

  acknowledge = false;  // a routine that says "not mine" and reads nothing
  calls = 0;
  card.RaiseInterrupt(0, 0x4);
  EXPECT_EQ(8, calls);
  EXPECT_EQ(1u, card.InterruptStorms());
  EXPECT_TRUE(card.IsInterruptAsserted());

  card.SetGone(true);  // a pulled card asserts nothing
  calls = 0;
  card.RaiseInterrupt(1, 1);
  EXPECT_EQ(0, calls);
}

TEST(SimInterruptLine, ReadAgainShowsLateBitsAtTheNextRead) {
  SimCard card(Model(0x20));
  volatile ULONG* r = Regs(card);
  card.RaiseSplitInterrupt(0x1, 0x10, 0);
  EXPECT_EQ(0x41u, vorn::regwindow::Read(r, 66));
  EXPECT_EQ(0x10u, vorn::regwindow::Read(r, 66));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 66));
  card.RaiseInterrupt(0x40, 0);  // the bit alone: the second read is empty
  EXPECT_EQ(0x40u, vorn::regwindow::Read(r, 66));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 66));
}

TEST(SimFrameEdge, Bit22FollowsTheFramePeriod) {
  vorn::clock::Reset();
  SimCard card(Model(0x33));  // no expansion ports: the other bits are stored ones
  volatile ULONG* r = Regs(card);
  card.Poke(75, 0x00110000);
  EXPECT_EQ(0x00510000u, vorn::regwindow::Read(r, 75));
  vorn::clock::Advance(500000);
  EXPECT_EQ(0x00110000u, vorn::regwindow::Read(r, 75));
  vorn::clock::Advance(500000);
  EXPECT_EQ(0x00510000u, vorn::regwindow::Read(r, 75));
  card.SetFramePeriod(0);
  EXPECT_EQ(0x00110000u, vorn::regwindow::Read(r, 75));
  vorn::clock::Reset();
}

TEST(SimBufferList, PrefetchTakesDescriptorZeroThroughThePhysicalMap) {
  SimCard card(Model(0x28, 11 << 8 | 12));  // PCIe digital 12.11: buffer lists
  ASSERT_FALSE(card.HasDmaEngine());
  volatile ULONG* r = Regs(card);
  Page page, buffer;
  for (ULONG i = 0; i < 64; ++i) buffer.words[i] = 1000 + i;
  vorn::regwindow::Write(r, 65, static_cast<ULONG>(page.physical >> 11) | 1);
  EXPECT_EQ(page.physical, card.HostPagePhysical());
  // Slot 16 (play device 0): descriptor 0 of 40 words.
  page.words[16 * 32] = static_cast<ULONG>(buffer.physical);
  page.words[16 * 32 + 1] = 40 | 0x400000;
  card.SetPrefetchWords(8);
  vorn::regwindow::Write(r, 128 + 16, 0x700);
  EXPECT_EQ(32u | 0x400000u, page.words[16 * 32 + 1]);  // the length counts down, bit 22 stays
  EXPECT_EQ((std::vector<ULONG>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}), card.PlayedWords(16));
  // A second write with the bits still on takes nothing more; the run needs the start bit.
  vorn::regwindow::Write(r, 128 + 16, 0x700);
  EXPECT_EQ(0u, card.RunBufferList(16, 100));
  vorn::regwindow::Write(r, 128 + 16, 0x101);
  EXPECT_EQ(32u, card.RunBufferList(16, 100));  // the rest of descriptor 0; descriptor 1 is empty
  EXPECT_EQ(1u, card.CurrentEntry(16));
  EXPECT_EQ(1u << 16, vorn::regwindow::Read(r, 67));  // its interrupt bit
  EXPECT_EQ(1u << 13, vorn::regwindow::Read(r, 160 + 16) & (0xFu << 13));
  // Stopping the list starts it over at descriptor 0.
  vorn::regwindow::Write(r, 128 + 16, 0);
  EXPECT_EQ(0u, card.CurrentEntry(16));
}

TEST(SimBufferList, PciListRunsEmptyOnceAndCountsOverruns) {
  SimCard card(Model(0x21));
  volatile ULONG* r = Regs(card);
  Page page, buffer;
  vorn::regwindow::Write(r, 65, static_cast<ULONG>(page.physical >> 10) | 1);
  page.words[3 * 32] = static_cast<ULONG>(buffer.physical);
  page.words[3 * 32 + 1] = 10;  // no interrupt bit
  vorn::regwindow::Write(r, 128 + 3, 0x101000);
  EXPECT_EQ(10u, card.RunBufferList(3, 50));
  EXPECT_EQ(0u, buffer.words[0]);
  EXPECT_EQ(9u, buffer.words[9]);  // record: the card's running word count
  EXPECT_EQ(1u << 22, vorn::regwindow::Read(r, 128 + 3) & (0xFu << 22));  // descriptor 1 in work
  EXPECT_EQ(1u << 3, vorn::regwindow::Read(r, 67));                      // ran empty
  EXPECT_EQ(0x8000u, vorn::regwindow::Read(r, 144 + 3));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 144 + 3));  // cleared by the read
  EXPECT_EQ(0u, card.RunBufferList(3, 50));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 67));  // reported once until a descriptor comes
  card.SignalOverrun(3);
  EXPECT_EQ(1u << 3, vorn::regwindow::Read(r, 67));
  EXPECT_EQ(0x10000u, vorn::regwindow::Read(r, 144 + 3));
}

TEST(SimDmaEngine, StatusRegistersPerLayout) {
  struct Case {
    USHORT model;
    USHORT firmware;
    bool second;
    ULONG dwords;
    ULONG expected;  // register 80 with ready on and latency 5
  } cases[] = {
      {0x33, 2, true, 3, 3 | (1u << 21) | (5u << 22)},
      {0x33, 1, false, 48, 3 | (1u << 17) | (5u << 18)},
      {0x16, 1, true, 0x12345, 0x12345 | (1u << 21) | (5u << 22)},
      {0x14, 3 << 8 | 4, false, 32, 2 | (1u << 17) | (5u << 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SimCard card(Model(c.model, c.firmware));
    ASSERT_TRUE(card.HasDmaEngine());
    EXPECT_EQ(c.second, card.HasDmaEngine2());
    card.SetEnginePosition(c.dwords);
    card.SetPcieLatency(5);
    EXPECT_EQ(c.expected, vorn::regwindow::Read(Regs(card), 80));
    card.SetDevicePosition(17, c.dwords);
    EXPECT_EQ(c.expected, vorn::regwindow::Read(Regs(card), 256 + 8 * 17 + 1));
  }
  SimCard lists(Model(0x28, 11 << 8 | 12));  // PCIe buffer lists: latency only
  lists.SetPcieLatency(5);
  EXPECT_EQ(5u << 18, vorn::regwindow::Read(Regs(lists), 80));
}

TEST(SimDmaEngine, GlobalEngineRaisesHalfBufferInterrupts) {
  SimCard card(Model(0x33));
  volatile ULONG* r = Regs(card);
  vorn::regwindow::Write(r, 64, 7);
  int calls = 0;
  card.ConnectInterrupt([&] { ++calls; });
  card.AdvanceEngine(100);  // engine not running
  EXPECT_EQ(0u, card.EnginePosition());
  vorn::regwindow::Write(r, 65, 0x80000000 | (1u << 9) | 3);  // 128 words, running
  card.AdvanceEngine(63);
  EXPECT_EQ(0, calls);
  card.AdvanceEngine(1);
  EXPECT_EQ(1u << 17, vorn::regwindow::Read(r, 66));  // the middle
  card.AdvanceEngine(64);
  EXPECT_EQ(0u, card.EnginePosition());
  EXPECT_EQ(1u << 16, vorn::regwindow::Read(r, 66));  // the wrap
  card.AdvanceEngine(200);  // a long step passes both marks
  EXPECT_EQ(72u, card.EnginePosition());
  EXPECT_EQ(3u << 16, vorn::regwindow::Read(r, 66));
  EXPECT_GT(calls, 0);
  card.DisconnectInterrupt();
}

TEST(SimDmaEngine, DeviceEngineRunsInPerDeviceModeOnly) {
  SimCard card(Model(0x33));
  volatile ULONG* r = Regs(card);
  const ULONG block = 256 + 8 * 2;
  vorn::regwindow::Write(r, block, 0xD | (16u << 9));  // enabled, mode 2, 1536 words
  card.AdvanceDevice(2, 768);  // the stream has not started
  EXPECT_EQ(0u, card.DevicePosition(2));
  vorn::regwindow::Write(r, 128 + 2, 0x1);
  card.AdvanceDevice(2, 768);
  EXPECT_EQ(768u, card.DevicePosition(2));
  EXPECT_EQ(1u << 2, vorn::regwindow::Read(r, 67));
  card.AdvanceDevice(2, 768);
  EXPECT_EQ(0u, card.DevicePosition(2));
  vorn::regwindow::Write(r, block, 0x9 | 0x2 | (16u << 9));  // mode 1: the device's own engine is idle
  card.AdvanceDevice(2, 10);
  EXPECT_EQ(0u, card.DevicePosition(2));
}

namespace {

// Host memory at a physical address the card can reach.
struct Ring {
  explicit Ring(size_t words) : data(words, 0) { physical = PhysicalMemory::Machine().Map(data.data(), words * 4, ~0ull, 64); }
  ~Ring() { PhysicalMemory::Machine().Unmap(physical); }
  std::vector<ULONG> data;
  ULONGLONG physical = 0;
};

void GiveRing(volatile ULONG* r, ULONG slot, const Ring& ring, ULONG sizeCode) {
  const ULONG block = 256 + 8 * slot;
  vorn::regwindow::Write(r, block + 2, static_cast<ULONG>(ring.physical));
  vorn::regwindow::Write(r, block + 3, static_cast<ULONG>(ring.physical >> 32));
  vorn::regwindow::Write(r, block, 0xD | (sizeCode << 9));  // enabled, per-device mode
}

}  // namespace

TEST(SimDmaEngine, StreamsWaitForTheGoBitAndMoveTheirRingsInTime) {
  vorn::clock::Reset();
  SimCard card(Model(0x34));
  volatile ULONG* r = Regs(card);
  Ring record(64), play(64);
  for (ULONG i = 0; i < 64; ++i) play.data[i] = 0x1000 + i;
  GiveRing(r, 0, record, 0);   // 64 words
  GiveRing(r, 16, play, 0);
  // 32-bit stereo streams (two words a frame), started with the sync bit.
  vorn::regwindow::Write(r, 128 + 0, 0xC | 0x20 | 0x3);
  vorn::regwindow::Write(r, 128 + 16, 0xC | 0x20 | 0x3);
  card.PumpStreams();
  vorn::clock::Advance(1000000);  // 1 ms: 48 frames at the unknown clock's 48000 Hz
  card.PumpStreams();
  EXPECT_EQ(0u, card.DevicePosition(0));
  EXPECT_TRUE(card.PlayedWords(16).empty());

  vorn::regwindow::Write(r, 68, 1u << 12);  // go
  vorn::clock::Advance(250000);             // 12 frames, 24 words
  card.PumpStreams();
  EXPECT_EQ(24u, card.DevicePosition(0));
  EXPECT_EQ(24u, card.DevicePosition(16));
  EXPECT_EQ(23u, record.data[23]);  // the card's running word count
  EXPECT_EQ(0u, record.data[24]);
  const std::vector<ULONG> played = card.PlayedWords(16);
  ASSERT_EQ(24u, played.size());
  EXPECT_EQ(0x1017u, played.back());

  // Words 24-120 pass the half (32, its bit latched), the end (64) and the half again (96); no
  // driver takes the bits, so the last two marks each count a lost half.
  vorn::clock::Advance(1000000);  // 48 frames, 96 words
  card.PumpStreams();
  EXPECT_EQ(2u << 22, vorn::regwindow::Read(r, 160 + 0) & 0xFFC00000);
  EXPECT_EQ(2u << 22, vorn::regwindow::Read(r, 160 + 16) & 0xFFC00000);

  // A stop (bit 0 cleared) holds the engine.
  vorn::regwindow::Write(r, 128 + 0, 0);
  const ULONG at = card.DevicePosition(0);
  vorn::clock::Advance(1000000);
  card.PumpStreams();
  EXPECT_EQ(at, card.DevicePosition(0));
}

TEST(SimBufferLists, PciLimitBitAfterEachBufferSize) {
  vorn::clock::Reset();
  SimCard card(Model(0x20));
  volatile ULONG* r = Regs(card);
  Ring page(1024), buffer(256);
  vorn::regwindow::Write(r, 65, static_cast<ULONG>(page.physical >> 10) | 1);
  // Device 1: one descriptor of 256 words, no interrupt bit.
  page.data[32 + 0] = static_cast<ULONG>(buffer.physical);
  page.data[32 + 1] = 256;
  vorn::regwindow::Write(r, 68, 4096 - 100);  // common buffer size 100
  vorn::regwindow::Write(r, 128 + 1, 0x100000 | 0x3000);  // list running, sync start
  EXPECT_EQ(0u, card.RunBufferList(1, 50));
  vorn::regwindow::Write(r, 68, (4096 - 100) | (1u << 12));
  EXPECT_EQ(99u, card.RunBufferList(1, 99));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 67));
  EXPECT_EQ(1u, card.RunBufferList(1, 1));
  EXPECT_EQ(1u << (1 + 16), vorn::regwindow::Read(r, 67));
}

// On a buffer-list card the claim in register 68 widens the one list of its direction that runs
// (the claim holds the direction's other devices) to all the claimed channels.
TEST(SimBufferLists, ClaimedListsMoveEveryChannelOfTheFrame) {
  vorn::clock::Reset();
  SimCard card(Model(0x28, 11 << 8 | 12));  // PCIe digital 12.11: buffer lists
  ASSERT_FALSE(card.HasDmaEngine());
  volatile ULONG* r = Regs(card);
  Ring page(1024), record(1024), play(1024);
  vorn::regwindow::Write(r, 65, static_cast<ULONG>(page.physical >> 11) | 1);
  for (const auto& [slot, ring] : {std::pair<ULONG, Ring*>{0, &record}, {16, &play}}) {
    page.data[slot * 32] = static_cast<ULONG>(ring->physical);
    page.data[slot * 32 + 1] = 1024;
  }
  vorn::regwindow::Write(r, 68, (7u << 16) | (7u << 20));  // 8 channels each way
  // 32-bit lists without the stereo bit, running and started.
  vorn::regwindow::Write(r, 128 + 0, 0x101 | (3u << 2));
  vorn::regwindow::Write(r, 128 + 16, 0x101 | (3u << 2));
  card.RunStreams(12);
  EXPECT_EQ(1024u - 96u, page.data[1] & 0x3FFFFF);  // the record descriptor's length counts down
  EXPECT_EQ(96u, card.PlayedWords(16).size());

  vorn::regwindow::Write(r, 68, 0);  // claims released: one channel without the stereo bit
  card.RunStreams(12);
  EXPECT_EQ(108u, card.PlayedWords(16).size());
  vorn::clock::Reset();
}

// Host play (register 64 bits 4-7 = 0xA, misc control bit 2): play device 0 runs in 32-bit stereo
// without a stream start, on a DMA-engine card (its ring) and a buffer-list card (two entries of
// the whole buffer), repeating with misc control bit 5 and once through without it.
TEST(SimHostPlay, PlaysDeviceZeroOnceOrInALoop) {
  struct Case {
    const char* name;
    bool engine;
    bool loop;
    size_t expected;  // words played in 48 frames
  };
  const Case cases[] = {
      {"engine, loop", true, true, 96},
      {"engine, once", true, false, 64},
      {"buffer list, loop", false, true, 96},
      {"buffer list, once", false, false, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimCard card(c.engine ? Model(0x34) : Model(0x28, 0x000B));
    ASSERT_EQ(c.engine, card.HasDmaEngine());
    volatile ULONG* r = Regs(card);
    // The engine's ring is 64 words; the list's buffer 32 words, given twice.
    const size_t period = c.engine ? 64 : 32;
    Ring audio(period);
    for (size_t i = 0; i < period; ++i) audio.data[i] = 0x5000 + ULONG(i);
    Page page;
    if (c.engine) {
      const ULONG block = 256 + 8 * 16;
      vorn::regwindow::Write(r, block + 2, static_cast<ULONG>(audio.physical));
      vorn::regwindow::Write(r, block + 3, static_cast<ULONG>(audio.physical >> 32));
      vorn::regwindow::Write(r, block, 0x5);  // enabled (bit 0 only), per-device mode, 64 words
    } else {
      vorn::regwindow::Write(r, 65, static_cast<ULONG>(page.physical >> 11) | 1);
      for (ULONG e = 0; e < 2; ++e) {
        page.words[32 * 16 + 2 * e] = static_cast<ULONG>(audio.physical);
        page.words[32 * 16 + 2 * e + 1] = ULONG(period);
      }
      vorn::regwindow::Write(r, 128 + 16, 0x100);
    }
    card.RunStreams(48);  // not in host-play mode yet
    EXPECT_TRUE(card.PlayedWords(16).empty());

    vorn::regwindow::Write(r, 64, 0xA0);
    vorn::regwindow::Write(r, 71, c.loop ? 0x24 : 0x04);
    card.RunStreams(20);
    card.RunStreams(28);
    std::vector<ULONG> played = card.PlayedWords(16);
    ASSERT_EQ(c.expected, played.size());
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(audio.data[i % period], played[i]) << "word " << i;
    if (!c.engine) EXPECT_EQ(ULONG(period), page.words[32 * 16 + 1]);  // lengths are not counted down

    // Out of host-play mode nothing moves; back in, it starts from the beginning.
    vorn::regwindow::Write(r, 64, 0);
    card.RunStreams(48);
    EXPECT_EQ(c.expected, card.PlayedWords(16).size());
    vorn::regwindow::Write(r, 64, 0xA0);
    card.RunStreams(1);
    played = card.PlayedWords(16);
    ASSERT_EQ(c.expected + 2, played.size());
    EXPECT_EQ(audio.data[0], played[c.expected]);
    EXPECT_EQ(audio.data[1], played[c.expected + 1]);
  }
}

// A multichannel claim in register 68 widens the first record and first play device to all the
// claimed channels: their rings move a word per channel each frame, the other devices as before.
TEST(SimDmaEngine, ClaimedDevicesMoveEveryChannelOfTheFrame) {
  vorn::clock::Reset();
  SimCard card(Model(0x34));
  volatile ULONG* r = Regs(card);
  Ring record(1024), play(1024), other(1024);
  GiveRing(r, 0, record, 4);
  GiveRing(r, 16, play, 4);
  GiveRing(r, 17, other, 4);
  vorn::regwindow::Write(r, 68, (7u << 16) | (7u << 20));  // 8 channels each way
  // 32-bit streams: the claimed ones carry no stereo bit, the other is stereo.
  for (ULONG slot : {0u, 16u}) vorn::regwindow::Write(r, 128 + slot, 0xC | 0x1);
  vorn::regwindow::Write(r, 128 + 17, 0xC | 0x20 | 0x1);
  card.PumpStreams();
  vorn::clock::Advance(250000);  // 12 frames
  card.PumpStreams();
  EXPECT_EQ(96u, card.DevicePosition(0));
  EXPECT_EQ(96u, card.DevicePosition(16));
  EXPECT_EQ(24u, card.DevicePosition(17));

  vorn::regwindow::Write(r, 68, 0);  // claims released: one channel without the stereo bit
  vorn::clock::Advance(250000);
  card.PumpStreams();
  EXPECT_EQ(108u, card.DevicePosition(0));
  EXPECT_EQ(108u, card.DevicePosition(16));
}
