// Record channels through the record lines of the card mixer, against simulated cards.
#include "mixer_fixture.h"

using mixer_test::Card;
using mixer_test::Change;
using mixer_test::Config;

namespace {

// Control register of record channel i: 256+i (four-register models), 448+i (eleven),
// 1600+i (sixteen).
struct SourceCase {
  USHORT model;
  USHORT firmware;
  UCHAR converter;
  // Also tells the width of the source field: seven bits at base 1600, six bits at the others.
  ULONG controlBase;
  ULONG value;
  HalStatus status;
  ULONG field;  // hardware source number written, when accepted
};

// A selection counts only the sources a user can choose, while the hardware field has gaps, so an
// offset is added above a limit. On model 0x20, 8 becomes 8 + 24 = 32 and 39 becomes 63, the
// largest six-bit value. On model 0x28, 96 + 32 = 128 no longer fits seven bits. The bridges
// accept a selection that is too high and cap the field instead: with converter 0x27, 40 + 8 = 48
// is written as 31.
TEST(RecordChannel, SourceMapsPerModelAndRefusesWhatDoesNotFit) {
  const SourceCase cases[] = {
      {0x20, 0xFFFF, 0, 256, 8, HAL_SUCCESS, 32},  // PCI analog: above 7 add 24
      {0x20, 0xFFFF, 0, 256, 7, HAL_SUCCESS, 7},
      {0x20, 0xFFFF, 0, 256, 39, HAL_SUCCESS, 63},
      {0x20, 0xFFFF, 0, 256, 40, HAL_OUT_OF_RANGE, 0},  // 64 would alias onto source 0
      {0x24, 24, 0, 448, 16, HAL_SUCCESS, 32},          // other models: above 15 add 16
      {0x24, 24, 0, 448, 48, HAL_OUT_OF_RANGE, 0},
      {0x28, 14, 0, 1600, 31, HAL_SUCCESS, 31},         // sixteen-register: above 31 add 32
      {0x28, 14, 0, 1600, 32, HAL_SUCCESS, 64},
      {0x28, 14, 0, 1600, 96, HAL_OUT_OF_RANGE, 0},
      {0x28, 14, 0, 1600, 0x85, HAL_OUT_OF_RANGE, 0},   // bits beyond the selection field
      {0x14, 0xFFFF, 0x27, 1600, 10, HAL_SUCCESS, 18},  // 0x2714: above 7 add 8
      {0x14, 0xFFFF, 0x27, 1600, 40, HAL_SUCCESS, 31},  // bridges cap at 31
      {0x14, 0xFFFF, 0x26, 1600, 40, HAL_SUCCESS, 31},
      {0x14, 0xFFFF, 0x26, 1600, 10, HAL_SUCCESS, 10},
  };
  for (const SourceCase& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.model << " value " << std::dec << k.value);
    Card card(Config(k.model, k.firmware, 16, k.converter));
    // Each line holds a left and a right channel, so the left side of LINE_RECORD_1 is record
    // channel 2. Both the register and the selection are saved, because a refused value must
    // change neither.
    const ULONG before = card.sim.Peek(k.controlBase + 2);
    const ULONG beforeSource = card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT);
    EXPECT_EQ(k.status, card.Set(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, k.value));
    const ULONG mask = k.controlBase == 1600 ? 0x7F : 0x3F;
    if (k.status == HAL_SUCCESS) {
      EXPECT_EQ(k.field, card.sim.Peek(k.controlBase + 2) & mask);
      // The selection has to be kept apart from the register. After a cap, 40 is stored in the
      // field as 31, and 40 could not be worked out from that.
      EXPECT_EQ(k.value, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT)) << "the selection, not the field";
      // An accepted value is reported exactly once; a refused one must not be reported at all.
      EXPECT_EQ((std::vector<Change>{{LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT}}), card.changes);
    } else {
      EXPECT_EQ(before, card.sim.Peek(k.controlBase + 2));
      EXPECT_EQ(beforeSource, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT));
      EXPECT_TRUE(card.changes.empty());
    }
  }
}

TEST(RecordChannel, SourceControlsOfTheLine) {
  Card card(Config(0x21));
  // Pentra-B cannot record sources 2-5; its channels 2-5 default to 0, 1, 0, 1.
  EXPECT_EQ(HAL_OUT_OF_RANGE, card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 3));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT, 6));
  EXPECT_EQ(0u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT));
  EXPECT_EQ(1u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT));
  EXPECT_EQ(6u, card.Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT));
  ULONG out;
  // Left and right are separate controls here, so the channel argument has no meaning for them and
  // index 1 is refused.
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, &out, 1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 1, 1));

  // Source 3 is accepted on this model, which shows that the refusal above depends on the model
  // and not on the value.
  Card other(Config(0x20));
  EXPECT_EQ(HAL_SUCCESS, other.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 3));
  // Default sources: i up to 7, then i + 16 on the PCI analog family.
  EXPECT_EQ(25u, other.Value(LINE_RECORD_4, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT));
}

TEST(RecordChannel, DefaultSourcesPerFamily) {
  Card aes50(Config(0x30, 14, 8));
  // Channel 1 starts on selection 33. The sixteen-register mapping adds 32 above 31, so its
  // register, 1601, holds 65.
  EXPECT_EQ(33u, aes50.Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT));
  EXPECT_EQ(65u, aes50.sim.Peek(1601) & 0x7F);
  Card digital(Config(0x24, 24));
  EXPECT_EQ(15u, digital.Value(LINE_RECORD_7, LINE_NO_SOURCE, CONTROL_SOURCE_RIGHT));
}

