// The analyser view: band bars (scale, fall and hold), the panel against a simulated converter
// (bands, source register read-back and writes, faders, mutes), the source popup, the shared
// peak-hold and fall-rate state, the settings and the pictures.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>

#include "MetersRTA.h"
#include "MidiDevice.h"
#include "PopupMeterSource.h"
#include "RTAMeter.h"
#include "SimTransport.h"
#include "widgets/Images.h"
#include "widget_test_support.h"

namespace {

// The shared meter state back to its start for every test.
class SharedState : public ::testing::Test {
 protected:
  // The meter settings are globals and the clock and modifier keys are process-wide, so a value
  // left by one test would shift the numbers expected in the next. The fall rate of 2 set here is
  // what the counts of 96 updates and of two segments per update rest on.
  void SetUp() override {
    vorn::clock::Reset();
    rtaAutoReset = true;
    rtaDecayRate = 2;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
  }
  void TearDown() override {
    // The dialog script is static and may capture locals of the test body by reference, as the
    // popup test does with its counter, so it must be gone before another test presses a source
    // button.
    MetersRTA::SetSourceDialog(nullptr);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    vorn::clock::Reset();
  }
};

// ---- RTAMeter ----

class Meter : public SharedState {
 protected:
  void SetUp() override {
    // The base SetUp has to be called by hand because this override hides it. A height of 384 px
    // gives 192 segments of 2 px, so segment n starts at row 2 * n; the pixel numbers in the tests
    // below follow from that.
    SharedState::SetUp();
    meter.setBounds(0, 0, 15, 384);
  }
  RTAMeter meter;
};

TEST_F(Meter, MagnitudeToSegmentOnA48DbScale) {
  EXPECT_EQ(meter.GetSegments(), 192);
  EXPECT_FLOAT_EQ(meter.GetDbPerSegment(), 0.25f);
  struct Case {
    int32_t magnitude;
    int level;
  };
  const Case cases[] = {
      {524288, 0},       // full scale
      {524288 / 2, 24},  // -6.02 dB
      {0, 192},          // silence
      {-5, 192},         // nothing below zero is louder than silence
      {-524288, 192},
      {1 << 24, 0},  // above full scale fills the bar
      {2077, 192},   // -48.04 dB: below the scale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magnitude);
    // Each case needs a fresh meter, because a bar falls by the decay rate and not at once. On a
    // shared meter the half-scale case, coming after full scale, would read 2 instead of 24.
    RTAMeter m;
    m.setBounds(0, 0, 15, 384);
    m.SetLevel(c.magnitude);
    EXPECT_EQ(m.GetLevel(), c.level);
  }
}

// At two segments per update the 192 segments take 96 updates. The min() caps the expected value
// at the empty level.
TEST_F(Meter, AFullBarNeedsNinetySixUpdatesToEmptyAtRateTwo) {
  meter.SetLevel(524288);
  ASSERT_EQ(meter.GetLevel(), 0);
  for (int i = 1; i <= 96; ++i) {
    meter.SetLevel(0);
    ASSERT_EQ(meter.GetLevel(), std::min(2 * i, 192)) << "update " << i;
  }
  EXPECT_EQ(meter.GetLevel(), 192);

  // The rate is read at every update; a rising bar jumps at once.
  rtaDecayRate = 3;
  meter.SetLevel(524288);
  EXPECT_EQ(meter.GetLevel(), 0);
  meter.SetLevel(0);
  EXPECT_EQ(meter.GetLevel(), 3);
}

// The hold is counted in updates, not in time: 125 updates below the peak leave the line alone and
// the 126th moves it. The bar itself needs 12 updates at rate 2 to settle on segment 24.
TEST_F(Meter, PeakHoldsFor125UpdatesThenFallsOneSegmentEach) {
  meter.SetLevel(524288);
  EXPECT_EQ(meter.GetPeak(), 0);
  for (int i = 1; i <= 125; ++i) {
    meter.SetLevel(524288 / 2);  // level 24, below the peak
    ASSERT_EQ(meter.GetPeak(), 0) << "update " << i;
  }
  meter.SetLevel(524288 / 2);
  EXPECT_EQ(meter.GetPeak(), 1);
  meter.SetLevel(524288 / 2);
  EXPECT_EQ(meter.GetPeak(), 2);
  // Once the bar meets the falling line, the line sits on the bar and holds again.
  for (int i = 0; i < 30; ++i) meter.SetLevel(524288 / 2);
  // The line stood at 2, so 22 of the 30 updates bring it to 24. The other 8 must not push it
  // below the bar, and a hold count of 0 shows that a line resting on its bar is not using up its
  // hold.
  EXPECT_EQ(meter.GetPeak(), 24);
  EXPECT_EQ(meter.GetHoldCount(), 0);
}

TEST_F(Meter, ManualHoldKeepsThePeakUntilReset) {
  rtaAutoReset = false;
  meter.SetLevel(524288);
  // 300 updates are well past the automatic hold: with automatic reset on, the line would have
  // fallen 300 - 125 = 175 segments by now, so a peak of 0 can only come from the manual mode.
  for (int i = 0; i < 300; ++i) meter.SetLevel(0);
  EXPECT_EQ(meter.GetPeak(), 0);
  EXPECT_EQ(meter.GetLevel(), 192);

  // Reset: the line jumps to the bar (the bottom) and leaves no line.
  meter.ResetPeak();
  EXPECT_EQ(meter.GetPeak(), 192);

  // A reset above an empty-falling bar starts the line falling at once, also in manual mode.
  meter.SetLevel(524288);
  meter.SetLevel(0);  // bar 2
  meter.ResetPeak();  // peak 2
  meter.SetLevel(0);
  // The bar is at 4 after this update while the line is at 3, so the line moved one segment by
  // itself and neither waited for a hold nor jumped to the bar.
  EXPECT_EQ(meter.GetPeak(), 3);
}

TEST_F(Meter, FallingPeakReachingTheBottomLeavesNoLine) {
  meter.SetLevel(524288);
  // The bar is empty after 96 updates, but the line still holds for 125 and then needs one update
  // for each of the 192 segments to the bottom, 317 in all.
  for (int i = 0; i < 125 + 192; ++i) meter.SetLevel(0);
  EXPECT_EQ(meter.GetPeak(), 192);
  EXPECT_EQ(meter.GetHoldCount(), 0);
}

// The repainted strip runs from six segments above the peak line to one segment below the lower of
// the old and new bar tops, cut to the meter. A strip too small would leave stale pixels on
// screen; one too large costs drawing on every refresh of many meters.
TEST_F(Meter, RepaintsOnlyTheStripThatChanged) {
  auto& spy = widget_test::RepaintSpy::Attach(meter);
  using R = juce::Rectangle<int>;
  meter.SetLevel(0);  // empty and no peak line: nothing moves
  EXPECT_EQ(spy.Count(), 0);

  meter.SetLevel(524288 / 2);  // up to segment 24: from six segments above the peak to the old top
  ASSERT_EQ(spy.areas.size(), 1u);
  // The new peak is segment 24, so the strip starts at (24 - 6) * 2 = 36. The old bar top was the
  // bottom edge, 384, which leaves a height of 384 - 36 = 348.
  EXPECT_EQ(spy.areas[0], R(0, 36, 15, 348));  // cut at the bottom
  EXPECT_EQ(spy.whole, 0);

  spy.Clear();
  meter.SetLevel(0);  // falls two segments under the held peak
  ASSERT_EQ(spy.areas.size(), 1u);
  // The peak is still 24, so the top stays at 36. The bar is now at segment 26, and 26 * 2 + 2 =
  // 54 ends the strip, giving a height of 18.
  EXPECT_EQ(spy.areas[0], R(0, 36, 15, 18));

  // A peak line falling onto the bottom clears the bottom 8 px.
  int updates = 1;
  for (; updates < 400 && meter.GetPeak() < 192; ++updates) {
    // Clearing inside the loop leaves just the areas of the last update in the spy, the one that
    // moves the line from segment 191 to 192. The count starts at 1 because the fall checked above
    // already used one update of the hold.
    spy.Clear();
    meter.SetLevel(0);
  }
  // The bar reaches the bottom long before the line, after (192 - 24) / 2 = 84 updates, so the
  // last repaint is due to the line alone.
  EXPECT_EQ(updates, 125 + 168);  // holds 125 updates, then one segment each from 24 to 192
  ASSERT_FALSE(spy.areas.empty());
  EXPECT_EQ(spy.areas[0], R(0, 376, 15, 8));
  spy.Clear();
  meter.SetLevel(0);
  EXPECT_EQ(spy.Count(), 0);
}

// A steady bar under a holding line repaints nothing; the line's fall does.
TEST_F(Meter, SteadyBarUnderAHoldingLineRepaintsNothing) {
  meter.SetLevel(524288);
  int updates = 0;
  // Lets the bar fall to segment 24, which takes 12 updates, before the spy is attached, so that
  // the repaints of the falling bar are not counted. The limit of 200 ends the loop if the bar
  // never gets there.
  for (; updates < 200 && meter.GetLevel() != 24; ++updates) meter.SetLevel(524288 / 2);
  ASSERT_EQ(meter.GetLevel(), 24);
  ASSERT_EQ(meter.GetPeak(), 0);
  auto& spy = widget_test::RepaintSpy::Attach(meter);
  // Goes on from the same counter, so that the settling updates count towards the hold and exactly
  // 125 have passed when the loop ends.
  for (; updates < 125; ++updates) meter.SetLevel(524288 / 2);
  EXPECT_EQ(spy.Count(), 0);
  EXPECT_EQ(meter.GetPeak(), 0);

  meter.SetLevel(524288 / 2);  // the hold is over: the line falls a segment
  EXPECT_EQ(meter.GetPeak(), 1);
  ASSERT_EQ(spy.areas.size(), 1u);
  // The line is near the top, so the six segments above it are cut at row 0. The strip still
  // reaches past the bar's top at segment 24: 24 * 2 + 2 = 50.
  EXPECT_EQ(spy.areas[0], juce::Rectangle<int>(0, 0, 15, 50));
}

TEST_F(Meter, PaintsTheLitBarThroughTheGradientOverTheUnlitColour) {
  meter.SetLevel(524288 / 2);  // bar top at row 48
  juce::Image image(juce::Image::ARGB, 15, 384, true);
  {
    // The graphics context lives in its own block, so that drawing has ended before the pixels are
    // read.
    juce::Graphics g(image);
    meter.paintEntireComponent(g, true);
  }
  EXPECT_EQ(image.getPixelAt(7, 10).getARGB(), RTAMeter::kUnlitColour);
  // Row 47 is the last one above the bar, whose top is 24 * 2 = 48. Checking both sides of that
  // edge catches a bar drawn one row off.
  EXPECT_EQ(image.getPixelAt(7, 47).getARGB(), RTAMeter::kUnlitColour);
  const juce::Colour top = image.getPixelAt(7, 48);
  const juce::Colour bottom = image.getPixelAt(7, 383);
  EXPECT_GT(top.getRed(), 150);  // near the red end
  EXPECT_GT(bottom.getBlue(), 200);
  EXPECT_LT(bottom.getRed(), 10);
}

// The lit rows come from a picture of the whole bar drawn once: what reaches the screen must be
// what a gradient fill of those rows gives, whole or repainted in part, at any zoom.
TEST_F(Meter, TheLitBarMatchesAGradientFillWholeOrInPartAtEveryScale) {
  // Peak line and bar are moved apart on purpose, so the picture has two lit areas with unlit rows
  // between them. Ten updates bring the bar to segment 20, row 40, and are too few to end the
  // line's hold.
  meter.SetLevel(524288);  // peak line at the top
  for (int i = 0; i < 10; ++i) meter.SetLevel(524288 / 2);  // bar falls to segment 20
  ASSERT_EQ(meter.GetLevel(), 20);
  ASSERT_EQ(meter.GetPeak(), 0);
  struct Case {
    const char* name;
    float scale;
    juce::Rectangle<int> clip;  // in the meter's own pixels
    int tolerance;
  };
  const Case cases[] = {
      {"whole, 1:1", 1.0f, {0, 0, 15, 384}, 0},
      {"the strip a fall repaints, 1:1", 1.0f, {0, 30, 15, 20}, 0},
      {"rows past the clip, 1:1", 1.0f, {3, 100, 6, 50}, 0},
      {"whole, zoomed 1.5", 1.5f, {0, 0, 15, 384}, 3},
      {"a strip, zoomed 1.5", 1.5f, {0, 30, 15, 20}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = juce::roundToInt(15 * c.scale), h = juce::roundToInt(384 * c.scale);
    // Both pictures go through the same scale and clip, so any difference comes from the painting
    // alone. The scale is set before the clip, which makes the clip rectangle count in the meter's
    // own pixels and not in those of the zoomed image.
    auto render = [&](auto paint) {
      juce::Image image(juce::Image::ARGB, w, h, true);
      juce::Graphics g(image);
      g.addTransform(juce::AffineTransform::scale(c.scale));
      g.reduceClipRegion(c.clip);
      paint(g);
      return image;
    };
    const juce::Image shown = render([&](juce::Graphics& g) { meter.paintEntireComponent(g, true); });
    // The expected picture is built without the meter's paint code: the gradient is laid over the
    // full height and only the lit rows are filled, so each row keeps the colour of its position
    // whatever the bar's level.
    const juce::Image wanted = render([&](juce::Graphics& g) {
      g.fillAll(juce::Colour(RTAMeter::kUnlitColour));
      g.setGradientFill(RTAMeter::Gradient());
      g.fillRect(0, 0, 15, 1);      // the peak line
      g.fillRect(0, 40, 15, 344);   // the bar
    });
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const juce::Colour a = shown.getPixelAt(x, y), b = wanted.getPixelAt(x, y);
        // Keeps the largest difference of any colour channel over the whole image. At 1:1 it must
        // be 0; the zoomed cases allow 3 levels of 255, as scaling a picture and scaling a
        // gradient round differently.
        worst = std::max({worst, std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                          std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())});
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

// ---- The panel on a simulated converter ----

// A converter device whose register image the test writes directly (as replies would).
class ImageDevice : public CMidiDevice {
 public:
  // Changes the device's image without sending anything, so the simulated unit does not see the
  // value and the wire log stays as it was. That is what lets a test tell a read-back from a
  // write.
  void Set(uint16_t address, uint8_t value) { registers[address] = value; }
  // A band takes two registers, low byte first. Band 29 with 16384 (0x4000) puts 0x00 at first +
  // 58 and 0x40 at first + 59.
  void SetBand(uint16_t first, int band, uint16_t value) {
    Set(static_cast<uint16_t>(first + 2 * band), static_cast<uint8_t>(value & 0xff));
    Set(static_cast<uint16_t>(first + 2 * band + 1), static_cast<uint8_t>(value >> 8));
  }
};

class Owner : public KestListOwner {
 public:
  // An index outside the list gives null, which a panel has to accept as having no converter.
  // Tests use this by clearing the list or by opening a panel with index 1. The pointers are not
  // owned.
  CMidiDevice* GetKest(int index) override {
    return index >= 0 && index < static_cast<int>(kests.size()) ? kests[static_cast<size_t>(index)] : nullptr;
  }
  std::vector<CMidiDevice*> kests;
};

class Panel : public SharedState {
 protected:
  void SetUp() override {
    SharedState::SetUp();
    sim.AddUnit();
    device.Attach(&sim, 0);
    // A known start for every register the tests read back: source Line Out, both volumes at 192
    // (0 dB), a phones output present, nothing muted and silent bands. These values exist in the
    // image only.
    device.Set(KEST_REG_METER_SOURCE, 0x00);
    device.Set(KEST_REG_MONITOR_VOLUME, 192);
    device.Set(KEST_REG_PHONES_VOLUME, 192);
    device.Set(KEST_REG_OUTPUT_FLAGS, 0x04);
    device.Set(KEST_REG_OUTPUT_MUTE, 0);
    for (int b = 0; b < MetersRTA::kBands; ++b) {
      device.SetBand(KEST_REG_BANDS_LEFT, b, 0);
      device.SetBand(KEST_REG_BANDS_RIGHT, b, 0);
    }
    owner.kests = {&device};
    // Empties the log last, so that HostWrites() counts from the start of the test body and not
    // from the attaching above.
    sim.Face(0).ClearWireLog();
  }
  void TearDown() override {
    owner.kests.clear();
    SharedState::TearDown();
  }
  // The converter's side: the host's register writes as the unit received them.
  uint8_t Unit(uint16_t address) { return sim.Converter(0).Peek(address); }
  size_t HostWrites() {
    size_t n = 0;
    // Lines starting with '>' are those sent by the host. The comparison adds 1 or 0 to the count.
    for (const std::string& line : sim.Face(0).WireLog()) n += line[0] == '>';
    return n;
  }
  // Scripts the source dialog: clicks the source's button, or closes it without one (-1).
  static void Choose(int id) {
    // The id is captured by value because the script runs after Choose() has returned. Closing
    // gives 0, which is also the id of Line In, so the result alone cannot tell the two apart; a
    // click also makes the popup's WasChosen() true.
    MetersRTA::SetSourceDialog([id](PopupMeterSource& popup, MetersRTA&) {
      if (id < 0) return 0;
      popup.buttonClicked(popup.GetSourceButton(id));
      return popup.GetSelectedSource();
    });
  }

  // Members are destroyed in reverse order, so the transport has to be declared before the device
  // attached to it.
  CSimTransport sim;
  ImageDevice device;
  Owner owner;
};

// A band value is a power with 65536 as full scale, and the magnitude an amplitude with 524288 as
// full scale, so the conversion takes a square root: 16384 is a quarter of full power, which gives
// half the amplitude, 262144.
TEST(RtaMagnitude, BandValueAndScale) {
  struct Case {
    uint16_t value;
    int scaleDb;
    int32_t magnitude;
  };
  const Case cases[] = {
      {0xffff, 0, 524284},
      {0, 3, 0},
      {0, 30, 0},
      {16384, 0, 262144},
      {16384, 6, 523046},     // +6 dB doubles (x 1.995)
      {0xffff, 30, 16579315},  // x 31.62, above full scale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.scaleDb << " dB");
    EXPECT_NEAR(RtaBandMagnitude(c.value, RtaScaleFactor(c.scaleDb)), c.magnitude, 2);
  }
  // At the default 3 dB a half-power band reaches the top of the bar.
  RTAMeter meter;
  meter.setBounds(0, 0, 15, 384);
  // Half power is -3.01 dB and the scale adds 3 dB. The remaining -0.01 dB is less than one
  // segment, so the bar is full.
  meter.SetLevel(RtaBandMagnitude(32768, RtaScaleFactor(3)));
  EXPECT_EQ(meter.GetLevel(), 0);
}

// The factor is for amplitudes, 10 to the power dB / 20, so 6 dB is about 2 and not 4.
TEST(RtaScale, StepsAreDecibels) {
  EXPECT_FLOAT_EQ(RtaScaleFactor(0), 1.0f);
  EXPECT_NEAR(RtaScaleFactor(3), 1.413, 0.001);
  EXPECT_NEAR(RtaScaleFactor(6), 1.995, 0.001);
  EXPECT_NEAR(RtaScaleFactor(30), 31.62, 0.01);
  // Every step of 3 dB multiplies by the same factor.
  for (int db = 3; db <= 30; db += 3)
    EXPECT_NEAR(RtaScaleFactor(db) / RtaScaleFactor(db - 3), RtaScaleFactor(3), 1e-4) << db;
}

TEST_F(Panel, BandsFeedTheirMetersLeftAndRight) {
  device.SetBand(KEST_REG_BANDS_LEFT, 0, 0xffff);
  device.SetBand(KEST_REG_BANDS_LEFT, 29, 16384);
  device.SetBand(KEST_REG_BANDS_RIGHT, 5, 4096);
  // The bands are set before the panel is built, and the levels are checked without a timer
  // callback, so the constructor has to do a first refresh.
  MetersRTA panel(&owner, 0);  // scale 3 dB
  EXPECT_EQ(panel.LeftMeter(0).GetLevel(), 0);
  // 16384 is -6.02 dB and the scale adds 3, so the bar stands at 3.02 / 0.25 = 12 segments. In the
  // same way 4096 is -12.04 dB, which becomes -9.04 dB and segment 36.
  EXPECT_EQ(panel.LeftMeter(29).GetLevel(), 12);  // -3 dB
  EXPECT_EQ(panel.RightMeter(5).GetLevel(), 36);  // -9 dB
  EXPECT_EQ(panel.LeftMeter(5).GetLevel(), 192);
  EXPECT_EQ(panel.RightMeter(0).GetLevel(), 192);
  EXPECT_EQ(panel.RightMeter(29).GetLevel(), 192);

  // Scale up to 6 dB: the same bands rise by 3 dB (12 segments) at the next refresh.
  panel.buttonClicked(&panel.ScaleUpButton());
  // The new scale reaches the bars with the refresh, not with the click. The bars rise here, so
  // they are at their new level after a single callback.
  panel.timerCallback();
  EXPECT_EQ(panel.LeftMeter(29).GetLevel(), 0);
  EXPECT_EQ(panel.RightMeter(5).GetLevel(), 24);
}

// The lowest bit and the top two bits do not matter: 0x20 and 0x21 give the same source, as do
// 0x04 and 0xc4. Codes without a name still get a source number of 16 or more and show "None",
// while 0x23 and 0x25 leave the source as it was.
TEST_F(Panel, SourceReadBackFromRegister21) {
  struct Case {
    uint8_t reg;
    int source;  // -1: unchanged
    const char* text;
  };
  const Case cases[] = {
      {0x20, 0, "Line In"},       {0x21, 0, "Line In"},      {0x26, 1, "Digital In"},
      {0x23, -1, nullptr},        {0x25, -1, nullptr},       {0x28, 16, "None"},
      {0x37, 23, "None"},         {0x38, 8, "ADAT In 1&2"},  {0x3f, 11, "ADAT In 7&8"},
      {0x00, 2, "Line Out"},      {0x02, 7, "Phones"},       {0x04, 3, "Monitor Out"},
      {0x06, 4, "AES Out"},       {0x08, 6, "SPDIF Opt"},    {0x09, 6, "SPDIF Opt"},
      {0x0a, 5, "SPDIF Coax"},    {0x0c, 14, "ADAT Out 5&6"}, {0x0f, 15, "ADAT Out 7&8"},
      {0x10, 24, "None"},         {0x1f, 31, "None"},        {0xc4, 3, "Monitor Out"},
  };
  MetersRTA panel(&owner, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register 21 = " << int(c.reg));
    // Every case starts from Monitor Out, source 3, so that a code which must change nothing is
    // checked against a known source and not against the result of the case before.
    device.Set(KEST_REG_METER_SOURCE, 0x04);  // Monitor Out
    panel.timerCallback();
    device.Set(KEST_REG_METER_SOURCE, c.reg);
    panel.timerCallback();
    EXPECT_EQ(panel.GetMeterSource(), c.source < 0 ? 3 : c.source);
    EXPECT_EQ(panel.SourceButton().getButtonText(), c.source < 0 ? "Monitor Out" : c.text);
  }
}

// Two ids can share a register value: 12 writes 0x08, which reads back as source 6, and 13 writes
// 0x0a, which reads back as 5. The button therefore shows the chosen id's own name first and the
// read-back name after the next refresh.
TEST_F(Panel, ChosenSourceIsWrittenToRegister21) {
  struct Case {
    int id;
    uint8_t reg;
    const char* readBack;
  };
  const Case cases[] = {
      {0, 0x20, "Line In"},        {7, 0x02, "Phones"},         {11, 0x3e, "ADAT In 7&8"},
      {12, 0x08, "SPDIF Opt"},     {13, 0x0a, "SPDIF Coax"},    {3, 0x04, "Monitor Out"},
  };
  MetersRTA panel(&owner, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Choose(c.id);
    panel.buttonClicked(&panel.SourceButton());
    EXPECT_EQ(panel.GetMeterSource(), c.id);
    EXPECT_EQ(panel.SourceButton().getButtonText(), GetMeterSourceName(c.id));
    EXPECT_EQ(Unit(KEST_REG_METER_SOURCE), c.reg);
    // The write must reach the device's image as well as the unit. Otherwise the next refresh
    // would read the old register and undo the choice on screen.
    EXPECT_EQ(device.GetRegister(KEST_REG_METER_SOURCE), c.reg);
    panel.timerCallback();
    EXPECT_EQ(panel.SourceButton().getButtonText(), c.readBack);
  }
}

TEST_F(Panel, ACancelledSourcePopupChangesNothing) {
  device.Set(KEST_REG_METER_SOURCE, 0x0a);  // SPDIF Coax
  MetersRTA panel(&owner, 0);
  // The closed dialog returns 0, the id of Line In. A panel that took the result without asking
  // whether a button was clicked would switch from SPDIF Coax to Line In here.
  Choose(-1);
  panel.buttonClicked(&panel.SourceButton());
  EXPECT_EQ(panel.GetMeterSource(), 5);
  EXPECT_EQ(panel.SourceButton().getButtonText(), "SPDIF Coax");
  EXPECT_EQ(HostWrites(), 0u);
}

TEST_F(Panel, PopupLightsTheCurrentSource) {
  MetersRTA panel(&owner, 0);
  // The values tell the outcomes apart: -2 means the dialog never ran, -1 that no button was lit,
  // 99 that more than one was, and anything else is the id of the single lit button.
  int lit = -2;
  MetersRTA::SetSourceDialog([&lit](PopupMeterSource& popup, MetersRTA&) {
    lit = -1;
    for (int id = 0; id < PopupMeterSource::kButtons; ++id)
      if (popup.GetSourceButton(id)->getToggleState()) lit = lit == -1 ? id : 99;
    EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(0, 0, 407, 268));
    return 0;  // closed
  });

  device.Set(KEST_REG_METER_SOURCE, 0x3c);  // ADAT In 5&6
  panel.timerCallback();
  panel.buttonClicked(&panel.SourceButton());
  EXPECT_EQ(lit, 10);

  // Sources from 16 up have no button of their own, so the popup must open with none lit and not
  // fall back to some other one.
  device.Set(KEST_REG_METER_SOURCE, 0x12);  // an unnamed output pair: source 25
  panel.timerCallback();
  panel.buttonClicked(&panel.SourceButton());
  EXPECT_EQ(lit, -1);
}

TEST(RtaPopup, ClickingEndsTheDialogWithTheButtonsId) {
  struct Selector : MeterSelector {
    int GetMeterSource() override { return 7; }
  } selector;
  PopupMeterSource popup(&selector);
  EXPECT_TRUE(popup.GetSourceButton(7)->getToggleState());
  EXPECT_EQ(popup.GetSourceButton(7)->getButtonText(), "Phones");
  EXPECT_EQ(popup.GetSourceButton(14)->getButtonText(), "5&6");
  EXPECT_EQ(popup.GetSourceButton(14)->getBounds(), juce::Rectangle<int>(325, 101, 55, 35));

  // In a modal parent, a click (also on the lit button) ends its modal state with the id.
  juce::Component parent;
  parent.addAndMakeVisible(popup);
  int result = -1;
  // JUCE delivers the modal result through the message queue, not from inside the click. That is
  // why the modal state is over at once, but the result is checked only after the message loop has
  // run.
  parent.enterModalState(false, juce::ModalCallbackFunction::create([&result](int r) { result = r; }));
  popup.buttonClicked(popup.GetSourceButton(7));
  EXPECT_FALSE(parent.isCurrentlyModal());
  juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(popup.WasChosen());
  // The popup is a local object that the parent does not own, so it is taken out before either of
  // them is destroyed.
  parent.removeChildComponent(&popup);

  // Without a selector the popup falls back to source 2, Line Out, the same source a panel without
  // a converter shows.
  PopupMeterSource none(nullptr);
  EXPECT_EQ(none.GetSelectedSource(), 2);
  EXPECT_TRUE(none.GetSourceButton(2)->getToggleState());
  EXPECT_FALSE(none.WasChosen());
}

TEST_F(Panel, SourceButtonNamesItsSourceWithoutAConverter) {
  owner.kests.clear();
  MetersRTA panel(&owner, 0);
  EXPECT_EQ(panel.SourceButton().getButtonText(), "Line Out");
  // Gestures change the controls only.
  Choose(9);
  panel.buttonClicked(&panel.SourceButton());
  EXPECT_EQ(panel.SourceButton().getButtonText(), "ADAT In 3&4");
  panel.MonitorFader().setValue(-20.0, juce::sendNotificationSync);
  EXPECT_EQ(panel.MonitorValue().getButtonText(), "-20.0");
  panel.buttonClicked(&panel.MonitorMuteButton());
  EXPECT_TRUE(panel.MonitorMuteButton().getToggleState());
  EXPECT_EQ(HostWrites(), 0u);
}

// A volume register counts half decibels, with 192 as 0 dB: 120 gives (120 - 192) / 2 = -36.0.
// Register 0 is the bottom of the fader and reads "off" instead of -96.0.
TEST_F(Panel, FadersAndMutesFollowTheConverter) {
  struct Case {
    uint8_t reg;
    double fader;
    const char* text;
  };
  const Case cases[] = {
      {192, 0.0, "0.0"}, {191, -0.5, "-0.5"}, {1, -95.5, "-95.5"}, {0, -96.0, "off"}, {120, -36.0, "-36.0"},
  };
  MetersRTA panel(&owner, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reg));
    device.Set(KEST_REG_MONITOR_VOLUME, c.reg);
    device.Set(KEST_REG_PHONES_VOLUME, c.reg);
    panel.timerCallback();
    EXPECT_DOUBLE_EQ(panel.MonitorFader().getValue(), c.fader);
    EXPECT_EQ(panel.MonitorValue().getButtonText(), c.text);
    EXPECT_DOUBLE_EQ(panel.PhonesFader().getValue(), c.fader);
    EXPECT_EQ(panel.PhonesValue().getButtonText(), c.text);
  }
  // Moving a fader to follow the register must not notify, or each refresh would send the value
  // back to the converter.
  EXPECT_EQ(HostWrites(), 0u);  // read back, not sent again

