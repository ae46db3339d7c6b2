// DMA-engine wave devices: the engine setters in both layouts and every mode, the position, start
// and stop per family, and a synchronised start of two cards whose streams then move through
// host memory in virtual time.
#include <gtest/gtest.h>
#include <vorn_ids.h>

#include <platform/clock.h>

#include <functional>

#include "HalRecordChannel.h"
#include "sim/SimStreamPump.h"
#include "irq_support.h"
#include "mixer_fixture.h"

using haltest::Card;
using haltest::Fw;
using haltest::HostBuffer;
using haltest::LastWrite;
using haltest::MultiRig;
using haltest::Rig;

namespace {

// Stands for "no write expected" in the case tables. All ones can't clash with a real expectation,
// since each expected field value is a few bits inside a narrow mask.
constexpr ULONG kNone = 0xFFFFFFFF;
constexpr ULONG kBlock0 = 256;  // record device 0's engine block (slot 0)

// Opens the adapter and then clears the write log, so the logs in these tests hold only what the
// test itself causes. The constructor uses EXPECT because gtest's ASSERT macros return from the
// function and don't compile in a constructor.
struct EngineRig : Rig {
  explicit EngineRig(const vorn::sim::CardConfig& c) : Rig(c) {
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    card.ClearLog();
  }
  CHalWaveDmaDevice* Device(ULONG i) { return adapter.GetWaveDmaDevice(i); }
};

using Setter = std::function<HalStatus(CHalWaveDmaDevice*, ULONG)>;
// These wrappers give the four setters one signature so that a table row can name its setter. The
// casts keep only the low 8 bits, so payload and interval rows must stay at 255 or below.
HalStatus Payload(CHalWaveDmaDevice* d, ULONG v) { return d->SetPayloadSize(static_cast<UCHAR>(v)); }
HalStatus BufferSize(CHalWaveDmaDevice* d, ULONG v) { return d->SetDmaBufferSize(v); }
HalStatus Interval(CHalWaveDmaDevice* d, ULONG v) { return d->SetInterruptInterval(static_cast<UCHAR>(v)); }
HalStatus Flags(CHalWaveDmaDevice* d, ULONG v) { return d->SetDmaFlags(v); }

// One setter call and its expected trace. The mode decides where a write lands: mode 2 uses the
// device's own block register, modes 0 and 1 use register 65.
struct SetterCase {
  const char* what;
  bool second;
  UCHAR mode;
  Setter set;
  ULONG value;
  HalStatus result;
  ULONG mask;   // the field in both registers
  ULONG own;    // field of the device's block register 0, or kNone (no write)
  ULONG global; // field of register 65, or kNone
};

}  // namespace