TEST(RecordChannel, DitherWidthFollowsSelectionOrStream) {
  Card card(Config(0x24, 24));
  CHalRecordChannel* rc = card.mixer->GetRecordChannel(0);
  // Reads the register anew at each use. Bits 8-9 hold the width code (1 for 16 bits, 2 for 20, 3
  // for 24), bit 10 turns dither on and bit 11 mutes.
  auto reg = [&] { return card.sim.Peek(448); };
  // Initially 24 bits: code 3, no dither bit although dither is on.
  EXPECT_EQ(3u, (reg() >> 8) & 3);
  EXPECT_FALSE(reg() & (1u << 10));
  // One method takes both user selections, which are small codes, and stream widths, which are bit
  // counts. A bit count changes the width only while the selection follows the stream, as it does
  // at the start.
  rc->SetDitherDepth(16);  // a 16-bit stream starts
  EXPECT_EQ(16, rc->GetDitherWidth());
  EXPECT_EQ(1u, (reg() >> 8) & 3);
  EXPECT_TRUE(reg() & (1u << 10));
  rc->SetDitherDepth(32);  // a 32-bit stream: stored as 24, not dithered
  EXPECT_EQ(24, rc->GetDitherWidth());
  EXPECT_EQ(3u, (reg() >> 8) & 3);
  EXPECT_FALSE(reg() & (1u << 10));
  rc->SetDitherDepth(2);   // user selection: 16 bits
  rc->SetDitherDepth(24);  // a 24-bit stream leaves the selection's width
  EXPECT_EQ(16, rc->GetDitherWidth());
  // The depth read back is still the code 2; the later 24 neither replaced it nor changed the
  // width.
  EXPECT_EQ(2, rc->GetDitherDepth());
  // Gives up the fixed width, so the 20 that follows takes effect where the 24 before it did not.
  rc->SetDitherDepth(5);   // follows the stream, like 0
  rc->SetDitherDepth(20);
  EXPECT_EQ(20, rc->GetDitherWidth());
  EXPECT_EQ(2u, (reg() >> 8) & 3);
  card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_DITHER, 0);
  EXPECT_FALSE(reg() & (1u << 10));
  card.Set(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 1);
  EXPECT_TRUE(reg() & (1u << 11));
  EXPECT_EQ(1u, card.Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE));
}

TEST(RecordChannel, DitherDepthOfALeftChannelAppliesToThePair) {
  Card card(Config(0x24, 24));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 2));
  EXPECT_EQ(2u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 0));
  EXPECT_EQ(2u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 1));
  EXPECT_EQ(16, card.mixer->GetRecordChannel(5)->GetDitherWidth());
  // Taken as a stream width and not as a selection: the code read back below is still 2.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 16));  // a bit count
  EXPECT_EQ(16, card.mixer->GetRecordChannel(4)->GetDitherWidth());
  // Naming the right channel ends the pairing for this call, so the left side keeps 2 while the
  // right becomes 3.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 3, 1));  // right only
  EXPECT_EQ(2u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 0));
  EXPECT_EQ(3u, card.Value(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, 1));
  EXPECT_TRUE(card.changes.empty()) << "dither changes are not reported";
}

TEST(RecordChannel, ChannelBeyondTheLineIsRefused) {
  Card card(Config(0x24, 24));
  ULONG out;
  for (USHORT c : {CONTROL_MUTE, CONTROL_DITHER, CONTROL_DITHER_DEPTH, CONTROL_PEAKMETER}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(HAL_BAD_ARGUMENT, card.Get(LINE_RECORD_0, LINE_NO_SOURCE, c, &out, 2));
    if (c != CONTROL_PEAKMETER) {
      EXPECT_EQ(HAL_BAD_ARGUMENT, card.Set(LINE_RECORD_0, LINE_NO_SOURCE, c, 1, 2));
    }
  }
  EXPECT_EQ(0u, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 0)) << "the next line is untouched";
  // On the last line the same sum, 14 + 5 = 19, would pass the end of the line's channels, which
  // stop at 15.
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.Set(LINE_RECORD_7, LINE_NO_SOURCE, CONTROL_MUTE, 1, 5));
}

TEST(RecordChannel, PeakIsShiftedAndReset) {
  struct Case { USHORT model; USHORT firmware; ULONG channel; bool resetBySoftware; };
  for (const Case& k : {Case{0x20, 0xFFFF, 3, true}, Case{0x24, 24, 3, true}, Case{0x33, 0xFFFF, 3, false}}) {
    SCOPED_TRACE(k.model);
    Card card(Config(k.model, k.firmware));
    card.sim.SetRecordPeak(k.channel, 0xFFFFF);
    EXPECT_EQ(0x7FFFFu >> 4, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_PEAKMETER, 1));
    // Reading a peak also clears it, so each reading covers only the time since the one before,
    // and a second reading gives 0.
    EXPECT_EQ(0u, card.sim.RecordPeak(k.channel));
    EXPECT_EQ(0u, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_PEAKMETER, 1));
    if (k.resetBySoftware) {
      // On these models the driver clears the peak by writing to the channel's peak register: 387
      // on model 0x20 and 483 on 0x24.
      EXPECT_FALSE(card.sim.WritesTo(k.model == 0x20 ? 384 + k.channel : 480 + k.channel).empty());
    }
  }
}

}  // namespace
