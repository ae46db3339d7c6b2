// The converter's Adapter pane over a simulated Kest: the clock source and the fifth source by
// host interface, the Cadenzo lock status, the measured rates, the reference levels and digital
// I/O both ways, and its part of a scene.
#include <gtest/gtest.h>

#include "Adapter.h"
#include "routing_test_support.h"
#include "widget_test_support.h"

namespace {

using namespace adapter_pane;

// Register 3's source codes of clock sources 0-4.
constexpr uint8_t kSourceCode[5] = {5, 4, 2, 7, 0};

// Drives the pane through register images: a test sets registers with Image, calls Refresh and
// reads the controls, or works a control and reads the registers back. The pane picks up a changed
// image only at Refresh, so each check of a display needs one first.
class AdapterPane : public RoutingTest {
 protected:
  // Attaches the simulated converter before the page is made, so the pane has it from the start.
  // Tests that need a pane without a converter call Page(false) themselves.
  Adapter& Ready(const std::string& knobs = "model=Kest,kestfw=7.0") {
    Attach(knobs);
    Page(true);
    return *page->GetAdapterPane();
  }
  Adapter& Pane() { return *page->GetAdapterPane(); }
  // Register 3 holds the source code in its low three bits and Cadenzo in bit 3: Clock(1, true)
  // sets 4 | 8 = 12.
  void Clock(int source, bool cadenzo) { Image(3, static_cast<uint8_t>(kSourceCode[source] | (cadenzo ? 8 : 0))); }
  // Calls the pane's handler directly, without the button's own click, so a toggle seen afterwards
  // was made by the handler. The command must belong to a button; a combo box would cast to null.
  void Click(int command) { Pane().buttonClicked(dynamic_cast<juce::Button*>(Pane().FindCommand(command))); }
  // The synchronous notification runs the pane's handler before this returns, so registers can be
  // checked at once.
  void Choose(VornComboBox* box, int id) { box->setSelectedId(id, juce::sendNotificationSync); }
  // Gives -1 when no clock button is lit; if several were, the highest index would win.
  int LitClockButton() {
    int lit = -1;
    for (int i = 0; i < 5; ++i)
      if (Pane().GetClockButton(i)->getToggleState()) lit = i;
    return lit;
  }
};

}  // namespace

TEST_F(AdapterPane, ControlsCarryTheirCommandsAndPlaces) {
  Attach();
  Page(false);
  Adapter& pane = Pane();
  EXPECT_EQ(pane.getBounds(), juce::Rectangle<int>(0, 0, 218, 447));
  // The first and fifth clock buttons fix the column's pitch: 209 - 125 = 84, four steps of 21 for
  // buttons 20 high.
  const struct {
    int command;
    juce::Rectangle<int> bounds;
  } rows[] = {{kCadenzo, {4, 69, 105, 20}},     {kClockFirst, {4, 125, 105, 20}},  {kClockFirst + 4, {4, 209, 105, 20}},
              {kLineInTrim, {111, 265, 105, 20}}, {kLineOutTrim, {111, 286, 105, 20}}, {kOpticalOut, {111, 342, 105, 20}},
              {kDigitalIn, {111, 363, 105, 20}},  {kSrcMode, {111, 384, 105, 20}},     {kMasterOut, {56, 426, 105, 20}}};
  for (const auto& row : rows) {
    juce::Component* control = pane.FindCommand(row.command);
    ASSERT_NE(control, nullptr) << row.command;
    EXPECT_EQ(control->getBounds(), row.bounds) << row.command;
  }
  EXPECT_EQ(pane.GetRateDisplay(4)->getBounds(), juce::Rectangle<int>(111, 210, 105, 20));
  EXPECT_EQ(pane.GetLineInTrimBox()->getNumItems(), 8);
  EXPECT_EQ(pane.GetLineOutTrimBox()->getItemText(7), "+0dBV");
  EXPECT_EQ(pane.GetOpticalOutBox()->getText(), "SPDIF");
  EXPECT_EQ(pane.GetSrcButton()->getButtonText(), "On");
  EXPECT_TRUE(pane.GetSrcButton()->getToggleState());
  EXPECT_EQ(pane.GetLockStatusText(), "Unknown");
  // No converter: the fifth source is the QSlot and cannot be chosen; a refresh changes nothing.
  EXPECT_EQ(pane.GetClockButton(4)->getButtonText(), "QSlot");
  EXPECT_FALSE(pane.GetClockButton(4)->isEnabled());
  pane.Refresh();
  EXPECT_EQ(pane.GetCurrentSourceDisplay()->getButtonText(), "");
  // The button still flips with no converter behind it, but nothing reaches the register.
  Click(kMasterOut);
  EXPECT_TRUE(pane.GetMasterOutButton()->getToggleState());
  EXPECT_EQ(Reg(551), 0);
}