  // One bit of a pair is enough to light its mute button: 0x10 belongs to Monitor Out and 0x04 to
  // Phones.
  device.Set(KEST_REG_OUTPUT_MUTE, 0x10);
  panel.timerCallback();
  EXPECT_TRUE(panel.MonitorMuteButton().getToggleState());
  EXPECT_FALSE(panel.PhonesMuteButton().getToggleState());
  device.Set(KEST_REG_OUTPUT_MUTE, 0x04);
  panel.timerCallback();
  EXPECT_FALSE(panel.MonitorMuteButton().getToggleState());
  EXPECT_TRUE(panel.PhonesMuteButton().getToggleState());

  // No phones output: "out" and the phones controls disabled.
  device.Set(KEST_REG_OUTPUT_FLAGS, 0);
  panel.timerCallback();
  EXPECT_EQ(panel.PhonesValue().getButtonText(), "out");
  EXPECT_FALSE(panel.PhonesFader().isEnabled());
  EXPECT_FALSE(panel.PhonesMuteButton().isEnabled());
  device.Set(KEST_REG_OUTPUT_FLAGS, 4);
  panel.timerCallback();
  EXPECT_TRUE(panel.PhonesFader().isEnabled());
  EXPECT_EQ(panel.PhonesValue().getButtonText(), "-36.0");
}

