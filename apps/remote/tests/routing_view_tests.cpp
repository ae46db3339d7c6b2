// The Routing view of one Kest in the main window, with all three panes: the page's width and the
// blocks of the Sources pane under those of the Outputs pane as the converter's flags and the
// QSlot view change, and a picture of the view (routing_view.png beside the test program).
#include <gtest/gtest.h>

#include <algorithm>

#include "Adapter.h"
#include "MainComponent.h"
#include "MidiDevice.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "peer_mouse.h"
#include "remote_app_test_support.h"

namespace {

class RoutingView : public RemoteWindowTest {
 protected:
  void Open(const char* knobs) {
    vorn::sim::KestSetup setup;
    std::string error;
    ASSERT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
    OfferUnits({setup});
    // Off the screen's visible part: other tests of the display click at screen positions.
    host.position = {1270, 1000, 1024, 768};
    OpenWindow();
    Main().SetView(MainComponent::kRoutingView);
    Refresh();
  }
  MainComponent& Main() { return *host.window->GetMainComponent(); }
  MonitorSource& Page() { return *dynamic_cast<MonitorSource*>(Main().GetRoutingPage(0)); }
  CMidiDevice& Kest() { return *Main().GetConverter(0); }
  // The main component's refresh, past its 2 ms guard.
  void Refresh() {
    AdvanceMs(3);
    Main().timerCallback();
  }
  void Image(uint16_t address, uint8_t value) { ASSERT_TRUE(Kest().WriteRegister(address, value)); }
  static int Column(const juce::Component* c) { return c->getX() / routing::kPairWidth; }
};

}  // namespace

TEST_F(RoutingView, SourcesBlocksStandUnderTheOutputsBlocks) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  Open("model=Kest,kestfw=7.0,module=50,flags=phones+upper");
  const struct {
    bool phones, optical, adatIn, qslot, upper, master;
    int outputStrips, sourceColumns;  // strip columns in use, gap columns included for the Sources
  } rows[] = {
      {true, false, false, false, true, false, 12, 4},   {true, false, true, false, true, false, 12, 12},
      {true, true, true, false, true, true, 20, 18},     {true, true, false, true, true, true, 36, 34},
      {false, true, false, true, false, false, 24, 24},  {true, false, true, true, true, true, 30, 28},
      {false, false, true, true, false, true, 20, 20},   {false, false, false, true, true, false, 26, 26},
      {true, true, true, true, true, true, 36, 34},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.phones << row.optical << row.adatIn << row.qslot << row.upper
                                    << row.master);
    Image(KEST_REG_OUTPUT_FLAGS, row.phones ? 4 : 0);
    Image(KEST_REG_DIGITAL_IO, row.optical ? 8 : 0);
    Image(KEST_REG_CLOCK_STATUS, row.adatIn ? 0x80 : 0);
    Image(KEST_REG_UNIT_FLAGS, row.upper ? 8 : 0);
    Image(KEST_REG_MASTER_OUT, row.master ? 1 : 0);
    Main().SetShowQSlot(row.qslot);
    Refresh();
    MonitorSourceInputs& sources = *Page().GetInputs();
    MonitorSourceOutputs& outputs = *Page().GetOutputs();
    EXPECT_EQ(outputs.GetVisibleStrips(), row.outputStrips);
    EXPECT_EQ(sources.GetVisibleStrips() + sources.GetGapStrips(), row.sourceColumns);
    EXPECT_EQ(outputs.getWidth(), row.outputStrips * 48 + 3);
    EXPECT_EQ(sources.getWidth(), row.sourceColumns * 48 + 3);
    EXPECT_EQ(Page().getWidth(), Page().GetAdapterPane()->getWidth() + std::max(sources.getWidth(), outputs.getWidth()));
    EXPECT_EQ(outputs.getY(), sources.getHeight());

    // The ADAT In block under ADAT Out 1+2 (optical ADAT) or right after Digital In.
    if (row.adatIn) {
      EXPECT_EQ(Column(sources.GetPairLabel(2)), row.optical ? Column(outputs.GetPairLabel(6)) : 2);
      EXPECT_EQ(Column(sources.GetPairLabel(5)), Column(sources.GetPairLabel(2)) + 3);
    }
    // The Play block under the Record block, or past the ADAT In block where both would meet.
    if (row.qslot) {
      const int record = Column(outputs.GetPairLabel(10));
      const int adatEnd = row.adatIn ? Column(sources.GetPairLabel(5)) + 1 : 0;
      EXPECT_EQ(Column(sources.GetPairLabel(6)), std::max(record, adatEnd));
      EXPECT_EQ(sources.GetPairLabel(13)->isVisible(), row.upper);
    }
    // Master Out right after the last shown output pair.
    if (row.master) EXPECT_EQ(Column(outputs.GetPairLabel(routing::kMasterPair)), row.outputStrips / 2 - 1);
    // Every shown control lies inside its pane.
    for (auto* child : sources.getChildren()) {
      if (!child->isVisible()) continue;
      EXPECT_LT(child->getRight(), sources.getWidth()) << child->getX();
    }
  }
}