// Rows with an unsupported value (payload 5, size 1000, interval 3) expect HAL_SUCCESS and no
// write, so the return code alone doesn't show that a setting took effect. In the second layout a
// payload is coded as its power of two: 8 gives 3 and 64 gives 6, shifted to bit 4. The first
// layout has a narrower field with other codes, where 96 gives 2 and 8 is unsupported.
TEST(WaveDmaDevice, SettersPerLayoutAndMode) {
  const SetterCase cases[] = {
      {"payload 8, own", true, 2, Payload, 8, HAL_SUCCESS, 0x70, 3u << 4, kNone},
      {"payload 64, own", true, 2, Payload, 64, HAL_SUCCESS, 0x70, 6u << 4, kNone},
      {"payload 5, own", true, 2, Payload, 5, HAL_SUCCESS, 0x70, kNone, kNone},
      {"payload 8, global", true, 1, Payload, 8, HAL_SUCCESS, 0x70, kNone, 3u << 4},
      {"payload 96, first", false, 2, Payload, 96, HAL_SUCCESS, 0x30, 2u << 4, kNone},
      {"payload 8, first", false, 2, Payload, 8, HAL_SUCCESS, 0x30, kNone, kNone},
      {"size 1536, own", true, 2, BufferSize, 1536, HAL_SUCCESS, 0x3E00, 16u << 9, kNone},
      {"size 49152, own", true, 2, BufferSize, 49152, HAL_SUCCESS, 0x3E00, 21u << 9, kNone},
      {"size 1536, global", true, 1, BufferSize, 1536, HAL_SUCCESS, 0x3E00, kNone, kNone},
      {"size 4096, global", true, 0, BufferSize, 4096, HAL_SUCCESS, 0x3E00, kNone, 6u << 9},
      {"size 1000, own", true, 2, BufferSize, 1000, HAL_SUCCESS, 0x3E00, kNone, kNone},
      {"size 64, first", false, 2, BufferSize, 64, HAL_SUCCESS, 0xF00, 1u << 8, kNone},
      {"size 1536, first", false, 2, BufferSize, 1536, HAL_SUCCESS, 0xF00, kNone, kNone},
      {"interval 8, own", true, 2, Interval, 8, HAL_SUCCESS, 0x1C000, 3u << 14, kNone},
      {"interval 3, own", true, 2, Interval, 3, HAL_SUCCESS, 0x1C000, kNone, kNone},
      {"interval 8, global", true, 1, Interval, 8, HAL_SUCCESS, 0x1C000, kNone, 3u << 14},
      {"interval, first", false, 2, Interval, 8, HAL_NO_FEATURE, 0x1C000, kNone, kNone},
      {"flags 3, own", true, 2, Flags, 3, HAL_SUCCESS, 0x180, 3u << 7, kNone},
      {"flags 2, first", false, 2, Flags, 2, HAL_SUCCESS, 0xC0, 2u << 6, kNone},
      {"flags 1, global", true, 1, Flags, 1, HAL_SUCCESS, 0x180, kNone, 1u << 7},
      // Mode 3 is neither the device's own engine nor the global one: nothing is written.
      {"payload, mode 3", true, 3, Payload, 8, HAL_SUCCESS, 0x70, kNone, kNone},
      {"size, mode 3", true, 3, BufferSize, 4096, HAL_SUCCESS, 0x3E00, kNone, kNone},
      {"interval, mode 3", true, 3, Interval, 8, HAL_SUCCESS, 0x1C000, kNone, kNone},
      {"flags, mode 3", true, 3, Flags, 3, HAL_SUCCESS, 0x180, kNone, kNone},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig(Card(0x33, c.second ? Fw(2) : Fw(1)));
    ASSERT_EQ(c.second, rig.adapter.HasDmaEngine2());
    CHalWaveDmaDevice* d = rig.Device(0);
    // The mode must be set before the setter runs, since it selects the target register. It writes
    // registers itself, so the log is cleared after it.
    ASSERT_EQ(HAL_SUCCESS, d->SetDmaMode(c.mode));
    rig.card.ClearLog();
    // Both registers are saved before the call so that the bits outside the field can be compared
    // afterwards.
    const ULONG own = rig.card.Peek(kBlock0), global = rig.card.Peek(65);
    EXPECT_EQ(c.result, c.set(d, c.value));
    // The log is checked rather than the register value, because rewriting the same value would
    // otherwise go unnoticed.
    if (c.own == kNone) {
      EXPECT_TRUE(rig.card.WritesTo(kBlock0).empty());
    } else {
      ASSERT_EQ(1u, rig.card.WritesTo(kBlock0).size());
      EXPECT_EQ(c.own, rig.card.Peek(kBlock0) & c.mask);
      // The register is shared with other settings: the mode sits in bits 1-2 of the same word, so
      // a setter that overwrote its neighbours would switch the engine.
      EXPECT_EQ(own & ~c.mask, rig.card.Peek(kBlock0) & ~c.mask);
    }
    if (c.global == kNone) {
      EXPECT_TRUE(rig.card.WritesTo(65).empty());
    } else {
      ASSERT_EQ(1u, rig.card.WritesTo(65).size());
      EXPECT_EQ(c.global, rig.card.Peek(65) & c.mask);
      EXPECT_EQ(global & ~c.mask, rig.card.Peek(65) & ~c.mask);
    }
  }
}

