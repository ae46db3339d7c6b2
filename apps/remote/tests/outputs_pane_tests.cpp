// The Outputs pane over a simulated Kest: pairs shown and placed by the converter's flags, trims
// and analog volumes from the faders, the widening rules, mutes and links, the Analog/Digital
// switch, keys, the refresh from the register image, and its scene element.
#include <gtest/gtest.h>

#include <vector>

#include "Adapter.h"
#include "routing_test_support.h"

using routing::kMasterPair;

namespace {

constexpr int kShift = juce::ModifierKeys::shiftModifier;
constexpr int kCtrl = juce::ModifierKeys::ctrlModifier;
constexpr int kLeft = juce::ModifierKeys::leftButtonModifier;
constexpr int kRight = juce::ModifierKeys::rightButtonModifier;
constexpr int kMiddle = juce::ModifierKeys::middleButtonModifier;

// A pair p is strips 2p (left) and 2p+1 (right), so strip 6 is the left side of pair 3. Output
// channels run in another order: Monitor Out is pair 1 but channels 4 and 5, Phones is pair 2 but
// channels 2 and 3, and Coax is pair 4 but channels 10 and 11. Keep strip, pair and channel
// numbers apart when adding a check.
class Outputs : public RoutingTest {
 protected:
  // The converter is attached before the page is built, and page can only be used after Page().
  // The closing refresh makes each test start from a pane that already shows the register image.
  void SetUp() override {
    RoutingTest::SetUp();
    Attach("model=Kest,kestfw=7.0");
    Page();
    page->Refresh();
  }
  MonitorSourceOutputs& Pane() { return *page->GetOutputs(); }
  // The synchronous notification runs the slider's listeners before setValue returns, so a
  // register check may follow directly. JUCE sends nothing when the value is unchanged, so a test
  // has to move to a new value to cause a write.
  void Move(int strip, double decibels) { Pane().GetFader(strip)->setValue(decibels, juce::sendNotificationSync); }
  void Click(juce::Button* button) { Pane().buttonClicked(button); }
  // Calls the handler directly, so no keyboard focus is needed. The result tells whether the pane
  // used the key; on false JUCE offers it to the parent component.
  bool Key(int code, int modifiers = 0) { return Pane().keyPressed(juce::KeyPress(code, juce::ModifierKeys(modifiers), 0)); }
  // The whole-number division drops the label's inset within its column, leaving the column index.
  int LabelColumn(int pair) { return Pane().GetPairLabel(pair)->getX() / routing::kPairWidth; }
};

// The pairs a layout shows, in column order.
std::vector<int> ShownPairs(bool phones, bool optical, bool qslot, bool upper, bool master) {
  // Builds the expected order independently of the pane. With optical and upper set but the rest
  // clear, the result is 0, 1, 3, 4, 6, 7, 8, 9: upper alone adds nothing, because pairs 14 to 17
  // also need the QSlot view.
  std::vector<int> pairs{0, 1};
  if (phones) pairs.push_back(2);
  pairs.insert(pairs.end(), {3, 4});
  // Pair 5 and pairs 6 to 9 exclude each other, since the optical connector carries either S/PDIF
  // or ADAT.
  if (optical)
    pairs.insert(pairs.end(), {6, 7, 8, 9});
  else
    pairs.push_back(5);
  if (qslot) pairs.insert(pairs.end(), {10, 11, 12, 13});
  if (qslot && upper) pairs.insert(pairs.end(), {14, 15, 16, 17});
  if (master) pairs.push_back(kMasterPair);
  return pairs;
}

}  // namespace

