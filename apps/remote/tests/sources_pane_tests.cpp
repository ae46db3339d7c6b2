// The Sources pane over a simulated Kest: the pan law into the crosspoint bytes and back out of
// the register image, the widening rules of faders, panners, mutes and links, and the layout of
// the ADAT In and Play blocks as the converter's flags and the view change.
#include <gtest/gtest.h>

#include <set>

#include "routing_test_support.h"
#include "widget_test_support.h"

namespace {

using juce::ModifierKeys;

// Each output owns 32 consecutive bytes, one per mixer input: output 5, input 6 is 1024 + 160 + 6
// = 1190.
constexpr uint16_t Crosspoint(int output, int input) { return static_cast<uint16_t>(1024 + 32 * output + input); }
// Mute bits are packed eight inputs to a byte, so each output owns four bytes and an input's bit
// is 1 << (input % 8). Inputs 6 and 7 of output 2 share register 264, as bits 0x40 and 0x80; a
// test that sets the whole byte sets both.
constexpr uint16_t Route(int output, int input) { return static_cast<uint16_t>(256 + 4 * output + input / 8); }
// A gain in tenths as the crosspoint byte.
constexpr uint8_t GainByte(int tenths) { return static_cast<uint8_t>((120 - tenths) / 5); }

// Tests seed the register image, drive the pane's controls or refresh it, then compare the
// registers and the controls. Strip, mixer input and pair are three different numberings: strip s
// belongs to pair s / 2, and its mixer input comes from routing::kInputStripChannels.
class SourcesPane : public RoutingTest {
 protected:
  // The selected pair's left output is `output`; every crosspoint to it and its partner starts at
  // a byte no gesture writes.
  MonitorSourceInputs& Ready(int output = 4, const std::string& knobs = "model=Kest,kestfw=7.0") {
    Attach(knobs);
    Page(true, true);
    Inputs().SetSelectedOutput(output);
    // No refresh follows the seeding, so the controls do not take on the marker byte. 0x77 is 119,
    // which stands for -47.5 dB; a test that sets that gain would look to Written() as if it had
    // written nothing.
    for (int o = output; o <= output + 1; ++o)
      for (int in = 0; in < 32; ++in) Image(Crosspoint(o, in), 0x77);
    return Inputs();
  }
  // The synchronous notification runs the pane's handler before setValue returns, so registers can
  // be checked on the next line. JUCE notifies only on a change: moving a fader to the value it
  // already has writes nothing.
  void Move(SliderFaderBitmap* fader, double decibels) { fader->setValue(decibels, juce::sendNotificationSync); }
  // Strips whose crosspoints to the selected pair were written.
  std::set<int> Written(int output = 4) {
    // A strip counts as soon as one of its two crosspoints differs from the marker. The result
    // accumulates since the last Ready(), so later gestures in a test add to the earlier ones.
    std::set<int> strips;
    for (int s = 0; s < 28; ++s) {
      const int in = routing::kInputStripChannels[s];
      if (Reg(Crosspoint(output, in)) != 0x77 || Reg(Crosspoint(output + 1, in)) != 0x77) strips.insert(s);
    }
    return strips;
  }
};

// The 28 strips are fewer than the 32 mixer inputs, so "all" here means every input that has a
// strip.
std::set<int> AllStrips() {
  std::set<int> all;
  for (int s = 0; s < 28; ++s) all.insert(s);
  return all;
}

}  // namespace

