// Output mix lines of the three kinds, driven through the card mixer against simulated cards.
#include "mixer_fixture.h"

using mixer_test::Card;
using mixer_test::Change;
using mixer_test::Config;

namespace {

// ---- Four-register kind (PCI analog) ----
// Output line i: mix registers 320+4i..323+4i, line register 400+i.

TEST(OutputLine4, MixRegisterImageFollowsVolumeMasterAndPhase) {
  struct Case { ULONG input; ULONG master; ULONG phase; ULONG gainAndUnity; };
  const Case cases[] = {
      {65535, 65535, 0, 0x10000},  // unity: bit 16 only
      {65534, 65535, 0, 0x7FFF},
      {65534, 65535, 1, 0x8001},   // phase inverted: two's complement
      {65535, 32768, 0, 16384},
      {0, 65535, 0, 0},
      {70000, 65535, 0, 0x10000},  // capped at 65535
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    Card card(Config(0x20));
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_NO_SOURCE, CONTROL_VOLUME, k.master));
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_PLAYMIX_1, CONTROL_VOLUME, k.input));
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_PLAYMIX_1, CONTROL_PHASE, k.phase));
    ULONG reg = card.sim.Peek(324);
    EXPECT_EQ(k.gainAndUnity, reg & 0x1FFFF);
    EXPECT_EQ(17u, (reg >> 17) & 0x1F) << "default source of input 1 is play channel 16 + line";
  }
}

TEST(OutputLine4, MuteZeroesGainAndUnmuteOfDisconnectedInputIsIgnored) {
  Card card(Config(0x20));
  EXPECT_EQ(1u, card.Value(LINE_OUT_1, LINE_PLAYMIX_2, CONTROL_MUTE)) << "input 2 starts muted";
  card.Set(LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_VOLUME, 1000);
  EXPECT_NE(0u, card.sim.Peek(320) & 0x1FFFF);
  card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_MUTE, 1);
  for (ULONG n = 0; n < 4; ++n) EXPECT_EQ(0u, card.sim.Peek(320 + n) & 0x1FFFF) << n;
  card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_MUTE, 0);

  // Input 3 has no source: disconnecting it again reports three changes, unmuting is refused silently.
  card.changes.clear();
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_SOURCE, 40));
  std::vector<Change> expected = {{0, LINE_PLAYMIX_3, CONTROL_VOLUME},
                                  {0, LINE_PLAYMIX_3, CONTROL_MUTE},
                                  {0, LINE_PLAYMIX_3, CONTROL_PHASE},
                                  {0, LINE_PLAYMIX_3, CONTROL_SOURCE}};
  EXPECT_EQ(expected, card.changes);
  EXPECT_EQ(0xFFu, card.Value(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_SOURCE));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_MUTE, 0));
  EXPECT_EQ(1u, card.Value(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_MUTE));

  // A connected input can be unmuted; selecting a source keeps gain and mute.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_SOURCE, 5));
  EXPECT_EQ(5u, (card.sim.Peek(322) >> 17) & 0x1F);
  EXPECT_EQ(1u, card.Value(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_MUTE));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_MUTE, 0));
  EXPECT_EQ(0u, card.Value(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_MUTE));
  EXPECT_EQ(0x10000u, card.sim.Peek(322) & 0x1FFFF);
}

TEST(OutputLine4, MasterPhaseDitherAndUnknownControls) {
  Card card(Config(0x20));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PHASE, 1));
  for (USHORT s = LINE_PLAYMIX_1; s <= LINE_PLAYMIX_4; ++s) EXPECT_EQ(1u, card.Value(LINE_OUT_1, s, CONTROL_PHASE));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_DITHER, 1));
  EXPECT_TRUE(card.sim.Peek(320) & (1u << 22));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_DITHER, 0));
  EXPECT_FALSE(card.sim.Peek(320) & (1u << 22));
  ULONG out;
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_DITHER, &out));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PEAKMETER, 0));
}