TEST_F(Outputs, PairsFollowTheConverterFlagsAndTheQSlotView) {
  // The upper flag is read only on a USB converter, so without this the rows with upper cleared
  // would still show pairs 14 to 17.
  Image(KEST_REG_MODULE, kModuleUsb);
  // The last row repeats the first after wider layouts have been shown, so the pane must also
  // shrink back and hide what it had placed.
  struct Row {
    bool phones, optical, qslot, upper, master;
  } rows[] = {
      {true, false, false, true, false}, {false, false, false, true, false}, {true, true, false, true, false},
      {true, true, true, true, true},    {true, true, true, false, true},    {false, false, true, false, true},
      {false, true, true, true, false},  {true, false, false, true, true},   {true, false, true, true, true},
      {true, false, false, true, false},
  };
  for (const Row& row : rows) {
    // Every row writes all four registers and the view option, so no row depends on what the one
    // before it left behind.
    Image(KEST_REG_OUTPUT_FLAGS, row.phones ? 4 : 0);
    Image(KEST_REG_DIGITAL_IO, row.optical ? 8 : 0);
    Image(KEST_REG_UNIT_FLAGS, row.upper ? 8 : 0);
    Image(KEST_REG_MASTER_OUT, row.master ? 1 : 0);
    page->standalone.showQSlot = row.qslot;
    page->Refresh();
    const std::vector<int> shown = ShownPairs(row.phones, row.optical, row.qslot, row.upper, row.master);
    const std::string where = std::to_string(row.phones) + std::to_string(row.optical) + std::to_string(row.qslot) +
                              std::to_string(row.upper) + std::to_string(row.master);
    EXPECT_EQ(Pane().GetVisibleStrips(), static_cast<int>(2 * shown.size())) << where;
    // Each strip is 48 wide and the pane adds 3. The first row shows 6 pairs, which makes 12
    // strips and a width of 579.
    EXPECT_EQ(Pane().getWidth(), static_cast<int>(2 * shown.size()) * 48 + 3) << where;
    for (int p = 0; p < routing::kOutputPairs; ++p) {
      const auto at = std::find(shown.begin(), shown.end(), p);
      EXPECT_EQ(Pane().IsPairShown(p), at != shown.end()) << where << " pair " << p;
      if (at == shown.end()) continue;
      // The column is the position among the shown pairs, not the pair number, so a hidden pair
      // leaves no gap. Without Phones, pair 3 moves up to column 2 and its left mute button sits
      // at x = 196.
      const int column = static_cast<int>(at - shown.begin());
      EXPECT_EQ(LabelColumn(p), column) << where << " pair " << p;
      EXPECT_EQ(Pane().GetMuteButton(2 * p)->getX(), 96 * column + 4) << where << " pair " << p;
      EXPECT_EQ(Pane().GetFader(2 * p + 1)->getX(), 96 * column + 48 + (p == kMasterPair ? 15 : 24)) << where;
    }
    // The page follows the pane's width.
    EXPECT_EQ(page->getWidth(), page->GetAdapterPane()->getWidth() +
                                    std::max(page->GetInputs()->getWidth(), Pane().getWidth()));
  }
}

TEST_F(Outputs, UpperQSlotFlagCountsOnlyOnUsbConverters) {
  page->standalone.showQSlot = true;
  Image(KEST_REG_UNIT_FLAGS, 0);
  page->Refresh();
  EXPECT_TRUE(Pane().IsPairShown(14));  // a Thunderbolt Kest: the flag is not read
  Image(KEST_REG_MODULE, kModuleUsb);
  page->Refresh();
  EXPECT_FALSE(Pane().IsPairShown(14));
  // Pair 13 ends the lower QSlot block, which needs the view option but not the flag.
  EXPECT_TRUE(Pane().IsPairShown(13));
}

TEST_F(Outputs, AnalogPairsDriveTheVolumeRegistersAndAreNeverOff) {
  const uint8_t phones = Reg(KEST_REG_PHONES_VOLUME);
  // The first movement of the unselected Phones pair only selects it.
  Move(4, -50.0);
  EXPECT_EQ(Pane().GetSelectedPair(), 2);
  EXPECT_EQ(Reg(KEST_REG_PHONES_VOLUME), phones);
  // The Inputs pane is told an output channel, not a pair. For Phones both happen to be 2; pair 4
  // would give 10.
  EXPECT_EQ(page->GetInputs()->GetSelectedOutput(), 2);
  // A volume register counts half decibels with 192 as 0.0 dB, so -96.0 would be register 0. The
  // pane stops at 1 instead. The label shows the -95.5 dB really written, while the faders stay at
  // their bottom, -96.0.
  Move(4, -96.0);
  EXPECT_EQ(Reg(KEST_REG_PHONES_VOLUME), 1);  // -95.5 dB
  EXPECT_EQ(Unit(KEST_REG_PHONES_VOLUME), 1);
  for (int s : {4, 5}) EXPECT_EQ(Pane().GetValueLabel(s)->getButtonText(), "-95.5");
  EXPECT_EQ(Pane().GetFader(5)->getValue(), -96.0);

  Move(2, -20.0);  // Monitor Out: selects only
  EXPECT_EQ(Pane().GetSelectedPair(), 1);
  Move(2, -12.5);
  // 12.5 dB below 0.0 is 25 half-decibel steps, giving 167. Phones keeps its 1, so the two analog
  // volumes are independent.
  EXPECT_EQ(Reg(KEST_REG_MONITOR_VOLUME), 192 - 25);
  EXPECT_EQ(Reg(KEST_REG_PHONES_VOLUME), 1);
  // Neither trim register moved.
  for (int ch : {2, 3, 4, 5}) EXPECT_EQ(Reg(static_cast<uint16_t>(512 + ch)), 24) << ch;  // the default
}