TEST_F(Panel, FaderMovesWriteTheVolumeRegister) {
  struct Case {
    double value;
    uint8_t reg;
    const char* text;
  };
  const Case cases[] = {
      {-96.0, 1, "-95.5"},  // the bottom never writes 0 ("off")
      {-95.5, 1, "-95.5"},
      {-95.0, 2, "-95.0"},
      {-20.5, 151, "-20.5"},
      {0.0, 192, "0.0"},
  };
  MetersRTA panel(&owner, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // JUCE sends no notification when a slider is set to the value it already has, so the fader is
    // first moved elsewhere silently. The row for 0.0 needs a different start, -1.0.
    panel.MonitorFader().setValue(c.value == 0.0 ? -1.0 : 0.0, juce::dontSendNotification);
    panel.MonitorFader().setValue(c.value, juce::sendNotificationSync);
    EXPECT_EQ(Unit(KEST_REG_MONITOR_VOLUME), c.reg);
    EXPECT_EQ(device.GetRegister(KEST_REG_MONITOR_VOLUME), c.reg);
    EXPECT_EQ(panel.MonitorValue().getButtonText(), c.text);
  }
  panel.PhonesFader().setValue(-10.0, juce::sendNotificationSync);
  // -10.0 dB is 192 - 20 = 172. The monitor register keeps the 192 of the last row, so each fader
  // writes its own register only.
  EXPECT_EQ(Unit(KEST_REG_PHONES_VOLUME), 172);
  EXPECT_EQ(Unit(KEST_REG_MONITOR_VOLUME), 192);
}

