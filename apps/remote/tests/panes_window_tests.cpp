// The Sources and Adapter panes in the program's window: mouse gestures as the window system
// reports them, the refresh of the main component, and a Dante converter found after the pages
// were built.
#include <gtest/gtest.h>

#include "Adapter.h"
#include "MainComponent.h"
#include "MidiDevice.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "peer_mouse.h"
#include "remote_app_test_support.h"

namespace {

class PanesWindow : public RemoteWindowTest {
 protected:
  void SetUp() override {
    RemoteWindowTest::SetUp();
    // Off the screen's visible part: other tests of the display click at screen positions. The
    // mouse events here go to the window's peer directly.
    host.position = {1270, 1000, 1024, 768};
  }
  MainComponent& Main() { return *host.window->GetMainComponent(); }
  MonitorSource& Page(int i) { return *dynamic_cast<MonitorSource*>(Main().GetRoutingPage(i)); }
  // The window on the screen, as the program shows it.
  MainAppWindow* Show() {
    MainAppWindow* window = OpenWindow();
    window->setVisible(true);
    return window;
  }
  // One refresh of the main component, as the window's tick gives it.
  void Tick() {
    AdvanceMs(16);
    Main().timerCallback();
  }
};

}  // namespace

TEST_F(PanesWindow, ADanteConverterFoundLaterChoosesItsFifthSource) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Show();
  Adapter& before = *Page(0).GetAdapterPane();
  EXPECT_EQ(before.GetClockButton(4)->getButtonText(), "QSlot");
  EXPECT_FALSE(before.GetClockButton(4)->isEnabled());

  OfferUnits({Kest(7, kModuleDante)});
  window->timerCallback();  // tick 1: rescan
  ASSERT_EQ(window->GetKestList().size(), 1u);
  Tick();
  Adapter& pane = *Page(0).GetAdapterPane();
  EXPECT_EQ(pane.GetClockButton(4)->getButtonText(), "Dante");
  ASSERT_TRUE(pane.GetClockButton(4)->isEnabled());

  PeerMouse(*window).Click(*pane.GetClockButton(4));
  EXPECT_EQ(window->GetKest(0)->GetClockSource(), 4);
  Tick();
  EXPECT_EQ(pane.GetCurrentSourceDisplay()->getButtonText(), "Dante");
  EXPECT_TRUE(pane.GetClockButton(4)->getToggleState());
  EXPECT_FALSE(pane.GetClockButton(0)->getToggleState());
}

TEST_F(PanesWindow, DraggingAFaderWritesTheLinkedPairAndTheRefreshWaitsForTheRelease) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  OfferUnits({Kest(7)});
  MainAppWindow* window = Show();
  ASSERT_EQ(window->GetKestList().size(), 1u);
  CMidiDevice& kest = *window->GetKest(0);
  MonitorSourceInputs& inputs = *Page(0).GetInputs();
  Tick();
  ASSERT_EQ(inputs.GetFader(0)->getValue(), 0.0);

  PeerMouse mouse(*window);
  SliderFaderBitmap& fader = *inputs.GetFader(0);
  // Down and drag with one button: the linked partner follows; a refresh meanwhile leaves the
  // strips alone even though the converter still reports the old gains.
  mouse.Move(fader, {12, 60});
  mouse.Down(fader, {12, 60});
  mouse.Down(fader, {12, 120});
  const double dragged = fader.getValue();
  ASSERT_LT(dragged, 0.0);
  EXPECT_EQ(inputs.GetFader(1)->getValue(), dragged);
  const uint8_t byte = kest.GetRegister(1024);
  EXPECT_EQ(byte, static_cast<uint8_t>(24 - static_cast<int>(dragged * 10) / 5));
  EXPECT_EQ(kest.GetRegister(1024 + 32 + 1), byte) << "the partner's right crosspoint";
  kest.WriteRegister(1024, 24);  // the converter answers something else
  Tick();
  EXPECT_EQ(fader.getValue(), dragged);
  mouse.Up(fader, {12, 120});
  juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
  Tick();
  EXPECT_EQ(fader.getValue(), 0.0);

  // A mute click through the window: the button waits for the refresh.
  mouse.Click(*inputs.GetMuteButton(0));
  EXPECT_FALSE(inputs.GetMuteButton(0)->getToggleState());
  EXPECT_EQ(kest.GetRegister(256) & 3, 3) << "input 0 and its linked partner, output 0";
  Tick();
  EXPECT_TRUE(inputs.GetMuteButton(0)->getToggleState());
  EXPECT_TRUE(inputs.GetMuteButton(1)->getToggleState());
}

TEST_F(PanesWindow, ScenesCarryTheAdapterPanesRegisters) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  OfferUnits({Kest(6, 20)});
  MainAppWindow* window = OpenWindow();
  ASSERT_EQ(window->GetKestList().size(), 1u);
  CMidiDevice& kest = *window->GetKest(0);
  kest.SetReferenceLevel(0, 5);
  kest.SetReferenceLevel(1, 1);
  kest.WriteRegister(KEST_REG_DIGITAL_IO, 0x0e);
  const juce::File folder = juce::File::createTempFile("adapter-scene");
  folder.createDirectory();
  const juce::File file = folder.getChildFile("adapter.krs");
  window->SaveScene(file);

  kest.SetReferenceLevel(0, 0);
  kest.SetReferenceLevel(1, 0);
  kest.WriteRegister(KEST_REG_DIGITAL_IO, 0);
  window->OpenScene(file);
  EXPECT_EQ(kest.GetReferenceLevel(0), 5);
  EXPECT_EQ(kest.GetReferenceLevel(1), 1);
  EXPECT_EQ(kest.GetRegister(KEST_REG_DIGITAL_IO), 0x0e);
  // The controls show it at the next refresh.
  Tick();
  Adapter& pane = *Page(0).GetAdapterPane();
  EXPECT_EQ(pane.GetLineInTrimBox()->getText(), "+4dBV");
  EXPECT_EQ(pane.GetDigitalInBox()->getText(), "SPDIF Opt");
  EXPECT_EQ(pane.GetOpticalOutBox()->getText(), "ADAT");

  // A scene without the pane's element leaves the registers as they are.
  const juce::File bare = folder.getChildFile("bare.krs");
  bare.replaceWithText("<Scene><Kest Connection=\"0\"/></Scene>");
  kest.WriteRegister(KEST_REG_DIGITAL_IO, 0x01);
  window->OpenScene(bare);
  EXPECT_EQ(kest.GetRegister(KEST_REG_DIGITAL_IO), 0x01);
  EXPECT_EQ(kest.GetReferenceLevel(0), 5);
  folder.deleteRecursively();
}