TEST_F(Outputs, DigitalTrimsAndTheirWidening) {
  // Trims count the other way from volumes: 24 is 0.0 dB and each half decibel down adds 1. By
  // that rule -72.0 would be 24 + 144 = 168, but the fader's lowest position means off and writes
  // 216.
  Move(0, -72.0);  // pair 0, selected and linked: both trims off
  EXPECT_EQ(Reg(512), 216);
  EXPECT_EQ(Reg(513), 216);
  EXPECT_EQ(Unit(512), 216);
  EXPECT_EQ(Pane().GetValueLabel(0)->getButtonText(), "off");
  EXPECT_EQ(Pane().GetValueLabel(1)->getButtonText(), "off");

  // With the pair unlinked, only the held modifiers can carry the change to the partner strip.
  Pane().SetLinked(3, false);
  // Shift, or the left button with exactly one other button, takes the partner along. All three
  // buttons together leave the partner alone here, although the same combination reaches every
  // pair for mutes and links.
  const struct {
    int modifiers;
    bool partner;
  } rows[] = {{0, false}, {kLeft, false}, {kShift, true}, {kLeft | kRight, true}, {kLeft | kMiddle, true},
              {kLeft | kRight | kMiddle, false}};
  // Each row moves to a fresh value, so a partner that followed in an earlier row cannot pass for
  // one that follows now. The first row moves to -2.0 and expects 24 + 4 = 28.
  double value = -1.0;
  for (const auto& row : rows) {
    value -= 1.0;
    const uint8_t partnerBefore = Reg(519);
    {
      ScopedModifiers held(row.modifiers);
      Move(6, value);  // AES Out left, channel 6
    }
    const uint8_t expected = static_cast<uint8_t>(24 - routing::TenthsOf(value) / 5);
    EXPECT_EQ(Reg(518), expected) << row.modifiers;
    EXPECT_EQ(Reg(519), row.partner ? expected : partnerBefore) << row.modifiers;
    EXPECT_EQ(Pane().GetFader(7)->getValue() == value, row.partner) << row.modifiers;
  }
  EXPECT_EQ(Pane().GetSelectedPair(), 3);
}

TEST_F(Outputs, CtrlSetsEveryTrimButTheMasterOnes) {
  const uint8_t monitor = Reg(KEST_REG_MONITOR_VOLUME);
  // Unlinked, so the spread to other channels can only come from Ctrl.
  Pane().SetLinked(0, false);
  {
    ScopedModifiers held(kCtrl);
    Move(0, -20.0);
  }
  // -20.0 dB is 40 half-decibel steps, 24 + 40 = 64. The loop includes channels 2 to 5, so the
  // trims of the analog pairs are written even while their faders show the volume.
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(Reg(static_cast<uint16_t>(512 + ch)), 64) << ch;
  EXPECT_EQ(Reg(548), 24);
  EXPECT_EQ(Reg(549), 24);
  EXPECT_EQ(Reg(KEST_REG_MONITOR_VOLUME), monitor);
  // Analog-mode faders keep showing the analog volume; hidden digital ones follow.
  EXPECT_EQ(Pane().GetFader(2)->getValue(), juce::jlimit(-96.0, 0.0, (5 * monitor - 960) / 10.0));
  EXPECT_EQ(Pane().GetFader(30)->getValue(), -20.0);
  EXPECT_EQ(Pane().GetFader(36)->getValue(), 0.0);
}