// The page exists before its converter does, so the fifth source's text and enablement must come
// from Refresh and not from construction.
TEST_F(AdapterPane, FifthClockSourceFollowsTheHostInterfaceAtEveryRefresh) {
  Attach();
  MonitorSource& page = Page(false);  // built before the converter is found
  page.standalone.device = device.get();
  // Dante appears again after two hosts that disable the button, which proves that a refresh also
  // enables it again.
  const struct {
    uint8_t host;
    const char* text;
    bool selectable;
  } rows[] = {{20, "Thunderbolt", false}, {22, "Thunderbolt", false}, {21, "Dante", true},
              {50, "USB", false},         {19, "QSlot", false},       {21, "Dante", true}};
  for (const auto& row : rows) {
    Image(16, row.host);
    Clock(4, false);
    Pane().Refresh();
    EXPECT_EQ(Pane().GetClockButton(4)->getButtonText(), row.text) << int(row.host);
    EXPECT_EQ(Pane().GetClockButton(4)->isEnabled(), row.selectable) << int(row.host);
    EXPECT_EQ(Pane().GetCurrentSourceDisplay()->getButtonText(), row.text) << int(row.host);
    // The fifth button is lit as the current source even where the host interface makes it
    // unselectable.
    EXPECT_EQ(LitClockButton(), 4);
  }
  // A Dante converter chooses its fifth source.
  Clock(0, false);
  Pane().Refresh();
  EXPECT_EQ(LitClockButton(), 0);
  Click(kClockFirst + 4);
  EXPECT_EQ(LitClockButton(), 4);
  // The fifth source's code is 0, so starting from the first source, code 5, makes sure the click
  // really changed the bits.
  EXPECT_EQ(Reg(3) & 7, kSourceCode[4]);
}

TEST_F(AdapterPane, CurrentSourceAndPreferredButtons) {
  Ready();
  // Stops at the fourth source, because the fifth one's name depends on the host interface.
  for (int source = 0; source < 4; ++source) {
    Clock(source, false);
    Pane().Refresh();
    EXPECT_EQ(Pane().GetCurrentSourceDisplay()->getButtonText(), kClockSourceNames[source]);
    EXPECT_EQ(LitClockButton(), source);
  }
  // A clock code that names no source.
  Image(3, 1);
  // Codes 1, 3 and 6 are absent from kSourceCode, so no button may stay lit from the source
  // before.
  Pane().Refresh();
  EXPECT_EQ(Pane().GetCurrentSourceDisplay()->getButtonText(), "Unknown");
  EXPECT_EQ(LitClockButton(), -1);

  // Choosing a source works from an unknown code too, and the new code must show both in Reg and
  // in Unit.
  Click(kClockFirst + 2);
  EXPECT_EQ(Reg(3) & 7, kSourceCode[2]);
  EXPECT_EQ(Unit(3) & 7, kSourceCode[2]);
}