TEST_F(Panel, MutesWriteBothChannelsOfThePair) {
  // Bit 0 belongs to another output and must survive. It is set in the image only, so finding it
  // in the unit afterwards shows that the written byte is built from the image: 0x01 | 0x30 =
  // 0x31, then | 0x0c = 0x3d, and without 0x30 again 0x0d.
  device.Set(KEST_REG_OUTPUT_MUTE, 0x01);
  MetersRTA panel(&owner, 0);
  sim.Face(0).ClearWireLog();
  panel.buttonClicked(&panel.MonitorMuteButton());
  EXPECT_TRUE(panel.MonitorMuteButton().getToggleState());
  EXPECT_EQ(Unit(KEST_REG_OUTPUT_MUTE), 0x31);
  // One click sends two writes, one for each channel of the pair.
  EXPECT_EQ(HostWrites(), 2u);
  panel.buttonClicked(&panel.PhonesMuteButton());
  EXPECT_EQ(Unit(KEST_REG_OUTPUT_MUTE), 0x3d);
  panel.buttonClicked(&panel.MonitorMuteButton());
  EXPECT_FALSE(panel.MonitorMuteButton().getToggleState());
  EXPECT_EQ(Unit(KEST_REG_OUTPUT_MUTE), 0x0d);
}

// While a button is down the user may be dragging, and a refresh that set the fader from the
// register would pull it from under the mouse. The registers change after the panel is built, so
// the controls still show 0.0 dB and unmuted.
TEST_F(Panel, AHeldMouseButtonFreezesTheFadersNotTheMeters) {
  MetersRTA panel(&owner, 0);
  device.Set(KEST_REG_MONITOR_VOLUME, 100);
  device.Set(KEST_REG_OUTPUT_MUTE, 0x10);
  device.SetBand(KEST_REG_BANDS_LEFT, 3, 0xffff);
  for (int flag : {juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier,
                   juce::ModifierKeys::middleButtonModifier}) {
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flag);
    panel.timerCallback();
    EXPECT_DOUBLE_EQ(panel.MonitorFader().getValue(), 0.0);
    EXPECT_FALSE(panel.MonitorMuteButton().getToggleState());
    EXPECT_EQ(panel.LeftMeter(3).GetLevel(), 0);
  }
  juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
  panel.timerCallback();
  // The first refresh after the release catches up with the register: (100 - 192) / 2 = -46.0.
  EXPECT_DOUBLE_EQ(panel.MonitorFader().getValue(), -46.0);
  EXPECT_TRUE(panel.MonitorMuteButton().getToggleState());
}