TEST_F(Outputs, MutesToggleAtOnceAndWiden) {
  Click(Pane().GetMuteButton(6));  // AES Out left, linked
  EXPECT_TRUE(Pane().GetMuteButton(6)->getToggleState());
  EXPECT_TRUE(Pane().GetMuteButton(7)->getToggleState());
  // Registers 544 to 547 hold one mute bit per channel, lowest bit first, so channels 6 and 7 give
  // 0xC0. No refresh runs before these checks: both the buttons and the unit must change with the
  // click itself.
  EXPECT_EQ(Reg(544), 0xC0);
  EXPECT_EQ(Unit(544), 0xC0);
  EXPECT_EQ(Pane().GetSelectedPair(), 3);

  Pane().SetLinked(0, false);
  Click(Pane().GetMuteButton(1));
  // Channel 1 adds bit 1 alone, as pair 0 is unlinked.
  EXPECT_EQ(Reg(544), 0xC2);
  {
    // The partner takes the clicked button's new state and is not toggled by itself. Channel 0 was
    // unmuted, so a separate toggle would leave bit 0 set and give 0xC1.
    ScopedModifiers held(kShift);
    Click(Pane().GetMuteButton(1));  // off again, with its partner
  }
  EXPECT_EQ(Reg(544), 0xC0);
  {
    ScopedModifiers held(kLeft | kRight | kMiddle);
    Click(Pane().GetMuteButton(20));
  }
  for (int r = 544; r <= 547; ++r) EXPECT_EQ(Reg(static_cast<uint16_t>(r)), 0xFF) << r;
  EXPECT_EQ(Reg(550) & 3, 3);  // Master Out too
  EXPECT_TRUE(Pane().GetMuteButton(37)->getToggleState());
  {
    // Strip 37 is muted at this point, so the Ctrl click carries "unmuted" to all channels,
    // whatever strip it lands on.
    ScopedModifiers held(kCtrl);
    Click(Pane().GetMuteButton(37));
  }
  for (int r = 544; r <= 547; ++r) EXPECT_EQ(Reg(static_cast<uint16_t>(r)), 0) << r;
  EXPECT_EQ(Reg(550) & 3, 0);
  // Pair 10 was selected by the click on strip 20; the later click on strip 37 left that selection
  // in place.
  EXPECT_EQ(Pane().GetSelectedPair(), 10);  // the Master Out pair is never selected
}

TEST_F(Outputs, LinksAnalogPairsStayLinked) {
  // A plain click cannot unlink an analog pair, and its button must return to the lit state as
  // well.
  Click(Pane().GetLinkButton(1));
  EXPECT_TRUE(Pane().IsLinked(1));
  EXPECT_TRUE(Pane().GetLinkButton(1)->getToggleState());
  Click(Pane().GetLinkButton(3));
  EXPECT_FALSE(Pane().IsLinked(3));
  {
    ScopedModifiers held(kCtrl);
    Click(Pane().GetLinkButton(0));  // off, and every other pair with it
  }
  // The wide click also unlinks the analog pairs, which a click on their own buttons does not.
  EXPECT_EQ(Pane().GetLinkMask(), 0);
  {
    ScopedModifiers held(kLeft | kRight | kMiddle);
    Click(Pane().GetLinkButton(3));
  }
  // The mask has one bit per pair, 19 in all, with Master Out as bit 18. Pair 3 was unlinked, so
  // its new state, linked, goes to every pair.
  EXPECT_EQ(Pane().GetLinkMask(), 0x7FFFF);
}