TEST_F(RoutingView, Picture) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  Open("model=Kest,kestfw=7.0,module=20,flags=phones+adat");
  // A mix to look at: Line In at -6 dB panned left, Digital In muted, ADAT In 1+2 at +3 dB,
  // Monitor Out at -12 dB, Line Out right muted, levels on the meters.
  Image(1024 + 0, 36);
  Image(1024 + 32 + 0, 60);
  Image(1024 + 1, 36);
  Image(1024 + 32 + 1, 36);
  Image(256 + 0, 0xC0);
  Image(256 + 4, 0xC0);
  for (int in : {24, 25})
    for (int out : {0, 1}) Image(static_cast<uint16_t>(1024 + 32 * out + in), 18);
  Image(KEST_REG_MONITOR_VOLUME, 168);
  Image(544, 0x02);
  // Input levels from 128, output levels from 192 (the metered outputs stop at channel 31).
  for (int ch = 0; ch < 64; ++ch) {
    const int level = 0x400 + (ch % 32) * 0x120;
    Image(static_cast<uint16_t>(KEST_REG_LEVELS + 2 * ch), static_cast<uint8_t>(level & 0xFF));
    Image(static_cast<uint16_t>(KEST_REG_LEVELS + 2 * ch + 1), static_cast<uint8_t>(level >> 8));
  }
  Refresh();
  EXPECT_TRUE(Page().GetInputs()->GetPairLabel(2)->isVisible());
  EXPECT_TRUE(Page().GetOutputs()->GetPairLabel(2)->isVisible());
  EXPECT_EQ(Page().GetInputs()->GetFader(0)->getValue(), -6.0);
  EXPECT_TRUE(Page().GetInputs()->GetMuteButton(2)->getToggleState());
  EXPECT_TRUE(Page().GetOutputs()->GetMuteButton(1)->getToggleState());

  MainComponent& main = Main();
  juce::Image shot = main.createComponentSnapshot(main.getLocalBounds());
  const juce::File png =
      juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("routing_view.png");
  png.deleteFile();
  juce::FileOutputStream out(png);
  ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
}

TEST_F(RoutingView, OutputsGesturesThroughTheWindow) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  Open("model=Kest,kestfw=7.0,module=20,flags=phones");
  MainAppWindow& window = *host.window;
  window.setVisible(true);
  MonitorSourceOutputs& outputs = *Page().GetOutputs();
  PeerMouse mouse(window);

  mouse.Click(*outputs.GetPairLabel(3));  // "AES Out"
  EXPECT_EQ(outputs.GetSelectedPair(), 3);
  EXPECT_EQ(Page().GetInputs()->GetSelectedOutput(), 6);
  // Keys reach the pane from the control that has the focus.
  ASSERT_NE(window.getPeer(), nullptr);
  window.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::tabKey));
  EXPECT_EQ(outputs.GetSelectedPair(), 4);
  window.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::leftKey));
  EXPECT_EQ(outputs.GetSelectedPair(), 3);

  // A drag down the linked AES Out pair's left fader trims both channels; Alt-click returns it.
  mouse.Drag(*outputs.GetFader(6), {12, 40}, {12, 140});
  const uint8_t trim = Kest().GetRegister(512 + 6);
  EXPECT_GT(trim, 24);
  EXPECT_EQ(Kest().GetRegister(512 + 7), trim);
  EXPECT_EQ(outputs.GetValueLabel(7)->getButtonText(), outputs.GetValueLabel(6)->getButtonText());
  mouse.Click(*outputs.GetFader(6), juce::ModifierKeys::altModifier);
  EXPECT_EQ(outputs.GetFader(6)->getValue(), 0.0);
  EXPECT_EQ(Kest().GetRegister(512 + 6), 24);
  EXPECT_EQ(Kest().GetRegister(512 + 7), 24);
  // The fader took no focus: the pane has it, and its keys move the selected pair.
  window.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::downKey));
  EXPECT_EQ(Kest().GetRegister(512 + 6), 25);
  EXPECT_EQ(Kest().GetRegister(512 + 7), 25);

  // The first movement of a fader of the Phones pair (analog, not selected) only selects it.
  const uint8_t phones = Kest().GetRegister(KEST_REG_PHONES_VOLUME);
  mouse.Click(*outputs.GetFader(4));
  EXPECT_EQ(outputs.GetSelectedPair(), 2);
  EXPECT_EQ(Kest().GetRegister(KEST_REG_PHONES_VOLUME), phones);
  mouse.Drag(*outputs.GetFader(4), {12, 40}, {12, 140});
  EXPECT_LT(Kest().GetRegister(KEST_REG_PHONES_VOLUME), phones);
}
