// The adapter's DMA-engine operations: every setter value to its register-65 code (or no write)
// in both layouts, the engine state of the devices' modes, position, readiness and latency.
#include <gtest/gtest.h>

#include <functional>

#include "irq_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::Rig;

namespace {

// Opening the adapter writes registers of its own, so the log is cleared afterwards and the tests
// count only writes made by their own calls. The firmware number picks the layout: Fw(2) gives the
// second, Fw(1) the first.
struct EngineRig : Rig {
  explicit EngineRig(USHORT firmware) : Rig(Card(0x33, firmware)) {
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    card.ClearLog();
  }
};

// Field values are stored already shifted to their place in register 65. A code of 0 is therefore
// a real code and differs from kNone: payload 32 in the first layout is 0 << 4 and must still be
// written.
struct CodeCase {
  ULONG value;
  ULONG second;  // field value in the second layout, or kNone
  ULONG first;   // field value in the first layout, or kNone
};
constexpr ULONG kNone = 0xFFFFFFFF;

// Builds a fresh card for each value and layout, so a code left by one case cannot make the next
// one pass. The masks name the field under test, and the bits outside it must come through the
// write unchanged.
void CheckCodes(const char* name, std::function<HalStatus(CHalAdapter&, ULONG)> set, ULONG secondMask,
                ULONG firstMask, const std::vector<CodeCase>& cases, bool firstLayoutToo = true) {
  for (const bool second : {true, false}) {
    if (!second && !firstLayoutToo) continue;
    for (const CodeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << name << " " << c.value << (second ? " second" : " first") << " layout");
      EngineRig rig(second ? Fw(2) : Fw(1));
      ASSERT_EQ(second, rig.adapter.HasDmaEngine2());
      const ULONG before = rig.card.Peek(65);
      // A value without a code also returns HAL_SUCCESS. The missing write is the one sign that it
      // was ignored.
      EXPECT_EQ(HAL_SUCCESS, set(rig.adapter, c.value));
      const ULONG expected = second ? c.second : c.first;
      const ULONG mask = second ? secondMask : firstMask;
      if (expected == kNone) {
        EXPECT_TRUE(rig.card.WritesTo(65).empty());
        EXPECT_EQ(before, rig.card.Peek(65));
      } else {
        EXPECT_EQ(1u, rig.card.WritesTo(65).size());
        EXPECT_EQ(expected, rig.card.Peek(65) & mask);
        // The setter has to merge its field into the old word, because the other DMA settings
        // share register 65.
        EXPECT_EQ(before & ~mask, rig.card.Peek(65) & ~mask);
      }
    }
  }
}

}  // namespace

TEST(DmaEngine, PayloadSizeCodes) {
  // In the second layout the code is the exponent of two in bits 4-6: 64 is 2^6, so 6. In the
  // first layout it counts steps of 32 in bits 4-5: 32, 64 and 96 give 0, 1 and 2. That is why 96
  // has a code in the first layout alone and 2 to 16 have one in the second alone.
  CheckCodes("payload", [](CHalAdapter& a, ULONG v) { return a.SetDmaPayloadSize(v); }, 0x70, 0x30,
             {{2, 1 << 4, kNone},
              {4, 2 << 4, kNone},
              {8, 3 << 4, kNone},
              {16, 4 << 4, kNone},
              {32, 5 << 4, 0 << 4},
              {64, 6 << 4, 1 << 4},
              {96, kNone, 2 << 4},
              {128, kNone, kNone},
              {3, kNone, kNone},
              {0, kNone, kNone}});
}

TEST(DmaEngine, BufferSizeCodes) {
  std::vector<CodeCase> cases;
  // Sizes run from 32 to 524288. For k = 14 the second layout holds 13 << 9 = 0x1A00 and the first
  // 14 << 8 = 0xE00. Size 32 would need a code of -1 in the second layout, so nothing is written
  // there.
  for (ULONG k = 0; k <= 14; ++k) {
    const ULONG size = 32u << k;
    cases.push_back({size, k >= 1 ? (k - 1) << 9 : kNone, k << 8});
  }
  // One doubling past the largest accepted size (32 << 15).
  cases.push_back({0x100000, kNone, kNone});
  cases.push_back({3000, kNone, kNone});
  cases.push_back({1536, kNone, kNone});  // only a device's own register takes 1.5 x 2^k
  cases.push_back({0, kNone, kNone});
  CheckCodes("buffer size", [](CHalAdapter& a, ULONG v) { return a.SetDmaBufferSize(v); }, 0x3E00, 0xF00, cases);
}