TEST(OutputLine4, DefaultsPlayTheLinesOwnChannel) {
  Card card(Config(0x20));
  EXPECT_EQ(19u, card.Value(LINE_OUT_4, LINE_PLAYMIX_1, CONTROL_SOURCE));
  EXPECT_EQ(0u, card.Value(LINE_OUT_4, LINE_PLAYMIX_1, CONTROL_MUTE));
  EXPECT_EQ(3u, card.Value(LINE_OUT_4, LINE_PLAYMIX_2, CONTROL_SOURCE));
  EXPECT_EQ(1u, card.Value(LINE_OUT_4, LINE_PLAYMIX_2, CONTROL_MUTE));
  EXPECT_EQ(0x10000u | (19u << 17), card.sim.Peek(332) & 0x3FFFFF);
  EXPECT_EQ(3u << 17, card.sim.Peek(333) & 0x3FFFFF);
  // The mixer applies its defaults before it counts as open: a re-open reports nothing, leaves
  // the mixer clean and forgets the callbacks.
  card.Set(LINE_OUT_4, LINE_PLAYMIX_1, CONTROL_SOURCE, 2);
  card.changes.clear();
  card.mixer->ClearDirty();
  card.mixer->Close();
  ASSERT_EQ(HAL_SUCCESS, card.mixer->Open(&card.adapter));
  EXPECT_EQ(19u, card.Value(LINE_OUT_4, LINE_PLAYMIX_1, CONTROL_SOURCE));
  EXPECT_FALSE(card.mixer->IsDirty());
  card.Set(LINE_OUT_4, LINE_NO_SOURCE, CONTROL_MUTE, 1);
  EXPECT_TRUE(card.changes.empty());
}

// Peak and overload bits of the line register act when written 1; the peak reset and the
// overload clear must not repeat one another.
TEST(OutputLinePeaks, PeakResetAndOverloadClearAreSeparateActions) {
  for (USHORT model : {0x20, 0x24}) {  // four- and eleven-register kinds
    SCOPED_TRACE(model);
    Card card(Config(model));
    card.sim.SetLinePeak(2, 0xFFFFF);
    card.sim.RaiseLineOverload(2);
    EXPECT_EQ(1u, card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD));
    EXPECT_FALSE(card.sim.LineOverload(2));
    EXPECT_EQ(0xFFFFFu, card.sim.LinePeak(2)) << "clearing the overload kept the peak";
    card.sim.RaiseLineOverload(2);
    EXPECT_EQ(0x7FFFFu >> 4, card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_PEAKMETER));
    EXPECT_EQ(0u, card.sim.LinePeak(2));
    EXPECT_TRUE(card.sim.LineOverload(2)) << "resetting the peak kept the overload";
    EXPECT_EQ(2u, card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD));
    for (int i = 0; i < 12; ++i) {
      card.sim.RaiseLineOverload(2);
      card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD);
    }
    EXPECT_EQ(9u, card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD)) << "the count stops at 9";
    EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD, 0));
    EXPECT_EQ(0u, card.Value(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_OVERLOAD));
  }
}

// ---- Eleven-register kind (PCI digital from firmware 24, PCIe digital below 8) ----
// Output line i: mix registers 256+8i..263+8i and 384+4i..386+4i, line register 464+i.

TEST(OutputLine11, AttenuationSumsUnityMuteAndHalves) {
  for (USHORT model : {0x24, 0x28}) {
    SCOPED_TRACE(model);
    Card card(Config(model, model == 0x28 ? 7 : 24));
    ASSERT_TRUE(card.mixer->HasOutputLine11());
    // Input 1 of line 0 plays channel 16 at unity after the defaults.
    EXPECT_EQ(0x100u | (16u << 9), card.sim.Peek(256) & 0x3FFF);
    struct Case { ULONG input; ULONG master; ULONG low9; };
    const Case cases[] = {{200, 100, 254}, {10, 20, 30}, {0, 0, 0x100 | 10}, {300, 0, 254}};
    for (const Case& k : cases) {
      card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, k.master);
      card.Set(LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_VOLUME, k.input);
      EXPECT_EQ(k.low9, card.sim.Peek(256) & 0x1FF) << k.input << "+" << k.master;
    }
    card.Set(LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_MUTE, 1);
    EXPECT_EQ(255u, card.sim.Peek(256) & 0x1FF);

    // Input 5 (counted from 0, LINE_PLAYMIX_6) lives in the high half of mix register 2; input 16
    // (LINE_PLAYMIX_17) in the low half of register 8, the first of the second block.
    EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_PLAYMIX_6, CONTROL_SOURCE, 7));
    EXPECT_EQ(7u, (card.sim.Peek(256 + 8 + 2) >> (16 + 9)) & 0x1F);
    EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_PLAYMIX_17, CONTROL_SOURCE, 9));
    EXPECT_EQ(9u, (card.sim.Peek(384 + 4) >> 9) & 0x1F);
    EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_DITHER, 1));
    EXPECT_TRUE(card.sim.Peek(256) & (1u << 14));
    ULONG out;
    EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PHASE, &out));
  }
}