// Uses device 1 rather than device 0 so that its bit in the global-mode mask (1 << 1 = 2) differs
// from a plain count or flag of 1.
TEST(WaveDmaDevice, ModeFieldAndEngineState) {
  struct ModeCase {
    UCHAR mode;
    ULONG field;    // block register 0 bits 1-2, or kNone
    ULONG command;  // register 65 bits 0-2, or kNone
    bool global;    // the device is in the adapter's global-mode mask
  };
  // For modes 0 to 2 the block field is the mode shifted left by one: 0, 2, 4. Modes 3 and 7 must
  // leave both registers alone.
  const ModeCase cases[] = {{0, 0x0, 1, true}, {1, 0x2, 3, true}, {2, 0x4, kNone, false}, {3, kNone, kNone, false},
                            {7, kNone, kNone, false}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EngineRig rig(Card(0x33, Fw(2)));
    CHalWaveDmaDevice* d = rig.Device(1);
    ASSERT_EQ(HAL_SUCCESS, d->SetDmaMode(c.mode));
    // Only the low two bits are kept, so mode 7 reads back as 3 and behaves like it.
    EXPECT_EQ(c.mode & 3, d->GetMode());
    // Each slot has a block of 8 registers starting at 256, so slot 16 begins at 256 + 128 = 384.
    const ULONG block = 256 + 8 * d->GetSlot();
    if (c.field == kNone) {
      EXPECT_TRUE(rig.card.WritesTo(block).empty());
    } else {
      EXPECT_EQ(c.field, rig.card.Peek(block) & 0x6);
    }
    if (c.command == kNone) {
      // Mode 2 may clear the global engine's run bits when no device is left in a global mode.
      if (c.mode != 2) {
        EXPECT_TRUE(rig.card.WritesTo(65).empty());
      }
      EXPECT_EQ(0u, rig.card.Peek(65) & 0x1);
    } else {
      EXPECT_EQ(c.command, rig.card.Peek(65) & 0x7);
    }
    EXPECT_EQ(c.global ? 2u : 0u, rig.adapter.GetDmaGlobalModeMask());
    // A stop hands the device back to its own engine.
    d->Stop();
    // The device was never started here; the stop alone must take it out of the mask.
    EXPECT_EQ(0u, rig.adapter.GetDmaGlobalModeMask());
  }
}

// Each 64-bit address goes out as two 32-bit writes, low half first: 0x112345678 becomes
// 0x12345678, then 1. The first address fills registers 2 and 3 of the block, the second 4 and 5.
TEST(WaveDmaDevice, HostAddressesLowHalfFirst) {
  EngineRig rig(Card(0x34, Fw(2)));
  CHalWaveDmaDevice* play = rig.adapter.GetPlayDmaDevice(0);
  const ULONG block = 256 + 8 * play->GetSlot();
  ASSERT_EQ(256u + 8 * 16, block);
  // Mode 3 makes the four engine setters skip their write, but the host addresses must still be
  // written.
  ASSERT_EQ(HAL_SUCCESS, play->SetDmaMode(3));  // in every mode
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, play->SetHostAddresses(0x0000000112345678ull, 0x00000002ABCDEF00ull));
  // Comparing the whole log as ordered pairs catches a swapped order as well as any extra write.
  std::vector<std::pair<ULONG, ULONG>> writes;
  for (const auto& w : rig.card.WriteLog()) writes.emplace_back(w.reg, w.value);
  EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                {block + 2, 0x12345678}, {block + 3, 1}, {block + 4, 0xABCDEF00}, {block + 5, 2}}),
            writes);
}