TEST(DmaEngine, InterruptIntervalCodesOnTheSecondLayoutOnly) {
  // The first-layout mask of 0 is never used, since the last argument skips that layout. The field
  // is bits 14-16 and holds the exponent: 32 is 2^5, so 5 << 14.
  CheckCodes("interval", [](CHalAdapter& a, ULONG v) { return a.SetDmaInterruptInterval(v); }, 0x1C000, 0,
             {{2, 1 << 14, kNone}, {4, 2 << 14, kNone}, {8, 3 << 14, kNone}, {16, 4 << 14, kNone},
              {32, 5 << 14, kNone}, {64, kNone, kNone}, {1, kNone, kNone}},
             false);
  // Checked apart because CheckCodes expects HAL_SUCCESS, while this layout answers
  // HAL_NO_FEATURE.
  EngineRig first(Fw(1));
  EXPECT_EQ(HAL_NO_FEATURE, first.adapter.SetDmaInterruptInterval(4));
  EXPECT_TRUE(first.card.WritesTo(65).empty());
}

TEST(DmaEngine, ModeFlags) {
  // Just the two low bits of the mode count: 7 gives the same word as 3. Mode 0 is a real write
  // that clears both flags, not an ignored value.
  CheckCodes("mode flags", [](CHalAdapter& a, ULONG v) { return a.SetDmaMode(v); }, 0x180, 0xC0,
             {{0, 0, 0}, {1, 1 << 7, 1 << 6}, {2, 1 << 8, 1 << 7}, {3, 3 << 7, 3 << 6}, {7, 3 << 7, 3 << 6}});
}

TEST(DmaEngine, EngineStateFollowsTheDevicesModes) {
  EngineRig rig(Fw(2));
  CHalAdapter& a = rig.adapter;
  // The top bit is set before any engine state is written and has to survive all changes below,
  // which is why the stopped engine is later compared with the whole word.
  EXPECT_EQ(0x80000000u, rig.card.Peek(65));
  // State 1 sets bits 0 and 1 together, giving 3. State 0 for device 9 then leaves bit 0 alone, so
  // bit 1 follows the latest call even though device 8 was put in state 1.
  a.SetDmaEngineState(1, 8);
  EXPECT_EQ(3u, rig.card.Peek(65) & 7);
  a.SetDmaEngineState(0, 9);
  EXPECT_EQ(1u, rig.card.Peek(65) & 7);
  a.ArmDmaEngineStart();
  EXPECT_EQ(0x8u, rig.card.Peek(65) & 0x8);
  // States 0 and 1 both count as global modes, so both devices are in the mask: 0x100 | 0x200 =
  // 0x300. State 2 takes a device out again.
  EXPECT_EQ((1u << 8) | (1u << 9), a.GetDmaGlobalModeMask());
  a.SetDmaEngineState(2, 8);  // one device still in a global mode: the engine keeps running
  EXPECT_EQ(1u, rig.card.Peek(65) & 7);
  EXPECT_EQ(0x8u, rig.card.Peek(65) & 0x8);
  a.SetDmaEngineState(2, 9);  // the last one: bits 0 and 3 cleared
  EXPECT_EQ(0u, a.GetDmaGlobalModeMask());
  EXPECT_EQ(0x80000000u, rig.card.Peek(65));
  const size_t writes = rig.card.WritesTo(65).size();
  a.SetDmaEngineState(3, 4);  // mode 3 is written nowhere
  EXPECT_EQ(0u, a.GetDmaGlobalModeMask());
  EXPECT_EQ(writes, rig.card.WritesTo(65).size());
  // The mask has 32 bits, one per device, so 31 is the last number that fits.
  EXPECT_EQ(HAL_BAD_ARGUMENT, a.SetDmaEngineState(1, 32));

  // Gone: the bookkeeping goes on, nothing is written.
  a.SetGone(true);
  a.SetDmaEngineState(1, 3);
  EXPECT_EQ(1u << 3, a.GetDmaGlobalModeMask());
  EXPECT_EQ(writes, rig.card.WritesTo(65).size());
}