TEST_F(Panel, ScaleButtonsStepThreeDecibelsWithinZeroToThirty) {
  MetersRTA panel(&owner, 0);
  EXPECT_EQ(panel.GetScaleDb(), 3);
  EXPECT_EQ(panel.ScaleUpButton().getTooltip(), "Increases the scale by 3dB");
  panel.buttonClicked(&panel.ScaleUpButton());
  EXPECT_EQ(panel.GetScaleDb(), 6);
  EXPECT_EQ(panel.ScaleUpButton().getTooltip(), "6dB");
  EXPECT_EQ(panel.ScaleDownButton().getTooltip(), "6dB");
  // From 6 dB, 8 clicks reach 30, and from 30, 10 clicks reach 0. The rest of the 20 must do
  // nothing, so the scale neither wraps nor leaves its range.
  for (int i = 0; i < 20; ++i) panel.buttonClicked(&panel.ScaleUpButton());
  EXPECT_EQ(panel.GetScaleDb(), 30);
  EXPECT_NEAR(panel.GetScaleFactor(), 31.62f, 0.01f);
  for (int i = 0; i < 20; ++i) panel.buttonClicked(&panel.ScaleDownButton());
  EXPECT_EQ(panel.GetScaleDb(), 0);
  EXPECT_FLOAT_EQ(panel.GetScaleFactor(), 1.0f);
  EXPECT_EQ(panel.ScaleDownButton().getTooltip(), "0dB");
}