// The position field counts units of 4 bytes in the second layout and 64 bytes in the first, so a
// raw 3 means 12 or 192. Bits above the field must be masked off before scaling. A read of all
// ones marks the adapter as gone, yet the call still succeeds and reports position 0.
TEST(WaveDmaDevice, Positions) {
  struct PositionCase {
    const char* what;
    bool second;
    UCHAR mode;
    ULONG raw;
    ULONG bytes;
    bool gone;
  };
  const PositionCase cases[] = {
      {"field 3, second", true, 2, 3, 12, false},
      {"field 3, first", false, 2, 3, 192, false},
      {"bit 20 ignored", true, 2, (1u << 20) | (1u << 21) | 3, 12, false},
      {"bit 16 ignored", false, 2, (1u << 16) | (1u << 17) | 3, 192, false},
      {"all ones", true, 2, 0xFFFFFFFF, 0, true},
      {"global engine", true, 1, 5, 20, false},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig(Card(0x33, c.second ? Fw(2) : Fw(1)));
    CHalWaveDmaDevice* d = rig.Device(0);
    d->SetDmaMode(c.mode);
    // Mode 2 reads the position from register 1 of the device's block, the global engine from
    // register 80.
    rig.card.SetReadHandler(c.mode == 2 ? kBlock0 + 1 : 80, [v = c.raw] { return v; });
    // A nonzero start value shows that the call stores a result even when the adapter turns out to
    // be gone.
    ULONG bytes = 0xDEAD;
    EXPECT_EQ(HAL_SUCCESS, d->GetPosition(&bytes));
    EXPECT_EQ(c.bytes, bytes);
    EXPECT_EQ(c.gone, rig.adapter.IsGone());
  }
}

struct DmaFamilyCase {
  const char* what;
  USHORT model;
  USHORT firmware;
};

// Uses the mixer fixture because a start and a stop also reach the mixer: they change the sample
// format word and raise change notifications.
TEST(WaveDmaDevice, StartAndStopPerFamily) {
  const DmaFamilyCase cases[] = {
      {"PCIe digital 12.12", 0x28, Fw(12, 12)},
      {"PCIe digital 14", 0x28, Fw(14)},
      {"PCIe analog", 0x34, Fw(2)},
  };
  for (const DmaFamilyCase& c : cases) {
    SCOPED_TRACE(c.what);
    mixer_test::Card card(mixer_test::Config(c.model, c.firmware, 8));
    ASSERT_TRUE(card.adapter.HasDmaEngine());
    CHalWaveDmaDevice* rec = card.adapter.GetRecordDmaDevice(0);
    CHalWaveDmaDevice* play = card.adapter.GetPlayDmaDevice(0);
    const ULONG recBlock = 256 + 8 * rec->GetSlot(), playBlock = 256 + 8 * play->GetSlot();
    // The last argument is the frame size in bytes: 2 channels of 24 bits give 6, and the mono
    // 16-bit stream below gives 2.
    ASSERT_EQ(HAL_SUCCESS, rec->SetFormat(1, 2, 48000, 24, 6));
    ASSERT_EQ(HAL_SUCCESS, play->SetFormat(1, 1, 48000, 16, 2));
    card.changes.clear();

    // A record device starts at once: it does not look at the ready bit.
    ASSERT_EQ(HAL_SUCCESS, rec->Start());
    EXPECT_TRUE(rec->IsRunning());
    EXPECT_EQ(0x8u | 0x20 | 0x1, card.sim.Peek(128 + rec->GetSlot()));  // 24 bits, stereo bit 5, start
    // Starting sets bits 0 and 3 of the block register together.
    EXPECT_EQ(0x9u, card.sim.Peek(recBlock) & 0x9);
    EXPECT_EQ(0u, card.sim.ReadCount(recBlock + 1));
    EXPECT_EQ(0x80000u | 0x40000 | 0x218, card.mixer->GetSampleFormatWord(true, 0) & 0xFFFFF);
    if (card.mixer->GetNumInputs() > 0) {
      EXPECT_EQ(24u, card.mixer->GetRecordChannel(0)->GetDitherWidth());
    }
    EXPECT_NE(card.changes.end(), std::find(card.changes.begin(), card.changes.end(),
                                            mixer_test::Change{LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_OVERRUN_COUNT}));

    // A play device waits for the engine's ready bit, at most 2000 reads, then starts anyway.
    card.sim.SetEngineReady(false);
    ASSERT_EQ(HAL_SUCCESS, play->Start());
    EXPECT_EQ(2000u, card.sim.ReadCount(playBlock + 1));
    EXPECT_EQ(0x4u | 0x1, card.sim.Peek(128 + play->GetSlot()));  // 16 bits, mono, start
    EXPECT_EQ(HAL_SUCCESS, play->Stop());
    card.sim.SetEngineReady(true);
    // Clearing the log also resets the read counts; otherwise the 2000 polls of the first start
    // would be added to the single read expected next.
    card.sim.ClearLog();
    ASSERT_EQ(HAL_SUCCESS, play->Start());
    EXPECT_EQ(1u, card.sim.ReadCount(playBlock + 1));

    card.changes.clear();
    EXPECT_EQ(HAL_SUCCESS, rec->Stop());
    EXPECT_FALSE(rec->IsRunning());
    // Only the start bit goes; the format bits of the command stay. The block register, in
    // contrast, is cleared whole, mode and sizes included.
    EXPECT_EQ(0x8u | 0x20, card.sim.Peek(128 + rec->GetSlot()));
    EXPECT_EQ(0u, card.sim.Peek(recBlock));
    EXPECT_EQ(0u, card.mixer->GetSampleFormatWord(true, 0) & 0x80000);
    EXPECT_EQ((std::vector<mixer_test::Change>{{LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT}}), card.changes);
    play->Stop();
  }
}