TEST_F(Outputs, AnalogDigitalSwitch) {
  // Trim 44 is 24 + 20 steps and volume 172 is 5 * 172 - 960 = -100 tenths, so both registers
  // stand for -10.0 dB at first.
  Image(516, 44);  // Monitor Out trims: -10.0 dB
  Image(517, 44);
  Image(KEST_REG_MONITOR_VOLUME, 172);  // -100 tenths
  page->Refresh();
  EXPECT_EQ(Pane().GetValueLabel(2)->getButtonText(), "-10.0");
  EXPECT_EQ(Pane().GetFader(2)->getMinimum(), -96.0);

  Click(Pane().GetModeButton(1));
  EXPECT_EQ(Pane().GetSelectedPair(), 1);
  EXPECT_FALSE(Pane().IsAnalogMode(1));
  EXPECT_EQ(Pane().GetModeButton(1)->getButtonText(), "Digital");
  EXPECT_EQ(Pane().GetFader(3)->getMinimum(), -72.0);
  EXPECT_TRUE(Pane().GetFader(3)->isDoubleClickReturnEnabled());
  // Only a trim that differs from the volume shows which register the label reads: 34 is 10 steps,
  // -5.0 dB.
  Image(516, 34);  // -5.0 dB
  page->Refresh();
  EXPECT_EQ(Pane().GetValueLabel(2)->getButtonText(), "-5.0");
  Pane().SetLinked(1, false);
  // The mode click already selected the pair, and in Digital mode the fader writes the trim: 24 +
  // 6 = 30. The volume register must stay as it was.
  Move(2, -3.0);
  EXPECT_EQ(Reg(516), 30);
  EXPECT_EQ(Reg(KEST_REG_MONITOR_VOLUME), 172);

  Click(Pane().GetModeButton(1));
  EXPECT_TRUE(Pane().IsAnalogMode(1));
  EXPECT_EQ(Pane().GetModeButton(1)->getButtonText(), "Analog");
  // Returning to Analog links the pair again, because analog pairs are kept linked.
  EXPECT_TRUE(Pane().IsLinked(1));
  EXPECT_FALSE(Pane().GetFader(3)->isDoubleClickReturnEnabled());
  // The right label goes back to the untouched volume register, 172, not to the trim just changed.
  page->Refresh();
  EXPECT_EQ(Pane().GetValueLabel(3)->getButtonText(), "-10.0");
}

TEST_F(Outputs, TheMasterOutPairIsNeverSelected) {
  Image(KEST_REG_MASTER_OUT, 1);
  page->Refresh();
  Click(Pane().GetPairLabel(kMasterPair));
  EXPECT_EQ(Pane().GetSelectedPair(), 0);
  EXPECT_TRUE(Pane().GetPairLabel(0)->getToggleState());
  // A Master Out fader writes at its first movement although the pair is not selected. -6.0 dB is
  // 12 steps, 24 + 12 = 36, in registers 548 and 549.
  Move(36, -6.0);
  EXPECT_EQ(Pane().GetSelectedPair(), 0);
  EXPECT_FALSE(Pane().GetFader(36)->IsSelected());
  EXPECT_EQ(Reg(548), 36);
  EXPECT_EQ(Reg(549), 36);  // linked
  Click(Pane().GetPairLabel(4));
  EXPECT_EQ(Pane().GetSelectedPair(), 4);
  EXPECT_FALSE(Pane().GetPairLabel(0)->getToggleState());
  EXPECT_TRUE(Pane().GetFader(9)->IsSelected());
  EXPECT_FALSE(Pane().GetFader(0)->IsSelected());
  EXPECT_EQ(page->GetInputs()->GetSelectedOutput(), 10);
}