TEST_F(Panel, PeakHoldAndFallRateAreSharedAndShownByEveryPanel) {
  MetersRTA first(&owner, 0);
  // The owner has one converter, so this panel has none. It must still follow the shared settings,
  // and it does so without a timer callback: a click in one panel updates the buttons of the other
  // at once.
  MetersRTA second(&owner, 1);
  EXPECT_TRUE(first.AutoButton().getToggleState());
  EXPECT_TRUE(second.DecayButton(2).getToggleState());

  first.buttonClicked(&first.ManualButton());
  EXPECT_FALSE(rtaAutoReset);
  EXPECT_TRUE(second.ManualButton().getToggleState());
  EXPECT_FALSE(second.AutoButton().getToggleState());

  second.buttonClicked(&second.DecayButton(3));
  EXPECT_EQ(rtaDecayRate, 3);
  EXPECT_TRUE(first.DecayButton(3).getToggleState());
  EXPECT_FALSE(first.DecayButton(2).getToggleState());

  second.buttonClicked(&second.AutoButton());
  EXPECT_TRUE(rtaAutoReset);
  EXPECT_TRUE(first.AutoButton().getToggleState());

  // Reset drops every peak line of the panel to its bar.
  device.SetBand(KEST_REG_BANDS_LEFT, 4, 0xffff);
  first.timerCallback();
  device.SetBand(KEST_REG_BANDS_LEFT, 4, 0);
  first.timerCallback();
  EXPECT_EQ(first.LeftMeter(4).GetPeak(), 0);
  first.buttonClicked(&first.ResetButton());
  // The bar fell from 0 by the rate of 3 chosen above, so the line lands on segment 3.
  EXPECT_EQ(first.LeftMeter(4).GetPeak(), 3);
}