TEST(WaveDmaDevice, StartOnAGoneAdapterWritesNothing) {
  EngineRig rig(Card(0x34, Fw(2)));
  rig.adapter.SetGone(true);
  CHalWaveDmaDevice* d = rig.Device(0);
  EXPECT_EQ(HAL_ADAPTER_GONE, d->Start());
  EXPECT_FALSE(d->IsTransferActive());
  EXPECT_TRUE(rig.card.WriteLog().empty());
}

TEST(WaveDmaDevice, RefusedClaimIsNotReleasedByStop) {
  // Device 0 asks for 6 channels while record device 1 is open elsewhere: the claim is refused
  // and the stop must leave device 1 to its client.
  EngineRig rig(Card(0x34, Fw(2)));
  rig.card.ClearLog();
  CHalWaveDmaDevice* d0 = rig.Device(0);
  CHalWaveDmaDevice* d1 = rig.Device(1);
  ASSERT_EQ(HAL_SUCCESS, d1->Open());
  // Six channels need more than device 0 alone, so the start also has to claim device 1, which is
  // already open.
  ASSERT_EQ(HAL_SUCCESS, d0->SetFormat(1, 6, 48000, 16, 12));
  EXPECT_EQ(HAL_BUSY, d0->Start());
  d0->Stop();
  EXPECT_TRUE(d1->IsClaimed());
  EXPECT_EQ(0u, rig.card.Peek(68) & 0xFF0000);
}