TEST_F(Outputs, Keys) {
  Image(KEST_REG_MASTER_OUT, 1);
  page->standalone.showQSlot = true;
  page->Refresh();
  // Pair 17 is the last one that can be selected here. Master Out is shown to its right, but Tab
  // and the arrows wrap between 17 and 0 and pass over it.
  Pane().SelectPair(17);
  EXPECT_TRUE(Key(juce::KeyPress::tabKey));
  EXPECT_EQ(Pane().GetSelectedPair(), 0);
  EXPECT_TRUE(Key(juce::KeyPress::tabKey, kShift));
  EXPECT_EQ(Pane().GetSelectedPair(), 17);
  EXPECT_TRUE(Key(juce::KeyPress::rightKey));
  EXPECT_EQ(Pane().GetSelectedPair(), 0);
  EXPECT_TRUE(Key(juce::KeyPress::rightKey));
  EXPECT_TRUE(Key(juce::KeyPress::rightKey));
  EXPECT_TRUE(Key(juce::KeyPress::rightKey));
  EXPECT_EQ(Pane().GetSelectedPair(), 3);
  EXPECT_TRUE(Key(juce::KeyPress::leftKey));
  EXPECT_EQ(Pane().GetSelectedPair(), 2);

  Pane().SelectPair(3);  // AES Out, 0.0 dB
  // Down is one register step, half a decibel, and Page Down is six, 3.0 dB: 24, 25, 31. The
  // upward keys undo exactly that and end at 24.
  EXPECT_TRUE(Key(juce::KeyPress::downKey));
  EXPECT_EQ(Reg(518), 25);
  EXPECT_TRUE(Key(juce::KeyPress::pageDownKey));
  EXPECT_EQ(Reg(518), 31);
  EXPECT_EQ(Reg(519), 31);
  EXPECT_TRUE(Key(juce::KeyPress::pageUpKey));
  EXPECT_TRUE(Key(juce::KeyPress::upKey));
  EXPECT_EQ(Reg(518), 24);
  EXPECT_TRUE(Key('M'));
  EXPECT_EQ(Reg(544), 0xC0);

  // Listed keys with a modifier, and other keys, are not used.
  EXPECT_FALSE(Key(juce::KeyPress::tabKey, kCtrl));
  EXPECT_FALSE(Key(juce::KeyPress::upKey, kShift));
  EXPECT_FALSE(Key('M', kCtrl));
  EXPECT_FALSE(Key('X'));
  EXPECT_EQ(Pane().GetSelectedPair(), 3);
  EXPECT_EQ(Reg(518), 24);
}

TEST_F(Outputs, RefreshShowsTheImageUnlessAMouseButtonIsHeld) {
  Image(522, 64);   // Coax left (channel 10, strip 8): -20.0 dB
  Image(523, 10);   // above 0 dB reads 0.0
  Image(548, 216);  // Master Out left: off
  Image(550, 2);    // Master Out right muted
  Image(545, 0x01);  // channel 8 muted: SPDIF Opt left and ADAT 1
  Image(128 + 64 + 2 * 10, 0x00);
  Image(128 + 64 + 2 * 10 + 1, 0x40);  // channel 10 at full scale
  {
    // While a button is held the refresh must not pull a fader from under the mouse, so strips
    // keep their old values. Only the meters follow the image.
    ScopedModifiers held(kLeft);
    page->Refresh();
    EXPECT_EQ(Pane().GetValueLabel(8)->getButtonText(), "0.0");  // as before
    EXPECT_LT(Pane().GetMeter(8)->GetUnlit(), Pane().GetMeter(8)->GetSegmentCount());  // meters move
  }
  page->Refresh();
  EXPECT_EQ(Pane().GetValueLabel(8)->getButtonText(), "-20.0");
  EXPECT_EQ(Pane().GetFader(8)->getValue(), -20.0);
  EXPECT_EQ(Pane().GetValueLabel(9)->getButtonText(), "0.0");
  EXPECT_EQ(Pane().GetValueLabel(36)->getButtonText(), "off");
  EXPECT_EQ(Pane().GetFader(36)->getValue(), -72.0);
  EXPECT_FALSE(Pane().GetMuteButton(36)->getToggleState());
  EXPECT_TRUE(Pane().GetMuteButton(37)->getToggleState());
  // Strips 10 and 12 both stand for channel 8, once as SPDIF Opt and once as ADAT 1, so one mute
  // bit lights two buttons. Strip 11 is channel 9 and stays off.
  EXPECT_TRUE(Pane().GetMuteButton(10)->getToggleState());
  EXPECT_TRUE(Pane().GetMuteButton(12)->getToggleState());
  EXPECT_FALSE(Pane().GetMuteButton(11)->getToggleState());
  // Phones in analog mode shows register 41, not its trim.
  EXPECT_EQ(Pane().GetValueLabel(5)->getButtonText(), FormatDecibels(5 * Reg(KEST_REG_PHONES_VOLUME) - 960));
}