TEST_F(AdapterPane, LockStatusFromCadenzoAndTheStatusByte) {
  Ready();
  // Bit 0 of the status means locked and bit 1 out of range. Otherwise the highest set bit of 2 to
  // 5 gives the progress in steps of 0.2: 0x0c has bit 3 on top and shows 0.4, 0x3c has bit 5 and
  // shows 0.8.
  const struct {
    int source;
    bool cadenzo;
    uint8_t status;
    const char* text;
    double progress;
    juce::uint32 background, foreground;
  } rows[] = {
      {1, true, 0x21, "Locked", 0.9999, 0xff008000, 0xff00ff00},
      {1, true, 0x0c, "Working", 0.4, 0xffb8860b, 0xffffff00},
      {1, true, 0x80, "Working", 0.4, 0xffb8860b, 0xffffff00},  // no progress bit: the bar stays
      {1, true, 0x3c, "Working", 0.8, 0xffb8860b, 0xffffff00},
      {1, true, 0x06, "Range", 0.0, 0xff8b0000, 0xffff0000},
      {1, true, 0x04, "Working", 0.2, 0xffb8860b, 0xffffff00},
      {0, false, 0x21, "Locked", 0.9999, 0xff008000, 0xff00ff00},  // Internal shows it without Cadenzo
      {1, false, 0x21, "Disabled", 0.9999, 0xff2f2f2f, 0xff202020},
      {1, true, 0x21, "Locked", 0.9999, 0xff008000, 0xff00ff00},  // same byte, rewritten after "Disabled"
  };
  // All rows run on one pane without a reset, so their order counts: 0x80 keeps the 0.4 of the row
  // before it, and "Disabled" keeps the 0.9999 left by "Locked".
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.text << " " << int(row.status));
    Clock(row.source, row.cadenzo);
    Image(124, row.status);
    Pane().Refresh();
    EXPECT_EQ(Pane().GetLockStatusText(), row.text);
    EXPECT_DOUBLE_EQ(Pane().GetLockProgress(), row.progress);
    EXPECT_EQ(Pane().GetLockStatusBar()->findColour(juce::ProgressBar::backgroundColourId).getARGB(), row.background);
    EXPECT_EQ(Pane().GetLockStatusBar()->findColour(juce::ProgressBar::foregroundColourId).getARGB(), row.foreground);
    EXPECT_EQ(Pane().GetCadenzoButton()->getToggleState(), row.cadenzo);
  }
}

TEST_F(AdapterPane, CadenzoRefusedOnUsbTurnsBackAtTheNextRefresh) {
  Ready("model=Kest,kestfw=7.0,module=50");
  Clock(1, false);
  Pane().Refresh();
  // The button lights at once although the write is refused; only the next refresh brings it back
  // in line with the register.
  Click(kCadenzo);
  EXPECT_TRUE(Pane().GetCadenzoButton()->getToggleState());
  EXPECT_EQ(Reg(3) & 8, 0);
  Pane().Refresh();
  EXPECT_FALSE(Pane().GetCadenzoButton()->getToggleState());

  // Host code 20 is a Thunderbolt interface, where the same click is accepted and sets bit 3.
  Image(16, 20);
  Click(kCadenzo);
  EXPECT_EQ(Reg(3) & 8, 8);
}