TEST_F(SourcesPane, PanLawWritesBothCrosspointsOfTheSelectedPair) {
  MonitorSourceInputs& pane = Ready(4);
  // Pairs start linked. Pair 1 is strips 2 and 3, and without this strip 3 would be written too
  // and the last check would fail.
  pane.SetLinked(1, false);
  const struct {
    double fader;
    int pan;
    int left, right;  // tenths
    const char* text;
    double shownFader;
  } rows[] = {
      {0.0, 0, 0, 0, "0.0", 0.0},          {12.0, 0, 120, 120, "12.0", 12.0},
      {-60.0, 0, -960, -960, "off", -60.0}, {-59.5, 0, -595, -595, "-59.5", -59.5},
      {0.0, 64, -480, 0, "0.0", 0.0},      {0.0, 128, -960, 0, "0.0", 0.0},
      {0.0, -128, 0, -960, "0.0", 0.0},    {0.0, -64, 0, -480, "0.0", 0.0},
      {12.0, 1, 110, 120, "12.0", 12.0},   {-6.0, -32, -60, -285, "-6.0", -6.0},
  };
  for (const auto& row : rows) {
    // Strip 2 is Digital In left (input 6).
    pane.GetPanner(2)->setValue(row.pan, juce::dontSendNotification);
    // The fader is first parked silently on some other value, so that the move below is a change
    // even when the row's value equals the one before. The panner was also set silently, so the
    // bytes checked come from the fader's handler alone.
    pane.GetFader(2)->setValue(row.fader == 0.0 ? 0.5 : 0.0, juce::dontSendNotification);
    Move(pane.GetFader(2), row.fader);
    EXPECT_EQ(Reg(Crosspoint(4, 6)), GainByte(row.left)) << row.fader << " " << row.pan;
    EXPECT_EQ(Reg(Crosspoint(5, 6)), GainByte(row.right)) << row.fader << " " << row.pan;
    // Reg reads the local image; this reads the simulated unit, so a write that stopped at the
    // image would fail here.
    EXPECT_EQ(Unit(Crosspoint(5, 6)), GainByte(row.right)) << "sent to the converter";
    EXPECT_EQ(pane.GetValueLabel(2)->getButtonText(), row.text);
    EXPECT_EQ(pane.GetFader(2)->getValue(), row.shownFader);
    EXPECT_EQ(pane.GetPanner(2)->getValue(), row.pan);
  }
  EXPECT_EQ(Written(), (std::set<int>{2})) << "an unlinked pair keeps its partner";
}

// The reverse of the pan law: the louder side gives the fader and label, and the difference gives
// the pan as a share of the way down to off. Bytes for 11.0 and 12.0 give 128 * 1.0 / 108.0, about
// 1.2, shown as 1R. The rows must keep their order, because the last one relies on the panner
// position left by the row before it.
TEST_F(SourcesPane, RegisterImageGivesPannerTooltipFaderAndLabel) {
  MonitorSourceInputs& pane = Ready(6);
  // Play 01 (strip 12) is mixer input 8.
  const struct {
    int leftByte, rightByte;
    int pan;
    const char* tooltip;
    double fader;
    const char* text;
  } rows[] = {
      {GainByte(0), GainByte(0), 0, "Center", 0.0, "0.0"},
      {GainByte(-60), GainByte(-960), -128, "-128L", -6.0, "-6.0"},
      {GainByte(-480), GainByte(0), 64, "64R", 0.0, "0.0"},
      {GainByte(0), GainByte(-480), -64, "-64L", 0.0, "0.0"},
      {GainByte(-960), GainByte(0), 128, "128R", 0.0, "0.0"},
      {GainByte(120), GainByte(120), 0, "Center", 12.0, "12.0"},
      {GainByte(110), GainByte(120), 1, "1R", 12.0, "12.0"},
      {255, GainByte(-955), 128, "128R", -60.0, "-95.5"},  // below off reads off; the fader stops at -60
      {GainByte(-960), GainByte(-960), 0, "Center", -60.0, "off"},  // both off: the panner stays
  };
  for (const auto& row : rows) {
    Image(Crosspoint(6, 8), static_cast<uint8_t>(row.leftByte));
    Image(Crosspoint(7, 8), static_cast<uint8_t>(row.rightByte));
    pane.Refresh();
    SCOPED_TRACE(row.tooltip);
    // With both sides off the bytes hold no pan, so the row's pan and tooltip are placeholders and
    // are not compared.
    if (std::string(row.text) != "off") {
      EXPECT_EQ(pane.GetPanner(12)->getValue(), row.pan);
      EXPECT_EQ(pane.GetPanner(12)->getTooltip(), row.tooltip);
    }
    EXPECT_EQ(pane.GetFader(12)->getValue(), row.fader);
    EXPECT_EQ(pane.GetValueLabel(12)->getButtonText(), row.text);
  }
  // "off" left the last panner value alone.
  EXPECT_EQ(pane.GetPanner(12)->getValue(), 128.0);
  // The same again from the other end: hard left first, then both sides off. The panner must stay
  // at -128, which shows that it keeps its last position rather than some fixed one.
  Image(Crosspoint(6, 8), GainByte(-60));
  Image(Crosspoint(7, 8), GainByte(-960));
  pane.Refresh();
  Image(Crosspoint(7, 8), GainByte(-960));
  Image(Crosspoint(6, 8), GainByte(-960));
  pane.Refresh();
  EXPECT_EQ(pane.GetPanner(12)->getValue(), -128.0);
}