TEST_F(Outputs, SceneElementHoldsTheWholeMixer) {
  Pane().SetLinked(4, false);
  Image(KEST_REG_MONITOR_VOLUME, 100);
  Image(KEST_REG_PHONES_VOLUME, 0);
  Image(512 + 4, 44);                    // channel 4 trim -10.0
  Image(544, 0x10);                      // channel 4 muted
  // A crosspoint gain is at 1024 + 32 * output + input. Its mute bit is in byte 256 + 4 * output +
  // input / 8, at bit input % 8, so input 6 is 0x40 of the first byte.
  Image(1024 + 32 * 4 + 6, 30);          // channel 4 from mixer input 6 (Digital In left): -3.0 dB
  Image(256 + 4 * 4 + 0, 0x40);          // channel 4, input 6 muted
  Image(1024 + 32 * 8 + 24, 255);        // channel 8 from ADAT In 1 below off
  juce::XmlElement kest("Kest");
  page->SaveScene(kest);
  const juce::XmlElement* pane = kest.getChildByName("OutputsPane");
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->getChildElement(0)->getTagName(), "Link");
  EXPECT_EQ(pane->getChildByName("Link")->getStringAttribute("Value"), juce::String(0x7FFFF & ~(1 << 4)));
  // Scene volumes are whole tenths of a decibel: 5 * 100 - 960 = -460. Gains use (24 - value) * 5,
  // so 30 gives -30 and 255 gives -1155, saved without being limited to the off value.
  EXPECT_EQ(pane->getChildByName("MONITOR_ANALOG")->getStringAttribute("Volume"), "-460");
  EXPECT_EQ(pane->getChildByName("PHONES_ANALOG")->getStringAttribute("Volume"), "-960");
  // The link mask and two analog volumes come first, then the 36 strips of pairs 0 to 17. Master
  // Out has no element.
  EXPECT_EQ(pane->getNumChildElements(), 3 + 36);
  const juce::XmlElement* monitor = pane->getChildByName("OUTPUT_MON_LEFT");
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->getStringAttribute("Volume"), "-100");
  EXPECT_EQ(monitor->getStringAttribute("Mute"), "1");
  // 32 mixer inputs less inputs 2 to 5.
  EXPECT_EQ(monitor->getNumChildElements(), 28);
  EXPECT_EQ(monitor->getChildByName("INPUT_DIG_LEFT")->getStringAttribute("Volume"), "-30");
  EXPECT_EQ(monitor->getChildByName("INPUT_DIG_LEFT")->getStringAttribute("Mute"), "1");
  EXPECT_EQ(monitor->getChildByName("INPUT_DIG_RIGHT")->getStringAttribute("Mute"), "0");
  EXPECT_EQ(pane->getChildByName("OUTPUT_HP_LEFT")->getStringAttribute("Mute"), "0");
  EXPECT_EQ(pane->getChildByName("OUTPUT_ADAT_1")->getChildByName("INPUT_ADAT_1")->getStringAttribute("Volume"),
            "-1155");
  EXPECT_EQ(pane->getChildByName("OUTPUT_DIG_OPT_LEFT")->getChildByName("INPUT_ADAT_1")->getStringAttribute("Volume"),
            "-1155");
  EXPECT_EQ(pane->getChildElement(3)->getTagName(), "OUTPUT_LINE_LEFT");
  EXPECT_EQ(pane->getChildElement(3 + 35)->getTagName(), "OUTPUT_QSLOT_16");
}

