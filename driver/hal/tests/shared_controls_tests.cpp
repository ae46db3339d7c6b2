// The shared-controls block: filled from the simulated card's meters and the card mixer's controls,
// compared word by word with the image expected from the card's state.
#include <vorn_shared_controls.h>

#include <cstring>

#include "HalVlink.h"
#include "mixer_fixture.h"

using mixer_test::Card;
using mixer_test::Config;
using namespace vorn::ids;

namespace {

// The block as the get request returns it.
SharedControlsBlock Fill(Card& card, USHORT control, USHORT channel = 0, HalStatus expected = HAL_SUCCESS) {
  SharedControlsBlock b;
  memset(&b, 0xA5, sizeof b);
  EXPECT_EQ(expected, card.mixer->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, control, channel, &b, sizeof b));
  return b;
}

// Differences reported by byte offset, so that a wrong field is named by its place in the layout.
void ExpectSame(const SharedControlsBlock& expected, const SharedControlsBlock& got) {
  const auto* e = reinterpret_cast<const UCHAR*>(&expected);
  const auto* g = reinterpret_cast<const UCHAR*>(&got);
  int reported = 0;
  for (ULONG at = 0; at < SHARED_CONTROLS_SIZE && reported < 12; at += 4) {
    ULONG ew, gw;
    memcpy(&ew, e + at, 4);
    memcpy(&gw, g + at, 4);
    if (ew != gw) {
      ADD_FAILURE() << "byte " << at << (at >= 12 && at < 1308 ? " (word " + std::to_string((at - 12) / 4) + ")" : "")
                    << ": expected 0x" << std::hex << ew << ", got 0x" << gw;
      reported++;
    }
  }
}

struct Model {
  const char* name;
  vorn::sim::CardConfig config;
};

// Meters set on the card: record channel i peaks at 0x1000 + i (channel 5 above the cap), output
// line i at 0x2000 + i, play meter i at 0x3000 + i; an overload on output line 2.
void SetMeters(Card& card, ULONG outputs) {
  for (ULONG i = 0; i < 32; ++i) {
    card.sim.SetRecordPeak(i, i == 5 ? 0xFFFFF : 0x1000 + i);
    card.sim.SetLinePeak(i, 0x2000 + i);
    card.sim.SetPlayMeter(i, i == 6 ? 0x90000 : 0x3000 + i);
  }
  if (outputs > 2) card.sim.RaiseLineOverload(2);
}

SharedControlsBlock ExpectedFast(Card& card) {
  SharedControlsBlock b = {};
  b.flags = SHARED_CONTROLS_FAST_VALID;
  const ULONG n = card.mixer->GetNumOutputs();
  for (ULONG i = 0; i < n; ++i) {
    b.recordPeak[i] = i == 5 ? 0x7FFFF : 0x1000 + i;
    if (card.adapter.HasMeterRegisters()) b.meter[i] = i == 6 ? 0x7FFFF : 0x3000 + i;
    b.outputPeak[i] = 0x2000 + i;
  }
  return b;
}

ULONG DefaultRecordSource(Card& card, ULONG i) {
  if (card.adapter.IsAes50Model()) return i + 32;
  if (card.adapter.IsPciDigitalFamily() || card.adapter.IsPcieGeneration()) return i;
  return i <= 7 ? i : i + 16;
}