TEST(DmaEngine, PositionReadyAndLatency) {
  struct Case {
    USHORT firmware;
    ULONG dwords;   // engine position in words
    ULONG bytes;    // what GetDmaPosition reports
  } cases[] = {
      {Fw(2), 3, 12},
      {Fw(2), 0xFFFFF, 0xFFFFF * 4},
      {Fw(1), 48, 192},  // field 3 in 64-byte units
      {Fw(1), 0xFFFF * 16, 0xFFFF * 64},
  };
  // The second layout counts words, so 3 becomes 12 bytes. The first counts blocks of 16 words: 48
  // words are field 3, and 3 * 64 is 192 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwords);
    EngineRig rig(c.firmware);
    rig.card.SetEnginePosition(c.dwords);
    rig.card.SetPcieLatency(0x2AB);  // bits above the position field do not change it
    // Starts at a value no case expects, so an output left unwritten would show.
    ULONG bytes = 1;
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.GetDmaPosition(&bytes));
    EXPECT_EQ(c.bytes, bytes);
    ULONG latency = 0;
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.GetPcieLatency(&latency));
    EXPECT_EQ(0x2ABu, latency);
    EXPECT_TRUE(rig.adapter.IsDmaEngineReady());
    rig.card.SetEngineReady(false);
    EXPECT_FALSE(rig.adapter.IsDmaEngineReady());
  }
}

TEST(DmaEngine, AllOnesPositionMarksTheAdapterGone) {
  EngineRig rig(Fw(2));
  // A position other than zero, so the 0 reported below must come from the all-ones check and not
  // from an idle engine.
  rig.card.SetEnginePosition(100);
  rig.card.SetGone(true);
  ULONG bytes = 7;
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.GetDmaPosition(&bytes));
  EXPECT_EQ(0u, bytes);
  // Reading the position is enough to mark the adapter gone; no interrupt or separate check is
  // needed.
  EXPECT_TRUE(rig.adapter.IsGone());
  // Latency of a gone card: success with 0, never an unset value.
  ULONG latency = 0xDEAD;
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.GetPcieLatency(&latency));
  EXPECT_EQ(0u, latency);
}

TEST(DmaEngine, LatencyOffThePcieGeneration) {
  Rig rig(Card(0x20));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  ULONG latency = 0xDEAD;
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.adapter.GetPcieLatency(&latency));
  // The output is set to 0 even when the call is refused.
  EXPECT_EQ(0u, latency);
}

TEST(DmaEngine, DevicesReadyToStart) {
  EngineRig rig(Fw(2));
  CHalWaveDmaDevice* rec = rig.adapter.GetWaveDmaDevice(0);
  CHalWaveDmaDevice* play = rig.adapter.GetWaveDmaDevice(8);
  rig.card.SetEngineReady(false);
  // A record device can start while the engine is not ready; a play device has to wait.
  EXPECT_TRUE(rec->IsReadyToStart());
  EXPECT_FALSE(play->IsReadyToStart());
  rig.card.ClearLog();
  play->WaitReady();
  // The polled register is 256 + 8 * 16 + 1 = 385, in device 8's block of 16. The log was cleared
  // just before, so the IsReadyToStart reads are not counted.
  EXPECT_EQ(2000u, rig.card.ReadCount(256 + 8 * 16 + 1));  // gives up after 2000 polls
  rig.card.SetEngineReady(true);
  EXPECT_TRUE(play->IsReadyToStart());
  HalTestAccess::SetMode(play, 1);  // global mode: the engine's status register
  rig.card.SetEngineReady(false);
  EXPECT_FALSE(play->IsReadyToStart());
}