TEST_F(Outputs, SceneRestoreLimitsValuesAndSkipsWhatIsMissing) {
  Image(KEST_REG_MONITOR_VOLUME, 100);
  Image(KEST_REG_PHONES_VOLUME, 150);
  // Start values differ from what the scene asks for, so a skipped value and a limited one can be
  // told apart.
  Image(512 + 6, 50);
  Image(1024 + 32 * 6 + 0, 40);
  Image(1024 + 32 * 6 + 1, 41);
  Image(544, 0x40);
  auto scene = juce::parseXML(R"(<Kest Connection="0"><OutputsPane>
      <Link/>
      <MONITOR_ANALOG Volume="25"/>
      <PHONES_ANALOG Level="-300"/>
      <OUTPUT_DIG_XLR_LEFT Volume="x">
        <INPUT_LINE_LEFT Volume="500" Mute="yes"/>
        <INPUT_LINE_RIGHT/>
      </OUTPUT_DIG_XLR_LEFT>
      <OUTPUT_DIG_XLR_RIGHT Volume="-2000" Mute="1"/>
      <OUTPUT_DIG_OPT_LEFT Volume="-100"/>
      <OUTPUT_ADAT_1 Volume="-200"/>
    </OutputsPane></Kest>)");
  ASSERT_NE(scene, nullptr);
  // Cleared first, so that linking every pair by the restore can be seen.
  Pane().SetLinkMask(0);
  page->RestoreScene(*scene);
  EXPECT_EQ(Pane().GetLinkMask(), 0x7FFFF);  // a Link without Value links every pair
  EXPECT_EQ(Reg(KEST_REG_MONITOR_VOLUME), 192);  // limited to 0.0 dB
  EXPECT_EQ(Unit(KEST_REG_MONITOR_VOLUME), 192);
  EXPECT_EQ(Reg(KEST_REG_PHONES_VOLUME), 150);  // no readable Volume: unchanged
  EXPECT_EQ(Reg(512 + 6), 50);
  EXPECT_EQ(Reg(544) & 0x40, 0);                 // Mute absent: cleared
  EXPECT_EQ(Reg(1024 + 32 * 6 + 0), 0);          // limited to +12.0 dB
  // Any spelling of Mute used here other than a missing one, "yes" as well as "1", sets the bit.
  EXPECT_EQ(Reg(256 + 4 * 6) & 1, 1);
  EXPECT_EQ(Reg(1024 + 32 * 6 + 1), 41);
  EXPECT_EQ(Reg(512 + 7), 216);                  // limited to off
  EXPECT_EQ(Reg(544) & 0x80, 0x80);
  EXPECT_EQ(Reg(512 + 8), 64);                   // the ADAT element wins over S/PDIF Opt
  EXPECT_EQ(Unit(512 + 8), 64);

  // Without an OutputsPane nothing changes.
  Image(512 + 6, 50);
  auto bare = juce::parseXML("<Kest Connection=\"0\"><SourcesPane/></Kest>");
  page->RestoreScene(*bare);
  EXPECT_EQ(Reg(512 + 6), 50);
  EXPECT_EQ(Pane().GetLinkMask(), 0x7FFFF);
}

TEST_F(Outputs, SceneRoundTripThroughAnotherConverter) {
  Image(KEST_REG_MONITOR_VOLUME, 77);
  Image(KEST_REG_PHONES_VOLUME, 3);
  for (int ch = 0; ch < 32; ++ch) Image(static_cast<uint16_t>(512 + ch), static_cast<uint8_t>(24 + 3 * ch));
  for (int r = 544; r < 548; ++r) Image(static_cast<uint16_t>(r), static_cast<uint8_t>(0x5A + r));
  // The remainder keeps gains within 0 to 216, from +12.0 dB to off. A larger byte would be
  // limited on restore and not come back equal.
  for (int o = 0; o < 32; ++o)
    for (int i : routing::kInputStripChannels)
      Image(static_cast<uint16_t>(1024 + 32 * o + i), static_cast<uint8_t>((o * 7 + i * 3) % 217));
  // Inputs 2-5 have no Sources strip and no scene element.
  for (int r = 256; r < 384; ++r)
    Image(static_cast<uint16_t>(r), static_cast<uint8_t>(r * 37 & ((r - 256) % 4 == 0 ? 0xC3 : 0xFF)));
  juce::XmlElement kest("Kest");
  page->SaveScene(kest);

  // Released so that attaching the second converter does not destroy the first. Its image is the
  // reference for the comparison, and the test deletes it by hand at the end.
  CMidiDevice* first = device.release();
  Attach("model=Kest,kestfw=6.0");
  // The page still points at the first converter; without this the restore would write there.
  page->standalone.device = device.get();
  page->RestoreScene(kest);
  std::vector<int> registers{KEST_REG_MONITOR_VOLUME, KEST_REG_PHONES_VOLUME};
  for (int r = 512; r < 548; ++r) registers.push_back(r);
  for (int o = 0; o < 32; ++o)
    for (int i : routing::kInputStripChannels) {
      registers.push_back(1024 + 32 * o + i);
      registers.push_back(256 + 4 * o + i / 8);
    }
  for (int r : registers) {
    EXPECT_EQ(device->GetRegister(static_cast<uint16_t>(r)), first->GetRegister(static_cast<uint16_t>(r))) << r;
    // Checks the second unit itself besides the program's image of it.
    EXPECT_EQ(sim.Converter(1).Peek(static_cast<uint32_t>(r)), first->GetRegister(static_cast<uint16_t>(r))) << r;
  }
  delete first;
}