// The slow words of a card whose mixer is at its defaults, read control by control before the fill.
SharedControlsBlock ExpectedSlow(Card& card, USHORT c) {
  SharedControlsBlock b = ExpectedFast(card);
  b.flags |= SHARED_CONTROLS_SLOW_VALID;
  auto adapterWord = [&](USHORT control) {
    ULONG v = 0;
    if (card.mixer->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, control, 0, &v, sizeof v) != HAL_SUCCESS) v = 0;
    return v;
  };
  b.clockSource = adapterWord(CONTROL_CLOCKSOURCE);
  b.clockRate = adapterWord(CONTROL_CLOCKRATE);
  b.clockSourcePreferred = adapterWord(CONTROL_CLOCKSOURCE_PREFERRED);
  b.clockRateLock = adapterWord(CONTROL_CLOCKRATE_LOCK);
  b.clockRateSelect = adapterWord(CONTROL_CLOCKRATE_SELECT);
  if (card.adapter.HasCadenzo()) {
    b.cadenzoEnable = adapterWord(CONTROL_CADENZO_ENABLE);
    b.cadenzoStatus = adapterWord(CONTROL_CADENZO_STATUS);
  }
  for (ULONG k = 0; k < 16; ++k) b.frequencyCounter[k] = adapterWord(static_cast<USHORT>(CONTROL_FREQUENCY_COUNTER_1 + k));
  if (card.adapter.IsPciAnalogFamily() || card.adapter.IsPcieAnalogFamily()) {
    for (ULONG k = 0; k < 6; ++k) b.analogTrim[k] = adapterWord(static_cast<USHORT>(CONTROL_AIN12_TRIM + k));
  }
  if (card.adapter.GetTimecodeIn() != nullptr) {
    // An unlocked LTC reader: no direction, and the rate control answers the period clock.
    b.ltcInDirection = 0xFFFFFFFF;
    b.ltcInFrameRate = 50000000;
  }
  b.mixerLock = adapterWord(CONTROL_MIXER_LOCK);
  if (card.adapter.HasAesIO() || card.adapter.HasPcieIO()) {
    const USHORT inStatus[8] = {CONTROL_DIGITALIN1_STATUS, CONTROL_DIGITALIN2_STATUS, CONTROL_DIGITALIN3_STATUS,
                                CONTROL_DIGITALIN4_STATUS, CONTROL_DIGITALIN5_STATUS, CONTROL_DIGITALIN6_STATUS,
                                CONTROL_DIGITALIN7_STATUS, CONTROL_DIGITALIN8_STATUS};
    for (ULONG k = 0; k < 8; ++k) b.digitalInStatus[k] = adapterWord(inStatus[k]);
  }
  const ULONG n = card.mixer->GetNumOutputs();
  // Four- and eleven-register lines check the overload flag at this read; sixteen-register lines
  // counted it at each meter read (two fills here).
  if (n > 2) b.outputOverload[2] = card.mixer->HasOutputLine16() ? 2 : 1;
  if (CHalVlink* ports = card.adapter.GetVlink()) {
    for (ULONG p = 0; p < 2; ++p) b.vlinkModuleType[p] = ports->GetModuleType(p);
  }
  for (ULONG i = 0; i < n; ++i) b.recordSource[i] = DefaultRecordSource(card, i);
  for (ULONG d = 0; d < n / 2; ++d) {
    b.recordOverruns[d] = card.Value(LINE_RECORD_0 + d, LINE_NO_SOURCE, CONTROL_OVERRUN_COUNT);
    b.recordFormat[d] = card.Value(LINE_RECORD_0 + d, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT);
    b.playOverruns[d] = card.Value(LINE_OUT_1, LINE_PLAY_0 + d, CONTROL_OVERRUN_COUNT);
    b.playFormat[d] = card.Value(LINE_OUT_1, LINE_PLAY_0 + d, CONTROL_SAMPLE_FORMAT);
  }
  if (card.mixer->HasOutputLine16()) {
    auto gain = [&](ULONG line, USHORT source, USHORT ch) {
      return static_cast<SHORT>(card.Value(static_cast<USHORT>(line), source, CONTROL_VOLUME, ch));
    };
    auto mute = [&](ULONG line, USHORT source, USHORT ch) {
      return static_cast<UCHAR>(card.Value(static_cast<USHORT>(line), source, CONTROL_MUTE, ch));
    };
    for (ULONG i = 0; i < n; ++i) {
      b.masterGain[i] = gain(i, LINE_NO_SOURCE, 0);
      b.masterMute[i] = mute(i, LINE_NO_SOURCE, 0);
      const USHORT in = static_cast<USHORT>(LINE_SRC_RECORD_0 + i / 2), play = static_cast<USHORT>(LINE_SRC_PLAY_0 + i / 2);
      const USHORT ch = static_cast<USHORT>(i % 2);
      if (c < n) {
        b.inputGain[i] = gain(c, in, ch);
        b.inputMute[i] = mute(c, in, ch);
        b.playGain[i] = gain(c, play, ch);
        b.playMute[i] = mute(c, play, ch);
      }
      if (c + 1u < n) {
        b.inputGainNext[i] = gain(c + 1, in, ch);
        b.playGainNext[i] = gain(c + 1, play, ch);
      }
    }
  }
  return b;
}