// A gesture reaches one strip, its pair, or all 28 strips. Shift or two buttons act as a link for
// that one gesture; three buttons or Ctrl reach everything whatever the links say.
TEST_F(SourcesPane, FaderGesturesWidenByModifiersAndLinks) {
  const int left = ModifierKeys::leftButtonModifier, right = ModifierKeys::rightButtonModifier,
            middle = ModifierKeys::middleButtonModifier;
  const struct {
    const char* what;
    int modifiers;
    bool linked;
    std::set<int> strips;
  } rows[] = {
      {"alone", 0, false, {0}},
      {"one button", left, false, {0}},
      {"linked pair", left, true, {0, 1}},
      {"shift", ModifierKeys::shiftModifier, false, {0, 1}},
      {"two buttons", left | right, false, {0, 1}},
      {"three buttons", left | right | middle, false, AllStrips()},
      {"ctrl", ModifierKeys::ctrlModifier, false, AllStrips()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Attaching anew for each row puts the marker bytes back; otherwise strips written by an
    // earlier row would still count in Written().
    MonitorSourceInputs& pane = Ready(4);
    // -1 sets every bit, so all pairs are linked; 0 unlinks them all.
    pane.SetLinkMask(row.linked ? -1 : 0);
    ScopedModifiers held(row.modifiers);
    Move(pane.GetFader(0), -10.0);
    EXPECT_EQ(Written(), row.strips);
    for (int s : row.strips) {
      EXPECT_EQ(pane.GetFader(s)->getValue(), -10.0) << s;
      // The panners are centred, so the right output gets the full fader gain: -10.0 dB is byte
      // (120 + 100) / 5 = 44.
      EXPECT_EQ(Reg(Crosspoint(5, routing::kInputStripChannels[s])), GainByte(-100)) << s;
    }
    // Ctrl reaches the hidden pairs too: ADAT In is hidden here.
    if (row.strips.size() == 28) EXPECT_FALSE(pane.GetFader(4)->isVisible());
  }
}

TEST_F(SourcesPane, LinkedPannersMirrorAndWriteAllFourGains) {
  MonitorSourceInputs& pane = Ready(0);
  // Pan -64 on strip 0 gives +64 on strip 1. Each input keeps 0.0 dB (byte 24) on its own side and
  // drops to -48.0 dB (byte 120) on the other, so all four crosspoints of the pair change.
  pane.GetPanner(0)->setValue(-64, juce::sendNotificationSync);
  EXPECT_EQ(pane.GetPanner(1)->getValue(), 64.0);
  EXPECT_EQ(Reg(Crosspoint(0, 0)), GainByte(0));
  EXPECT_EQ(Reg(Crosspoint(1, 0)), GainByte(-480));
  EXPECT_EQ(Reg(Crosspoint(0, 1)), GainByte(-480));
  EXPECT_EQ(Reg(Crosspoint(1, 1)), GainByte(0));
  // Ctrl does not reach other panners.
  ScopedModifiers ctrl(ModifierKeys::ctrlModifier);
  // With links off and Ctrl held, a fader would write all 28 strips; the panner adds only strip 2.
  // Strips 0 and 1 are in the set from the linked move above.
  pane.SetLinkMask(0);
  pane.GetPanner(2)->setValue(30, juce::sendNotificationSync);
  EXPECT_EQ(Written(0), (std::set<int>{0, 1, 2}));
}

TEST_F(SourcesPane, MuteClicksWaitForTheRefreshAndShowBothOutputs) {
  MonitorSourceInputs& pane = Ready(2);
  pane.SetLinkMask(0);
  // The click writes the mute bit for both outputs of the selected pair, 0x80 in registers 264 and
  // 268, but the button itself follows only when a refresh reads the image.
  pane.buttonClicked(pane.GetMuteButton(3));  // Digital In right: input 7
  EXPECT_FALSE(pane.GetMuteButton(3)->getToggleState()) << "the click changes no button";
  EXPECT_TRUE(Reg(Route(2, 7)) & 0x80);
  EXPECT_TRUE(Reg(Route(3, 7)) & 0x80);
  EXPECT_FALSE(Reg(Route(2, 6)) & 0x40) << "unlinked: the partner stays";
  pane.Refresh();
  EXPECT_TRUE(pane.GetMuteButton(3)->getToggleState());
  EXPECT_FALSE(pane.GetMuteButton(2)->getToggleState());

  // Each strip of the pair shows its own output's bit.
  Image(Route(3, 7), 0);
  // This sets input 6's bit at output 2 only, while output 3's byte is all clear. Strip 2, the
  // left one, must light from the left output's bit alone.
  Image(Route(2, 6), 0x40);
  pane.Refresh();
  EXPECT_FALSE(pane.GetMuteButton(3)->getToggleState());
  EXPECT_TRUE(pane.GetMuteButton(2)->getToggleState());

  // A linked pair mutes both inputs; Ctrl every input, on both outputs.
  pane.SetLinked(0, true);
  pane.buttonClicked(pane.GetMuteButton(0));
  EXPECT_TRUE(Reg(Route(2, 0)) & 1);
  EXPECT_TRUE(Reg(Route(3, 1)) & 2);
  {
    ScopedModifiers ctrl(ModifierKeys::ctrlModifier);
    // A click asks for the opposite of what the button shows. Without this refresh button 0 would
    // still show off, and the Ctrl click would mute every input instead of clearing registers 264
    // to 271.
    pane.Refresh();  // strip 0 now on: its click unmutes
    pane.buttonClicked(pane.GetMuteButton(0));
  }
  for (int o = 2; o <= 3; ++o)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(Reg(static_cast<uint16_t>(256 + 4 * o + r)), 0) << o << " " << r;
}

TEST_F(SourcesPane, LinkButtonsAndTheAllRule) {
  MonitorSourceInputs& pane = Ready();
  pane.buttonClicked(pane.GetLinkButton(3));
  // All 14 pairs start linked, so the first click clears bit 3 and leaves 0x3FF7. Unlike mutes,
  // link buttons show their new state at once, without a refresh.
  EXPECT_EQ(pane.GetLinkMask(), 0x3FFF & ~(1 << 3));
  EXPECT_FALSE(pane.GetLinkButton(3)->getToggleState());
  {
    ScopedModifiers threeButtons(ModifierKeys::leftButtonModifier | ModifierKeys::rightButtonModifier |
                                 ModifierKeys::middleButtonModifier);
    // Pair 5 is linked, so its click unlinks, and three buttons spread that to every pair.
    pane.buttonClicked(pane.GetLinkButton(5));
  }
  EXPECT_EQ(pane.GetLinkMask(), 0);
  for (int p = 0; p < 14; ++p) EXPECT_FALSE(pane.GetLinkButton(p)->getToggleState()) << p;

  juce::XmlElement kest("Kest");
  pane.SetLinked(0, true);
  pane.SetLinked(2, true);
  pane.SaveScene(kest);
  // The mask is saved as a decimal number with bit p for pair p: pairs 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(kest.getChildByName("SourcesPane")->getChildByName("Link")->getStringAttribute("Value"), "5");
}

TEST_F(SourcesPane, HeldMouseKeepsStripsButMovesMeters) {
  MonitorSourceInputs& pane = Ready(0);
  Image(Crosspoint(0, 0), GainByte(-100));
  Image(Crosspoint(1, 0), GainByte(-100));
  Image(128, 0x00);
  Image(129, 0x40);  // input 0 at full scale
  {
    // While a mouse button is down a refresh must not move the strips, or it would pull a fader
    // from under the user's drag. The meters still follow, and the first refresh after release
    // brings the fader to -10.0.
    ScopedModifiers held(ModifierKeys::leftButtonModifier);
    pane.Refresh();
  }
  EXPECT_EQ(pane.GetFader(0)->getValue(), 0.0);
  EXPECT_LT(pane.GetMeter(0)->GetUnlit(), pane.GetMeter(0)->GetSegmentCount());
  pane.Refresh();
  EXPECT_EQ(pane.GetFader(0)->getValue(), -10.0);
}

TEST_F(SourcesPane, ARefreshRepaintsNothingThatDidNotChange) {
  MonitorSourceInputs& pane = Ready(0);
  // This first refresh brings the controls in line with the seeded image. The spies are attached
  // after it, so that those legitimate repaints are not counted.
  pane.Refresh();
  std::vector<widget_test::RepaintSpy*> spies;
  for (int s = 0; s < 28; ++s) {
    spies.push_back(&widget_test::RepaintSpy::Attach(*pane.GetFader(s)));
    spies.push_back(&widget_test::RepaintSpy::Attach(*pane.GetPanner(s)));
    spies.push_back(&widget_test::RepaintSpy::Attach(*pane.GetValueLabel(s)));
    spies.push_back(&widget_test::RepaintSpy::Attach(*pane.GetMuteButton(s)));
  }
  auto& paneSpy = widget_test::RepaintSpy::Attach(pane);
  pane.Refresh();
  pane.Refresh();
  for (auto* spy : spies) EXPECT_EQ(spy->Count(), 0);
  EXPECT_EQ(paneSpy.Count(), 0);
}

// Strips are 48 pixels wide and a pair's column 96. Pairs 0 and 1 fill columns 0 and 1, ADAT In is
// pairs 2 to 5, Play is pairs 6 to 13. In the first row Play starts at column 6, so columns 2 to 5
// are empty: a gap of 8 strips and a width of (20 + 8) * 48 + 3 = 1347. A column of -1 marks a
// hidden block.
TEST_F(SourcesPane, BlocksStandUnderTheOutputsBlocksAsTheFlagsChange) {
  MonitorSourceInputs& pane = Ready(0);
  // Rows run on one page, each from the layout the row before left.
  const struct {
    bool phones, optical, adatIn;
    int visible, gap, adatColumn, playColumn;
  } rows[] = {
      {true, false, false, 20, 8, -1, 6},  {false, false, false, 20, 6, -1, 5},
      {true, true, false, 20, 14, -1, 9},  {false, true, false, 20, 12, -1, 8},
      {true, false, true, 28, 0, 2, 6},    {false, true, true, 28, 4, 4, 8},
      {true, true, true, 28, 6, 5, 9},
      // The Record block starts inside the ADAT In block: Play follows ADAT In.
      {false, false, true, 28, 0, 2, 6},
      {false, false, false, 20, 6, -1, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.phones << row.optical << row.adatIn);
    Image(125, row.phones ? 4 : 0);
    Image(42, row.optical ? 8 : 0);
    Image(124, row.adatIn ? 0x80 : 0);
    // The whole page is refreshed, not just this pane, because the positions are compared with the
    // outputs pane, which must have taken the same flags.
    page->Refresh();
    EXPECT_EQ(pane.GetVisibleStrips(), row.visible);
    EXPECT_EQ(pane.GetGapStrips(), row.gap);
    EXPECT_EQ(pane.getWidth(), (row.visible + row.gap) * 48 + 3);
    EXPECT_EQ(pane.GetPairLabel(2)->isVisible(), row.adatIn);
    if (row.adatIn) {
      EXPECT_EQ(pane.GetPairLabel(2)->getX(), 96 * row.adatColumn + 3);
      EXPECT_EQ(pane.GetFader(11)->getX(), 96 * (row.adatColumn + 3) + 72);
    }
    EXPECT_EQ(pane.GetPairLabel(6)->getX(), 96 * row.playColumn + 3);
    EXPECT_EQ(pane.GetPairLabel(13)->getX(), 96 * (row.playColumn + 7) + 3);
    EXPECT_EQ(pane.GetMuteButton(27)->getRight(), (row.visible + row.gap) * 48 - 1) << "the last strip ends the pane";
    // With the optical flag on, Play lines up with output pair 10 and ADAT In with output pair 6.
    // When both are shown, ADAT In takes the alignment and Play follows directly after it.
    if (row.optical && !row.adatIn)
      EXPECT_EQ(pane.GetPairLabel(6)->getX(), Outputs().GetPairLabel(10)->getX());
    if (row.optical && row.adatIn)
      EXPECT_EQ(pane.GetPairLabel(2)->getX(), Outputs().GetPairLabel(6)->getX());
  }
}

TEST_F(SourcesPane, PlayPairsFollowTheQSlotViewAndTheUpperBlockOnUsb) {
  Attach("model=Kest,kestfw=7.0,module=50,flags=phones+upper");
  MonitorSource& page = Page(true, false);
  MonitorSourceInputs& pane = Inputs();
  page.Refresh();
  // With the view off only pairs 0 and 1 remain, and no gap is kept for the hidden blocks.
  EXPECT_EQ(pane.GetVisibleStrips(), 4);
  EXPECT_EQ(pane.GetGapStrips(), 0);
  EXPECT_EQ(pane.getWidth(), 4 * 48 + 3);
  EXPECT_EQ(page.getWidth(), 218 + std::max(pane.getWidth(), Outputs().getWidth()));

  // With the view off the upper block's flag changes nothing that shows.
  Image(5, 0);
  page.Refresh();
  EXPECT_FALSE(pane.UpperQSlotShown());
  EXPECT_FALSE(pane.GetPairLabel(6)->isVisible());
  EXPECT_FALSE(pane.GetPairLabel(10)->isVisible());

  // The view is on but register 5 is still 0, so only the lower Play pairs 6 to 9 join: 4 + 8 = 12
  // strips. Setting the bit below adds pairs 10 to 13, making 20.
  page.standalone.showQSlot = true;
  page.Refresh();
  EXPECT_TRUE(pane.GetPairLabel(9)->isVisible());
  EXPECT_FALSE(pane.GetPairLabel(10)->isVisible());
  EXPECT_EQ(pane.GetVisibleStrips(), 12);
  EXPECT_EQ(pane.GetGapStrips(), 8);

  Image(5, 8);
  page.Refresh();
  EXPECT_TRUE(pane.GetPairLabel(13)->isVisible());
  EXPECT_EQ(pane.GetVisibleStrips(), 20);

  // On other interfaces register 5 does not count.
  Image(16, 20);
  Image(5, 0);
  // Pair 13 was already visible, so the check is that clearing register 5 no longer hides it.
  page.Refresh();
  EXPECT_TRUE(pane.GetPairLabel(13)->isVisible());
}

TEST_F(SourcesPane, FrameLeavesTheGapWithoutSeparators) {
  MonitorSourceInputs& pane = Ready(0);
  page->Refresh();
  // The columns listed below hold only for this layout: the gap spans columns 2 to 5, and Play
  // starts at 6.
  ASSERT_EQ(pane.GetGapStrips(), 8);
  juce::Image image(juce::Image::ARGB, pane.getWidth(), pane.getHeight(), true);
  {
    // The image starts fully transparent, so a zero alpha later means that nothing was painted
    // there. The inner scope ends the Graphics object before the pixels are read.
    juce::Graphics g(image);
    pane.paint(g);
  }
  const int y = 120;
  // Column 2's line closes the block before the gap and column 6's opens Play, so only 3, 4 and 5
  // must stay empty. Column 14 is the end of the 28 strip widths.
  for (int column : {0, 1, 2, 6, 7, 14}) EXPECT_EQ(widget_test::Pixel(image, 96 * column + 1, y), 0xff000000u) << column;
  for (int column : {3, 4, 5}) EXPECT_EQ(widget_test::Pixel(image, 96 * column + 1, y) >> 24, 0u) << column;
  EXPECT_EQ(widget_test::Pixel(image, 96 * 14 + 2, 0), 0xff5a5a5au) << "the right edge";
}

TEST_F(SourcesPane, WithoutAConverterControlsMoveAndNothingIsWritten) {
  Attach();
  Page(false, true);
  MonitorSourceInputs& pane = Inputs();
  const uint8_t before = Reg(Crosspoint(0, 0));
  pane.GetFader(0)->setValue(-20.0, juce::sendNotificationSync);
  pane.buttonClicked(pane.GetMuteButton(0));
  pane.Refresh();
  EXPECT_EQ(pane.GetFader(0)->getValue(), -20.0);
  // The pair link works without a converter too, so strip 1 follows strip 0, and the refresh does
  // not reset either of them from the registers.
  EXPECT_EQ(pane.GetFader(1)->getValue(), -20.0);
  EXPECT_EQ(pane.GetValueLabel(0)->getButtonText(), "-20.0");
  EXPECT_EQ(Reg(Crosspoint(0, 0)), before);
}