class Settings : public Panel {
 protected:
  void SetUp() override {
    Panel::SetUp();
    // Picks an unused name and makes a directory of it, so that the tests never touch real
    // settings and do not meet each other's files.
    folder = juce::File::createTempFile("vorn-rta");
    folder.createDirectory();
  }
  void TearDown() override {
    folder.deleteRecursively();
    Panel::TearDown();
  }
  // Each call makes a new object that reads the file from disk, so a value shows up in a second
  // object only after the first has been saved.
  std::unique_ptr<juce::PropertiesFile> Properties() {
    juce::PropertiesFile::Options options;
    options.applicationName = "VornKestRemote";
    options.filenameSuffix = ".settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile>(folder.getChildFile("VornKestRemote.settings"), options);
  }
  juce::File folder;
};

TEST_F(Settings, LoadTable) {
  // The values are strings because that is how a settings file holds them, and text that is not a
  // number has to be covered too. A missing or unknown rate becomes 1, not the 2 that the fixture
  // sets, so the check shows that loading really assigns it.
  struct Case {
    const char* scale;  // nullptr: key missing
    const char* autoReset;
    const char* decay;
    int scaleDb;
    bool autoOn;
    int rate;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 3, true, 1},  // first run
      {"12", "0", "3", 12, false, 3},
      {"0", "1", "2", 0, true, 2},
      {"30", "0", "7", 30, false, 1},   // an unknown rate is the slowest
      {"99", "x", "0", 3, true, 1},     // out of range or not a number: defaults
      {"-3", "", "-1", 3, true, 1},
      {"abc", "true", "two", 3, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.scale ? c.scale : "-") << " " << (c.decay ? c.decay : "-"));
    rtaAutoReset = true;
    MetersRTA panel(&owner, 0);
    auto properties = Properties();
    // A PropertiesFile saves pending changes when it is destroyed, so the keys of the previous row
    // may be in the file. Without clearing, a row with missing keys would load those instead of
    // the defaults.
    properties->clear();
    if (c.scale) properties->setValue("RTAScale", c.scale);
    if (c.autoReset) properties->setValue("RTAAutoReset", c.autoReset);
    if (c.decay) properties->setValue("RTADecayRate", c.decay);
    panel.LoadSettings(*properties);
    EXPECT_EQ(panel.GetScaleDb(), c.scaleDb);
    EXPECT_FLOAT_EQ(panel.GetScaleFactor(), RtaScaleFactor(c.scaleDb));
    EXPECT_EQ(panel.ScaleUpButton().getTooltip(), juce::String(c.scaleDb) + "dB");
    EXPECT_EQ(rtaAutoReset, c.autoOn);
    EXPECT_EQ(panel.AutoButton().getToggleState(), c.autoOn);
    EXPECT_EQ(panel.ManualButton().getToggleState(), !c.autoOn);
    EXPECT_EQ(rtaDecayRate, c.rate);
    EXPECT_TRUE(panel.DecayButton(c.rate).getToggleState());
  }
}

TEST_F(Settings, SavedAndReadBackThroughTheFile) {
  {
    // The block ends the life of this panel and its properties before the file is opened again, so
    // what follows can come from the disk alone.
    MetersRTA panel(&owner, 0);
    panel.buttonClicked(&panel.ScaleUpButton());
    panel.buttonClicked(&panel.ManualButton());
    panel.buttonClicked(&panel.DecayButton(3));
    auto properties = Properties();
    panel.SaveSettings(*properties);
    ASSERT_TRUE(properties->save());
  }
  auto properties = Properties();
  EXPECT_EQ(properties->getValue("RTAScale"), "6");
  EXPECT_EQ(properties->getValue("RTAAutoReset"), "0");
  EXPECT_EQ(properties->getValue("RTADecayRate"), "3");

  MetersRTA fresh(&owner, 0);
  EXPECT_TRUE(rtaAutoReset);  // a new panel starts the shared state over
  // Loading has to come after construction: a panel built later would set the shared peak hold
  // back to automatic and lose the saved manual mode.
  fresh.LoadSettings(*properties);
  EXPECT_EQ(fresh.GetScaleDb(), 6);
  EXPECT_FALSE(rtaAutoReset);
  EXPECT_EQ(rtaDecayRate, 3);
}

// ---- Pictures and layout ----

TEST(RtaPictures, BandLabelsAndScaleButtons) {
  const juce::Image labels = VornImages::Get(VornImage::BandLabels);
  ASSERT_EQ(labels.getBounds(), juce::Rectangle<int>(0, 0, 480, 9));
  // White ink on black in every 16-pixel column.
  for (int b = 0; b < 30; ++b) {
    int white = 0;
    // The columns are as wide as the spacing of the meters, so label b of the strip lands under
    // meter b. Counting bright pixels finds an empty column without fixing the shape of the
    // digits.
    for (int x = 16 * b; x < 16 * b + 16; ++x)
      for (int y = 0; y < 9; ++y) white += labels.getPixelAt(x, y).getBrightness() > 0.5f;
    EXPECT_GT(white, 3) << "band " << b;
  }
  EXPECT_EQ(labels.getPixelAt(0, 0).getARGB(), 0xff000000u);

  for (VornImage id : {VornImage::ScaleUp, VornImage::ScaleUpPressed, VornImage::ScaleDown,
                       VornImage::ScaleDownPressed}) {
    const juce::Image image = VornImages::Get(id);
    ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 40, 40));
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);  // round
    EXPECT_GT(image.getPixelAt(20, 35).getAlpha(), 200);
  }
  // Pressed, the mark turns yellow.
  auto yellow = [](const juce::Image& image) {
    // Only the middle 20 by 20 pixels are searched, where the mark is, so the colour of the rim
    // cannot affect the count.
    int n = 0;
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x) {
        const juce::Colour c = image.getPixelAt(x, y);
        n += c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 80;
      }
    return n;
  };
  EXPECT_EQ(yellow(VornImages::Get(VornImage::ScaleUp)), 0);
  EXPECT_GT(yellow(VornImages::Get(VornImage::ScaleUpPressed)), 5);
}