// Configures a record stream on one card and a play stream on the other, arms both, and lets the
// second start release the pair. Afterwards the played words, the record position and the ring
// contents must all agree on one word count.
TEST(WaveDmaDevice, TwoCardsStartTogetherAndStreamThroughHostMemory) {
  vorn::clock::Reset();
  const vorn::sim::CardConfig dezu2 = Card(0x34, Fw(2));
  MultiRig rig({dezu2, dezu2});
  CHalWaveDmaDevice* rec = rig.A(0).GetRecordDmaDevice(0);
  CHalWaveDmaDevice* play = rig.A(1).GetPlayDmaDevice(0);
  HostBuffer recRing(1536), playRing(1536);
  // Each word carries its own index, so the last word played tells how many were fetched and that
  // none was skipped at the end.
  for (ULONG i = 0; i < 1536; ++i) playRing.data[i] = 0xA0000 + i;
  haltest::Recorder recorder;
  std::vector<HalStatus> results;
  for (size_t i = 0; i < 2; ++i) {
    rig.A(i).EnableInterrupts();
    // The index is captured by value because the loop variable is gone when the interrupt fires;
    // the rig and the results are captured by reference.
    rig.C(i).ConnectInterrupt([&rig, &results, i] { results.push_back(rig.A(i).HandleInterrupt()); });
  }
  struct Stream {
    CHalWaveDmaDevice* device;
    HostBuffer* ring;
  };
  for (const Stream& s : {Stream{rec, &recRing}, Stream{play, &playRing}}) {
    ASSERT_EQ(HAL_SUCCESS, s.device->Open());
    s.device->RegisterCallback(&haltest::Recorder::Callback, &recorder,
                               reinterpret_cast<PVOID>(uintptr_t(s.device->GetDeviceNumber())));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetFormat(1, 2, 48000, 32, 8));
    // The mode comes before the sizes since it selects the register they go to. Only the own
    // engine takes 1536 as a buffer size; in global mode that value is not written.
    ASSERT_EQ(HAL_SUCCESS, s.device->SetDmaMode(2));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetPayloadSize(16));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetInterruptInterval(16));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetDmaFlags(0));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetHostAddresses(s.ring->physical, 0));
    ASSERT_EQ(HAL_SUCCESS, s.device->SetDmaBufferSize(1536));
    ASSERT_EQ(HAL_SUCCESS, s.device->ArmSyncStart());
  }
  for (size_t i = 0; i < 2; ++i) rig.C(i).ClearLog();

  // The first start only hands its command to the group; the second starts both cards.
  ASSERT_EQ(HAL_SUCCESS, rec->Start());
  EXPECT_TRUE(rig.C(0).WritesTo(128).empty());
  ASSERT_EQ(HAL_SUCCESS, play->Start());
  const haltest::SyncWrites w = haltest::ExpectSyncOrder(rig.C(0), 128 + rec->GetSlot(), rig.C(1), 128 + play->GetSlot());
  const ULONG cmd0 = w.commandA, cmd1 = w.commandB, go0 = w.goA, go1 = w.goB;
  // A synchronised start sets both low bits, 0x3, where a single device's start sets only 0x1.
  EXPECT_EQ(0xCu | 0x20 | 0x3, cmd0);  // 32 bits, stereo, both start bits
  EXPECT_EQ(0xCu | 0x20 | 0x3, cmd1);
  EXPECT_TRUE(go0 & (1u << 12));
  EXPECT_TRUE(go1 & (1u << 12));

  // 10 ms at the cards' clock (two words a frame): past the half of each 1536-word ring.
  vorn::sim::SimStreamPump pump({&rig.C(0), &rig.C(1)});
  pump.Start();
  // The clock counts nanoseconds: 10 ms at 48000 frames a second is 480 frames, or about 960
  // words.
  vorn::clock::Advance(10000000);
  pump.Stop();
  for (size_t i = 0; i < 2; ++i) haltest::Drain(rig.A(i));
  const std::vector<ULONG> played = rig.C(1).PlayedWords(16);
  const ULONG n = static_cast<ULONG>(played.size());
  // Beyond 768 the half-ring event is due; below 1536 the ring has not wrapped, which the index
  // checks below depend on.
  ASSERT_GT(n, 768u);
  ASSERT_LT(n, 1536u);
  EXPECT_EQ(0xA0000u + n - 1, played.back());
  ULONG bytes = 0;
  ASSERT_EQ(HAL_SUCCESS, rec->GetPosition(&bytes));
  // With 960 words the position would be 3840 bytes.
  EXPECT_EQ(n * 4, bytes);  // both cards ran the same time at the same rate
  EXPECT_EQ(n - 1, recRing.data[n - 1]);  // the card's word count reached host memory
  EXPECT_EQ(0u, recRing.data[n]);
  // Exactly one event per stream, the record card's first. Play devices are numbered after the
  // record devices, so play device 0 has the record device count as its number.
  EXPECT_EQ((std::vector<haltest::Event>{{0, HAL_EVENT_LIMIT}, {rig.A(1).GetNumRecordDevices(), HAL_EVENT_LIMIT}}),
            recorder.events);
  EXPECT_EQ(0u, rec->GetOverrunCount());

  rec->Stop();
  play->Stop();
  // The handlers refer to local variables that are destroyed before the rig, so they are
  // disconnected while those still exist.
  for (size_t i = 0; i < 2; ++i) rig.C(i).DisconnectInterrupt();
}