TEST(OutputLine11, DisconnectReportsVolumeAndMute) {
  Card card(Config(0x24, 24));
  card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_SOURCE, 4);
  card.changes.clear();
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAYMIX_3, CONTROL_SOURCE, 32));
  std::vector<Change> expected = {{0, LINE_PLAYMIX_3, CONTROL_VOLUME},
                                  {0, LINE_PLAYMIX_3, CONTROL_MUTE},
                                  {0, LINE_PLAYMIX_3, CONTROL_SOURCE}};
  EXPECT_EQ(expected, card.changes);
  EXPECT_EQ(0xFFu, card.sim.Peek(257) & 0xFF);
}

// ---- Sixteen-register kind ----
// Hardware line h: mix registers 1024+16h.., control 1536+h, status 1568+h.

ULONG CodeOf(Card& card, ULONG h, ULONG pair, ULONG channel) {
  return (card.sim.Peek(1024 + 16 * h + pair / 2) >> (8 * (2 * (pair % 2) + channel))) & 0xFF;
}

TEST(OutputLine16, GainCodesClampAndMute) {
  Card card(Config(0x28, 14, 32));
  ASSERT_TRUE(card.mixer->HasOutputLine16());
  struct Case { LONG gain; LONG stored; ULONG code; };
  const Case cases[] = {{150, 120, 0}, {-1000, -960, 216}, {-3, -3, 24}, {0, 0, 24}, {-7, -7, 25}, {60, 60, 12}};
  for (const Case& k : cases) {
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_5, LINE_SRC_RECORD_3, CONTROL_MUTE, 0, 1));
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_5, LINE_SRC_RECORD_3, CONTROL_VOLUME, ULONG(k.gain), 1));
    EXPECT_EQ(ULONG(k.stored), card.Value(LINE_OUT_5, LINE_SRC_RECORD_3, CONTROL_VOLUME, 1)) << k.gain;
    EXPECT_EQ(k.code, CodeOf(card, 4, 3, 1)) << k.gain;
  }
  // Master gain is clamped to -960..0 and adds to every crosspoint.
  card.Set(LINE_OUT_5, LINE_NO_SOURCE, CONTROL_VOLUME, 30);
  EXPECT_EQ(0u, card.Value(LINE_OUT_5, LINE_NO_SOURCE, CONTROL_VOLUME));
  card.Set(LINE_OUT_5, LINE_NO_SOURCE, CONTROL_VOLUME, ULONG(-100));
  EXPECT_EQ(ULONG(-100), card.Value(LINE_OUT_5, LINE_NO_SOURCE, CONTROL_VOLUME));
  EXPECT_EQ(24u - (60 - 100) / 5, CodeOf(card, 4, 3, 1));
  // A muted crosspoint or line gives 0xFF whatever the gain.
  card.Set(LINE_OUT_5, LINE_SRC_RECORD_3, CONTROL_MUTE, 1, 1);
  EXPECT_EQ(0xFFu, CodeOf(card, 4, 3, 1));
  card.Set(LINE_OUT_5, LINE_SRC_RECORD_3, CONTROL_MUTE, 0, 1);
  card.Set(LINE_OUT_5, LINE_NO_SOURCE, CONTROL_MUTE, 1);
  for (ULONG pair = 0; pair < 32; ++pair) EXPECT_EQ(0xFFu, CodeOf(card, 4, pair, 0));
}

TEST(OutputLine16, UnchangedRegistersAreNotRewritten) {
  Card card(Config(0x28, 14, 32));
  // Line 0 plays channel 0 of play device 0 (pair 16, mix register 8, byte 0).
  card.Set(LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, ULONG(-60));
  EXPECT_EQ(std::vector<ULONG>{0xFFFFD800u | 36u}, card.sim.WritesTo(1024 + 8));  // channel 1 at -96 dB, pair 17 muted
  card.Set(LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, ULONG(-60));
  card.Set(LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, ULONG(-62));  // the same code
  card.Set(LINE_OUT_1, LINE_SRC_PLAY_2, CONTROL_VOLUME, ULONG(-62));  // muted pair: code unchanged
  EXPECT_EQ(1u, card.sim.WriteLog().size());
  card.sim.ClearLog();
  card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, ULONG(-10));
  EXPECT_EQ(1u, card.sim.WriteLog().size()) << "a master change writes only the registers whose codes changed";
}