TEST(SharedControls, FastAndSlowBlocksPerModel) {
  const Model models[] = {
      {"Pentra-A, four-register lines", Config(0x20)},
      {"Digra, eleven-register lines", Config(0x24, 24)},
      {"Digrae, sixteen-register lines", Config(0x28, 14, 16)},
      {"Dezu4, meter registers", Config(0x33)},
      {"Pentra-B, 8 wave devices", Config(0x22, 0xFFFF, 8)},
  };
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    Card card(m.config);
    const ULONG outputs = card.mixer->GetNumOutputs();
    SetMeters(card, outputs);
    ExpectSame(ExpectedFast(card), Fill(card, CONTROL_FAST_SHARED_CONTROLS));

    // Settings the slow part shows: the lock, a record source, sixteen-register gains on line 2.
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT, 3));
    if (card.mixer->HasOutputLine16()) {
      ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_3, LINE_SRC_RECORD_1, CONTROL_VOLUME, static_cast<ULONG>(-50), 1));
      ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_4, LINE_SRC_PLAY_0, CONTROL_VOLUME, static_cast<ULONG>(-70), 0));
      ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_3, LINE_SRC_PLAY_2, CONTROL_MUTE, 1, 0));
      ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_4, LINE_NO_SOURCE, CONTROL_VOLUME, static_cast<ULONG>(-100)));
    }
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 1));
    SetMeters(card, outputs);
    SharedControlsBlock expected = ExpectedSlow(card, 2);
    expected.recordSource[1] = 3;
    SharedControlsBlock slow = Fill(card, CONTROL_SLOW_SHARED_CONTROLS, 2);
    ExpectSame(expected, slow);
    EXPECT_EQ(slow.mixerLock, 1u);
    if (card.mixer->HasOutputLine16()) {
      EXPECT_EQ(slow.inputGain[3], -50);
      EXPECT_EQ(slow.playGainNext[0], -70);
      EXPECT_EQ(slow.playMute[4], 1);
      EXPECT_EQ(slow.masterGain[3], -100);
    }
    if (outputs < 32) {
      for (ULONG i = outputs; i < 32; ++i) EXPECT_EQ(slow.recordPeak[i], 0u) << i;
    }

    // A fast read afterwards leaves the slow part zero and its bit clear.
    SharedControlsBlock fast = Fill(card, CONTROL_FAST_SHARED_CONTROLS, 2);
    EXPECT_EQ(fast.flags, SHARED_CONTROLS_FAST_VALID);
    const auto* bytes = reinterpret_cast<const UCHAR*>(&fast);
    for (ULONG at = offsetof(SharedControlsBlock, clockSource); at < SHARED_CONTROLS_SIZE; ++at) {
      ASSERT_EQ(bytes[at], 0) << "byte " << at;
    }
  }
}

TEST(SharedControls, PerSourceArraysStayWithinTheLines) {
  Card card(Config(0x28, 14, 32));
  ASSERT_TRUE(card.mixer->HasOutputLine16());
  ASSERT_EQ(card.mixer->GetNumOutputs(), 32u);
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_31, LINE_SRC_RECORD_0, CONTROL_VOLUME, static_cast<ULONG>(-30), 0));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_32, LINE_SRC_RECORD_0, CONTROL_VOLUME, static_cast<ULONG>(-40), 0));
  // c = 30: lines 31 and 32 of the card.
  SharedControlsBlock b = Fill(card, CONTROL_SLOW_SHARED_CONTROLS, 30);
  EXPECT_EQ(b.inputGain[0], -30);
  EXPECT_EQ(b.inputGainNext[0], -40);
  // c = 31: the last line; there is no line c+1, so its arrays stay 0.
  b = Fill(card, CONTROL_SLOW_SHARED_CONTROLS, 31);
  EXPECT_EQ(b.inputGain[0], -40);
  for (ULONG i = 0; i < 32; ++i) {
    EXPECT_EQ(b.inputGainNext[i], 0) << i;
    EXPECT_EQ(b.playGainNext[i], 0) << i;
  }
  // A channel far beyond the lines: all six arrays stay 0.
  b = Fill(card, CONTROL_SLOW_SHARED_CONTROLS, 1000);
  const auto* bytes = reinterpret_cast<const UCHAR*>(&b);
  for (ULONG at = offsetof(SharedControlsBlock, inputGain); at < offsetof(SharedControlsBlock, mixerLock); ++at) {
    ASSERT_EQ(bytes[at], 0) << "byte " << at;
  }
  // On 16 output lines, c = 15 is the last line.
  Card sixteen(Config(0x28, 14, 16));
  ASSERT_EQ(HAL_SUCCESS, sixteen.Set(LINE_OUT_16, LINE_SRC_PLAY_0, CONTROL_VOLUME, static_cast<ULONG>(-20), 1));
  b = Fill(sixteen, CONTROL_SLOW_SHARED_CONTROLS, 15);
  EXPECT_EQ(b.playGain[1], -20);
  for (ULONG i = 0; i < 32; ++i) EXPECT_EQ(b.playGainNext[i], 0) << i;
}

TEST(SharedControls, BridgeGoneAndSizes) {
  // A Thunderbolt 3 bridge has no mixer lines: the fast block is the flags alone.
  Card bridge(Config(0x16));
  SharedControlsBlock expected = {};
  expected.flags = SHARED_CONTROLS_FAST_VALID;
  ExpectSame(expected, Fill(bridge, CONTROL_FAST_SHARED_CONTROLS));

  Card card(Config(0x20));
  ULONG four = 7;
  EXPECT_EQ(HAL_SUCCESS, card.mixer->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS, 0, &four, 4));
  EXPECT_EQ(four, 0u);
  // A card that went away: the block is left as it was (the get clears the first word of every
  // answer area before it routes the request).
  card.adapter.SetGone(true);
  SharedControlsBlock untouched = Fill(card, CONTROL_SLOW_SHARED_CONTROLS, 0, HAL_NOT_AVAILABLE);
  const auto* bytes = reinterpret_cast<const UCHAR*>(&untouched);
  for (ULONG at = 4; at < SHARED_CONTROLS_SIZE; ++at) ASSERT_EQ(bytes[at], 0xA5) << at;
}

}  // namespace