TEST_F(AdapterPane, MeasuredRates) {
  // The unit changes just above each limit: 1000 stays in Hz and 1001 becomes kHz, 1000000 stays
  // in kHz and 1000001 becomes MHz. One decimal is kept and a half rounds up, so 44149 gives 44.1
  // and 44150 gives 44.2. The last row is the largest 32-bit value.
  const struct {
    uint32_t rate;
    const char* text;
  } texts[] = {{0, "Not Present"},        {1, "1 Hz"},           {1000, "1000 Hz"},       {1001, "1.0 kHz"},
               {44100, "44.1 kHz"},       {44149, "44.1 kHz"},   {44150, "44.2 kHz"},     {192000, "192.0 kHz"},
               {1000000, "1000.0 kHz"},   {1000001, "1.0 MHz"},  {12345678, "12.3 MHz"},  {4294967295u, "4295.0 MHz"}};
  for (const auto& row : texts) EXPECT_EQ(MeasuredRateText(row.rate), row.text) << row.rate;

  Ready();
  // Inputs 0-4 with codes 1 (48 kHz), 3 (96 kHz), 6 (none), 5 (192 kHz), 0 (44.1 kHz).
  const unsigned word = 1u | (3u << 3) | (6u << 6) | (5u << 9) | (0u << 12);
  // Each input takes three bits, lowest input first. The word is 0x0b99, so register 126 gets 0x99
  // and register 127 gets 0x0b, and the code of input 2 (bits 6 to 8) straddles both.
  Image(126, static_cast<uint8_t>(word & 0xff));
  Image(127, static_cast<uint8_t>(word >> 8));
  // Bit 7 reports an ADAT input; without it row 3 would show "Not Present" whatever its rate code.
  Image(124, 0x80);
  Pane().Refresh();
  // The last two rows cross over: row 3 shows input 4 (code 0, 44.1 kHz) and row 4 shows input 3
  // (code 5, 192 kHz).
  const char* shown[5] = {"48.0 kHz", "96.0 kHz", "Not Present", "44.1 kHz", "192.0 kHz"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Pane().GetRateDisplay(i)->getButtonText(), shown[i]) << i;
  Indicator* absent = Pane().GetRateDisplay(2);
  EXPECT_EQ(absent->findColour(juce::TextButton::buttonColourId).getARGB(), 0xff2f2f2fu);
  EXPECT_EQ(absent->findColour(juce::TextButton::textColourOffId).getARGB(), 0xffaeaeaeu);
  EXPECT_EQ(Pane().GetRateDisplay(0)->findColour(juce::TextButton::buttonColourId).getARGB(), 0xff00ff00u);
  EXPECT_EQ(Pane().GetRateDisplay(0)->findColour(Indicator::gradientBottomColourId).getARGB(), 0xff008000u);

  // Without an ADAT input its row shows nothing present.
  Image(124, 0);
  // The rate registers are unchanged, so the cleared ADAT bit alone empties the row.
  Pane().Refresh();
  EXPECT_EQ(Pane().GetRateDisplay(3)->getButtonText(), "Not Present");
}

TEST_F(AdapterPane, ReferenceLevelsAndDigitalIoBothWays) {
  Ready();
  // Bit 3 selects ADAT, a clear bit 2 means no SRC, and the low two bits are the input code: 8 + 0
  // + 3 = 0x0b.
  Image(42, 0x0b);  // optical ADAT, no SRC, digital input code 3
  Image(551, 1);
  Pane().Refresh();
  EXPECT_EQ(Pane().GetOpticalOutBox()->getText(), "ADAT");
  EXPECT_EQ(Pane().GetDigitalInBox()->getSelectedId(), 0) << "code 3 selects nothing";
  EXPECT_EQ(Pane().GetDigitalInBox()->getText(), "");
  EXPECT_EQ(Pane().GetSrcButton()->getButtonText(), "Off");
  EXPECT_FALSE(Pane().GetSrcButton()->getToggleState());
  EXPECT_TRUE(Pane().GetMasterOutButton()->getToggleState());

  // Item ids start at 1 and levels at 0, so id 5 stores level 4 and id 8 stores level 7.
  Choose(Pane().GetLineInTrimBox(), 5);  // "+6dBV"
  Choose(Pane().GetLineOutTrimBox(), 8);
  Pane().Refresh();
  EXPECT_EQ(device->GetReferenceLevel(0), 4);
  EXPECT_EQ(device->GetReferenceLevel(1), 7);
  EXPECT_EQ(Pane().GetLineInTrimBox()->getText(), "+6dBV");

  // Each step changes only its own bits of register 42: SPDIF clears bit 3 (0x0b to 0x03), then
  // SRC sets bit 2 (0x03 to 0x07).
  Choose(Pane().GetOpticalOutBox(), 1);
  EXPECT_EQ(Reg(42), 0x03);
  Click(kSrcMode);
  EXPECT_EQ(Reg(42), 0x07);
  EXPECT_EQ(Pane().GetSrcButton()->getButtonText(), "On");
  Click(kMasterOut);
  EXPECT_EQ(Reg(551), 0);
  EXPECT_EQ(Unit(551), 0);

  // "SPDIF Opt" shares the optical input with a present ADAT input: refused, nothing written.
  Choose(Pane().GetDigitalInBox(), 2);
  // Input id 2 stands for code 1, which replaces the low two bits: 0x07 becomes 0x05.
  EXPECT_EQ(Reg(42), 0x05);
  Image(124, 0x80);
  Choose(Pane().GetDigitalInBox(), 3);
  // Unlike a refused button, the box returns to the old choice within the same call, without a
  // refresh.
  EXPECT_EQ(Pane().GetDigitalInBox()->getText(), "SPDIF Coax");
  EXPECT_EQ(Reg(42), 0x05);
  Image(124, 0);
  Choose(Pane().GetDigitalInBox(), 3);
  // With the ADAT input gone the same choice is taken: code 2 beside the SRC bit gives 0x06.
  EXPECT_EQ(Reg(42), 0x06);
  EXPECT_EQ(Pane().GetDigitalInBox()->getText(), "SPDIF Opt");
}