TEST(OutputLine16, PairBoundsAndChannel) {
  Card card(Config(0x28, 14, 16));  // 8 record and 8 play devices
  ULONG out;
  EXPECT_EQ(HAL_BAD_LINE, card.Get(LINE_OUT_1, LINE_SRC_RECORD_9, CONTROL_VOLUME, &out));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_SRC_RECORD_9, CONTROL_VOLUME, 0));
  EXPECT_EQ(HAL_BAD_LINE, card.Get(LINE_OUT_1, LINE_SRC_PLAY_8, CONTROL_MUTE, &out));
  EXPECT_EQ(2u, card.Value(LINE_OUT_1, LINE_SRC_PLAY_7, CONTROL_NUMCHANNELS));
  // A channel beyond the pair's two would reach the next pair's entries.
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.Set(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0, 2));
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.Get(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, &out, 2));
  EXPECT_EQ(ULONG(-960), card.Value(LINE_OUT_1, LINE_SRC_RECORD_1, CONTROL_VOLUME, 1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PHASE, &out));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_SOURCE, 0));
}

TEST(OutputLine16, DefaultsAndTheMirrorOfA16OutputCard) {
  Card card(Config(0x28, 14, 16));
  CHalOutputLine16* line1 = card.mixer->GetOutputLine16(1);
  CHalOutputLine16* line17 = card.mixer->GetOutputLine16(17);
  // Line L plays channel L mod 2 of play device L/2 at 0 dB, nothing else; line 17 repeats line 1.
  for (CHalOutputLine16* line : {line1, line17}) {
    for (ULONG m = 0; m < 32; ++m) {
      EXPECT_EQ(m == 16 ? 0 : 1, line->GetMute(m, 0)) << m;
      EXPECT_EQ(-960, line->GetGain(m, 0));
      EXPECT_EQ(0, line->GetGain(m, 1));
    }
  }
  EXPECT_EQ(24u, CodeOf(card, 17, 16, 1));
  EXPECT_EQ(216u, CodeOf(card, 17, 16, 0));

  // A set on output 3 also drives output 19.
  card.Set(LINE_OUT_3, LINE_SRC_PLAY_1, CONTROL_VOLUME, ULONG(-200));
  card.Set(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_DITHER, 1);
  EXPECT_EQ(-200, card.mixer->GetOutputLine16(18)->GetGain(17, 0));
  EXPECT_EQ(1u, card.sim.Peek(1536 + 18) & 1);
  EXPECT_EQ(1u, card.sim.Peek(1536 + 2) & 1);
}

TEST(OutputLine16, Bridge2714Has16LinesOnHardwareLines0To7And16To23) {
  Card card(Config(0x14, 0xFFFF, 16, 0x27));
  ASSERT_EQ(0x2714, card.adapter.GetDeviceId());
  card.sim.ClearLog();
  card.Set(LINE_OUT_10, LINE_SRC_PLAY_0, CONTROL_MUTE, 0, 0);  // line 9 -> hardware line 17
  EXPECT_EQ(1u, card.sim.WritesTo(1024 + 16 * 17 + 8).size());
  EXPECT_TRUE(card.sim.WritesTo(1024 + 16 * 9 + 8).empty());
  EXPECT_TRUE(card.sim.WritesTo(1024 + 16 * 25 + 8).empty()) << "no mirror on this bridge";
  card.sim.SetLinePeak(17, 0x1230);
  EXPECT_EQ(0x123u, card.Value(LINE_OUT_10, LINE_NO_SOURCE, CONTROL_PEAKMETER));
}

TEST(OutputLine16, OverloadsAreCountedFromStatusReadsAndReportedUpTo9) {
  Card card(Config(0x33));
  for (int i = 0; i < 11; ++i) {
    card.sim.RaiseLineOverload(0);
    card.sim.SetLinePeak(0, 0x80000);
    EXPECT_EQ(0x7FFFFu >> 4, card.Value(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PEAKMETER));
  }
  EXPECT_EQ(11u, card.mixer->GetOutputLine16(0)->GetOverloadCount());
  EXPECT_EQ(9u, card.Value(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_OVERLOAD));
  card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_OVERLOAD, 0);
  EXPECT_EQ(0u, card.Value(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_OVERLOAD));
}

TEST(OutputLine16, AStatusOfAllOnesMarksTheCardGone) {
  Card card(Config(0x28, 14, 16));
  card.sim.SetGone(true);
  EXPECT_EQ(0u, card.Value(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PEAKMETER));
  EXPECT_TRUE(card.adapter.IsGone());
  EXPECT_EQ(0u, card.mixer->GetOutputLine16(0)->GetOverloadCount());
  card.sim.SetGone(false);
}

}  // namespace