TEST_F(Panel, LayoutAndPaintAtTheViewsSize) {
  MetersRTA panel(&owner, 0);
  ASSERT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 1024, 718));
  EXPECT_EQ(panel.LeftMeter(0).getBounds(), juce::Rectangle<int>(20, 31, 15, 384));
  // Meters stand 16 px apart and are 15 px wide: the right group starts at 524, and 524 + 29 * 16
  // = 988.
  EXPECT_EQ(panel.RightMeter(29).getBounds(), juce::Rectangle<int>(988, 31, 15, 384));
  EXPECT_EQ(panel.SourceButton().getBounds(), juce::Rectangle<int>(440, 447, 145, 30));
  EXPECT_EQ(panel.ScaleUpButton().getBounds(), juce::Rectangle<int>(964, 453, 40, 40));
  EXPECT_EQ(panel.MonitorFader().getBounds(), juce::Rectangle<int>(373, 474, 24, 177));
  EXPECT_EQ(panel.DecayButton(3).getBounds(), juce::Rectangle<int>(116, 555, 45, 22));
  EXPECT_FLOAT_EQ(panel.MonitorFader().GetThumbTravel(), 177.0f - 45.0f);

  juce::Image image(juce::Image::ARGB, 1024, 718, true);
  {
    juce::Graphics g(image);
    panel.paintEntireComponent(g, true);
  }
  EXPECT_EQ(image.getPixelAt(20, 28).getARGB(), 0xff00ff00u);   // guide line, left group
  EXPECT_EQ(image.getPixelAt(600, 416).getARGB(), 0xff00ff00u); // guide line, right group
  EXPECT_EQ(image.getPixelAt(12, 300).getARGB(), 0xff000000u);  // the meters' black field
  EXPECT_EQ(image.getPixelAt(7, 300).getARGB(), 0xff848484u);   // its grey frame
  EXPECT_EQ(image.getPixelAt(25, 200).getARGB(), RTAMeter::kUnlitColour);
  // Band labels under both groups.
  int white = 0;
  // Row 423 lies below the meters, which end at 31 + 384 = 415, and crosses both strips of labels.
  // One row does not hit every digit, so the limit is set for the 60 labels together.
  for (int x = 20; x < 500; ++x) white += image.getPixelAt(x, 423).getBrightness() > 0.5f;
  for (int x = 524; x < 1004; ++x) white += image.getPixelAt(x, 423).getBrightness() > 0.5f;
  EXPECT_GT(white, 40);
}

}  // namespace

// ---- The source dialog in a real window (needs a display; scripts/test provides one) ----

namespace {

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none, the same as an unset one.
  return display != nullptr && *display != '\0';
}

class SourceDialogWindow : public Panel {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so nothing is attached. GoogleTest then leaves out the
    // test body but still calls TearDown, which copes with the empty converter list.
    if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
    Panel::SetUp();
    MetersRTA::SetSourceDialog(nullptr);  // the real modal dialog
  }
  // Opens the dialog from the source button and, once it runs, hands it to the script.
  void OpenAndRun(MetersRTA& panel, std::function<void(juce::DialogWindow&)> script) {
    // The click below blocks inside the dialog's modal loop, so the script is queued first and
    // runs as a message of that loop. It has to close the dialog, or the click does not return;
    // once it has returned, the panel's new state can be checked.
    juce::MessageManager::callAsync([script] {
      auto* window = dynamic_cast<juce::DialogWindow*>(juce::Component::getCurrentlyModalComponent());
      ASSERT_NE(window, nullptr);
      script(*window);
    });
    panel.buttonClicked(&panel.SourceButton());
  }
  void Click(juce::Component& window, juce::Button& button) {
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // The peer expects positions relative to the window, so the centre of the button is converted
    // from the button's own coordinates.
    const auto at = window.getLocalPoint(&button, button.getLocalBounds().getCentre()).toFloat();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    // A click moves the pointer, presses and releases, with rising time stamps. Starting each
    // click a second after the last keeps two of them from being taken for a double click.
    time += 1000;
    peer->handleMouseEvent(mouse, at, {}, juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent(mouse, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           time + 10);
    peer->handleMouseEvent(mouse, at, {}, juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, time + 20);
  }
  juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F(SourceDialogWindow, AClickChoosesAndEscapeLeavesTheSource) {
  MetersRTA panel(&owner, 0);
  panel.setVisible(true);

  OpenAndRun(panel, [this](juce::DialogWindow& window) {
    EXPECT_EQ(window.getName(), "RTA Meter Source");
    EXPECT_EQ(window.getBackgroundColour(), juce::Colours::black);
    EXPECT_FALSE(window.isResizable());
    auto* popup = dynamic_cast<PopupMeterSource*>(window.getContentComponent());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->GetSourceButton(2)->getToggleState());  // Line Out, from register 21
    // This click ends the modal state, so OpenAndRun() returns and the checks after it see the
    // finished choice.
    Click(window, *popup->GetSourceButton(1));
  });
  EXPECT_EQ(panel.GetMeterSource(), 1);
  EXPECT_EQ(panel.SourceButton().getButtonText(), "Digital In");
  EXPECT_EQ(Unit(KEST_REG_METER_SOURCE), 0x26);

  // The first choice wrote the source register, so the log is emptied before counting what Escape
  // causes.
  sim.Face(0).ClearWireLog();
  OpenAndRun(panel, [](juce::DialogWindow& window) {
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // Escape closes the dialog without a choice. The source must stay at Digital In and not become
    // Line In, whose id is 0.
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
  });
  EXPECT_EQ(panel.GetMeterSource(), 1);
  EXPECT_EQ(panel.SourceButton().getButtonText(), "Digital In");
  EXPECT_EQ(HostWrites(), 0u);
}

}  // namespace