TEST_F(AdapterPane, MasterOutOnFirmwareFiveIsRefusedAndTurnsBack) {
  Ready("model=Kest,kestfw=5.0");
  Pane().Refresh();
  // Firmware 5.0 refuses the write, so the lit button and the register disagree until the refresh
  // below.
  Click(kMasterOut);
  EXPECT_TRUE(Pane().GetMasterOutButton()->getToggleState());
  EXPECT_EQ(Reg(551), 0);
  Pane().Refresh();
  EXPECT_FALSE(Pane().GetMasterOutButton()->getToggleState());
}

TEST_F(AdapterPane, SceneElementRoundTripAndMissingValues) {
  Ready();
  device->SetReferenceLevel(0, 3);
  device->SetReferenceLevel(1, 6);
  Image(42, 0x0d);
  juce::XmlElement kest("Kest");
  Pane().SaveScene(kest);
  const juce::XmlElement* saved = kest.getChildByName("AdapterPane");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->getChildByName("LineInTrim")->getStringAttribute("Value"), "3");
  EXPECT_EQ(saved->getChildByName("LineOutTrim")->getStringAttribute("Value"), "6");
  EXPECT_EQ(saved->getChildByName("DigIOLO")->getStringAttribute("Value"), "13");

  // Cleared first, so the values found after the restore can only come from the scene.
  device->SetReferenceLevel(0, 0);
  device->SetReferenceLevel(1, 0);
  Image(42, 0);
  Pane().RestoreScene(kest);
  EXPECT_EQ(device->GetReferenceLevel(0), 3);
  EXPECT_EQ(device->GetReferenceLevel(1), 6);
  EXPECT_EQ(Reg(42), 0x0d);
  EXPECT_EQ(Unit(42), 0x0d);

  // Values that cannot be read, or levels the boxes do not offer, leave their registers alone;
  // DigIOLO keeps its low byte.
  const char* partial =
      "<Kest><AdapterPane><LineInTrim/><LineOutTrim Value=\"9\"/><DigIOLO Value=\"264\"/></AdapterPane></Kest>";
  // The first trim has no value and 9 lies beyond the highest level, 7, so both levels stay. 264
  // is 0x108, whose low byte is 8.
  Pane().RestoreScene(*juce::parseXML(partial));
  EXPECT_EQ(device->GetReferenceLevel(0), 3);
  EXPECT_EQ(device->GetReferenceLevel(1), 6);
  EXPECT_EQ(Reg(42), 8);
  // Text that is no number must not count as 0; the register still holding 8 tells the two apart.
  Pane().RestoreScene(*juce::parseXML("<Kest><AdapterPane><DigIOLO Value=\"x\"/></AdapterPane></Kest>"));
  EXPECT_EQ(Reg(42), 8);
  Pane().RestoreScene(*juce::parseXML("<Kest/>"));
  EXPECT_EQ(Reg(42), 8);

  // Without a converter the pane writes and restores nothing.
  page->standalone.device = nullptr;
  juce::XmlElement empty("Kest");
  Pane().SaveScene(empty);
  EXPECT_EQ(empty.getNumChildElements(), 0);
  Pane().RestoreScene(kest);
  // The full scene would have put 0x0d here, so the 8 shows that nothing was restored.
  EXPECT_EQ(Reg(42), 8);
}

TEST_F(AdapterPane, ARefreshTouchesOnlyWhatChanged) {
  Ready();
  // Both states are tried because "Disabled" takes another path through the refresh than a shown
  // lock status.
  for (bool cadenzo : {false, true}) {
    SCOPED_TRACE(cadenzo ? "lock status shown" : "Disabled at every refresh");
    Clock(1, cadenzo);
    Image(124, 0x81);
    Pane().Refresh();
    // Runs the fill to its end before the spies are attached, so its repaints are not counted
    // against the refreshes.
    Pane().GetLockStatusBar()->Animate(5000);
    std::vector<widget_test::RepaintSpy*> spies;
    for (auto* child : Pane().getChildren()) spies.push_back(&widget_test::RepaintSpy::Attach(*child));
    Pane().Refresh();
    Pane().Refresh();
    for (auto* spy : spies) EXPECT_EQ(spy->Count(), 0);
    EXPECT_FALSE(Pane().GetLockStatusBar()->IsAnimating()) << "a bar that stands still runs no timer";
  }
  // A rise of the progress fills in steps; a change of text repaints the bar.
  Image(124, 0x84);
  // The loop ended with Cadenzo on, so the status is shown. 0x84 has progress bit 2 and gives 0.2;
  // 0x90 has bit 4 and gives 0.6, the rise that starts the animation.
  Pane().Refresh();
  Image(124, 0x90);
  Pane().Refresh();
  EXPECT_TRUE(Pane().GetLockStatusBar()->IsAnimating());
  Pane().GetLockStatusBar()->Animate(5000);
  EXPECT_DOUBLE_EQ(Pane().GetLockStatusBar()->GetShownValue(), 0.6);
  EXPECT_FALSE(Pane().GetLockStatusBar()->IsAnimating());
}

TEST_F(AdapterPane, LockStatusTextInItsOwnColour) {
  Ready();
  // The rows give "Disabled" in grey, "Range" in white and "Working" in black.
  const struct {
    int source;
    bool cadenzo;
    uint8_t status;
    juce::uint32 text;
  } rows[] = {{1, false, 0, 0xffaeaeae}, {1, true, 0x02, 0xffffffff}, {1, true, 0x04, 0xff000000}};
  for (const auto& row : rows) {
    Clock(row.source, row.cadenzo);
    Image(124, row.status);
    Pane().Refresh();
    LockStatusBar& bar = *Pane().GetLockStatusBar();
    // Finishes any fill first, so the picture is taken of a bar at rest.
    bar.Animate(5000);
    const juce::Image image = widget_test::Paint(bar);
    // Smoothed glyph edges blend with the bar, so pixels only need to be near the colour, and more
    // than ten must be.
    EXPECT_GT(widget_test::CountNear(image, image.getBounds(), row.text, 48), 10) << Pane().GetLockStatusText();
    // White is the text colour of "Range" alone; the other rows must show none of it.
    if (row.text != 0xffffffff)
      EXPECT_EQ(widget_test::CountNear(image, image.getBounds(), 0xffffffff, 40), 0) << Pane().GetLockStatusText();
  }
}
