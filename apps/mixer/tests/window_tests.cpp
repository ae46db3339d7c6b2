// The main window on a real display (scripts/test provides a private X server; without one these
// are skipped): placement and content, the OpenGL fall-back, dropped scene files, the close
// button and the settings written at the end. Waits are on conditions, with the message loop
// running.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Adapter.h"
#include "MainAppWindow.h"
#include "MainComponent.h"
#include "MixerHost.h"
#include "MixerScene.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "MonitorSourcePlay.h"
#include "SettingsStore.h"
#include "mixer_test_support.h"
#include "peer_mouse.h"

namespace {

class FakeHost : public MixerHost {
 public:
  ~FakeHost() override {
    store.reset();  // saves while the window still exists
    window.reset();
  }
  bool& UseOpenGL() override { return useOpenGL; }
  juce::Rectangle<int>& WindowPosition() override { return position; }
  MainAppWindow* GetMainWindow() override { return window.get(); }
  void SetMainWindow(MainAppWindow* w) override {
    if (window.get() != w) window.reset(w);
  }
  SettingsStore* GetSettingsStore() override { return store.get(); }
  juce::PropertiesFile::Options getPropertiesOptions(const juce::String& name) override {
    return vorn::mixer::PropertiesOptions(name);
  }

  bool useOpenGL = false;
  juce::Rectangle<int> position;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<MainAppWindow> window;
};

// Runs the message loop until the condition holds; false if it did not within the limit.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 10000) {
  const juce::uint32 start = juce::Time::getMillisecondCounter();
  while (!condition()) {
    if (juce::Time::getMillisecondCounter() - start > static_cast<juce::uint32>(limitMs)) return false;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  }
  return true;
}

class MixerWindow : public MixerTest {
 protected:
  void SetUp() override {
    if (!vorn::mixer::HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
    MixerTest::SetUp();
    auto& seams = vorn::mixer::GetSeams();
    seams.requestQuit = [this] { ++quits; };
    seams.alert = [this](const juce::String&, const juce::String& message) { alerts.add(message); };
    AddCard(0, 0x34);
    AddCard(2, 0x33);
    for (USHORT adapter : {0, 2}) {
      for (USHORT control : {CONTROL_FAST_SHARED_CONTROLS, CONTROL_SLOW_SHARED_CONTROLS})
        device->SetControlBytes(Own(adapter, LINE_ADAPTER, control), std::vector<UCHAR>(SHARED_CONTROLS_SIZE, 0));
      SetAt(adapter, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, 0, 1);
    }
  }
  void TearDown() override {
    host.reset();
    MixerTest::TearDown();
  }

  MainAppWindow& Open() {
    new MainAppWindow(*host, &api);
    host->window->setVisible(true);
    return *host->window;
  }

  juce::File WriteScene(const char* name, LONG volume) {
    juce::File file = home_.Folder().getChildFile(name);
    file.replaceWithText(juce::String("<Scene Version='1.0.0.0'><Adapter Card='0' DeviceID='52'><LINE_OUT_1>") +
                         "<CONTROL_VOLUME Value='" + juce::String(volume) + "'/></LINE_OUT_1></Adapter></Scene>");
    return file;
  }

  std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
  int quits = 0;
  juce::StringArray alerts;
};

}  // namespace

TEST_F(MixerWindow, OpensCentredWithOneTabPerCardAndPolls) {
  MainAppWindow& window = Open();
  ASSERT_TRUE(WaitFor([&] { return window.isShowing() && window.GetMainComponent()->getCurrentMonitorSource()->updates >= 5; }));
  MainComponent& main = *window.GetMainComponent();
  EXPECT_EQ(window.getName(), "Vorn Mixer");
  EXPECT_EQ(main.getTabs().getTabNames().joinIntoString("|"), "1: Vorn Dezu2|3: Vorn Dezu4");
  EXPECT_EQ(main.getCurrentAdapter(), 0);
  EXPECT_EQ(main.getWidth(), main.getCurrentMonitorSource()->getWidth() + 32);

  // Another tab: the poll follows it.
  main.getTabs().setCurrentTabIndex(1);
  ASSERT_TRUE(WaitFor([&] { return main.getMonitorSource(1)->updates >= 3; }));
  EXPECT_EQ(main.getCurrentAdapter(), 2);

  juce::Image shot = window.createComponentSnapshot(window.getLocalBounds());
  juce::File png = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("mixer_window.png");
  png.deleteFile();
  juce::FileOutputStream out(png);
  juce::PNGImageFormat().writeImageToStream(shot, out);
  EXPECT_EQ(quits, 0);
}

TEST_F(MixerWindow, AnOpenGLOneDriverFallsBackToSoftware) {
  host->useOpenGL = true;
  vorn::mixer::GetSeams().glVersion = [] { return juce::String("1.4 (Compatibility Profile) Mesa"); };
  MainAppWindow& window = Open();
  // Either the context comes up and reports 1.x, or none comes up within a second (no GLX).
  ASSERT_TRUE(WaitFor([&] { return !host->useOpenGL; }));
  EXPECT_FALSE(window.IsOpenGLAttached());
  EXPECT_EQ(window.GetOpenGLMajorVersion(), 0);
}

TEST_F(MixerWindow, DroppedScenesAreRestoredLastFirst) {
  MainAppWindow& window = Open();
  juce::StringArray files = {WriteScene("a.vms", -10).getFullPathName(), WriteScene("b.vms", -20).getFullPathName(),
                             home_.Folder().getChildFile("gone.vms").getFullPathName(),
                             WriteScene("c.vms", -30).getFullPathName()};
  window.filesDropped(files, 10, 10);
  EXPECT_EQ(static_cast<LONG>(*device->ControlValue({0, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0})), -10);
  EXPECT_TRUE(alerts.isEmpty()) << alerts.joinIntoString("\n");  // a missing path is skipped silently

  // What is not restored (another version, not XML, a folder) is said.
  juce::File menu = home_.Folder().getChildFile("menu.vms");
  menu.replaceWithText("<Scene Version='1.0.0'><Adapter Card='0' DeviceID='52'/></Scene>");
  window.filesDropped({menu.getFullPathName(), home_.Folder().getFullPathName()}, 10, 10);
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_TRUE(alerts[0].contains(home_.Folder().getFullPathName()));
  EXPECT_TRUE(alerts[1].contains(menu.getFullPathName()));
}

TEST_F(MixerWindow, TheCloseButtonQuits) {
  MainAppWindow& window = Open();
  ASSERT_TRUE(WaitFor([&] { return window.isShowing(); }));
  juce::Button* close = window.getCloseButton();
  ASSERT_NE(close, nullptr);
  // A click on the title bar's close button as the window system reports it.
  PeerMouse(window).Click(*close);
  EXPECT_EQ(quits, 1);
}

TEST_F(MixerWindow, SettingsAreWrittenAtTheEnd) {
  host->position = {120, 140, 900, 700};
  host->store = std::make_unique<SettingsStore>(*host);
  MainAppWindow& window = Open();
  EXPECT_EQ(window.getPosition(), juce::Point<int>(120, 140));
  window.GetMainComponent()->setShowPlay(false);
  window.GetMainComponent()->getMonitorSource(1)->GetOutputs()->ApplyLinkMask(6);
  const juce::String bounds = window.getBounds().toString();
  host.reset();

  auto xml = juce::XmlDocument::parse(vorn::mixer::AppDataFolder().getChildFile("VornMixer.xml"));
  ASSERT_NE(xml, nullptr);
  juce::StringPairArray values;
  for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
    values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
  EXPECT_EQ(values["UseOpenGL"], "0");
  EXPECT_EQ(values["WindowPosition"], bounds);
  EXPECT_EQ(values["ShowAdapter"], "1");
  EXPECT_EQ(values["ShowPlay"], "0");
  EXPECT_EQ(values["OutputsLinkState2"], "6");
  EXPECT_EQ(values["InputsLinkState0"], "255");
  EXPECT_FALSE(values.containsKey("InputsLinkState1"));
  EXPECT_TRUE(values.containsKey("Zoom"));

  // The next start reads them back.
  FakeHost next;
  next.useOpenGL = true;
  SettingsStore store(next);
  EXPECT_FALSE(next.useOpenGL);
  EXPECT_EQ(next.position.toString(), bounds);
}

TEST_F(MixerWindow, WithoutADriverClientTheWindowIsEmpty) {
  new MainAppWindow(*host, nullptr);
  host->window->setVisible(true);
  ASSERT_TRUE(WaitFor([&] { return host->window->isShowing(); }));
  EXPECT_EQ(host->window->GetMainComponent(), nullptr);
  EXPECT_EQ(host->window->getContentComponent(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The strips in the window: gestures through the window's peer, checked in the device's log, and
// the display of the polled block.

namespace {

SharedControlsBlock SlowBlock() {
  SharedControlsBlock block{};
  block.flags = SHARED_CONTROLS_FAST_VALID | SHARED_CONTROLS_SLOW_VALID;
  return block;
}

class StripWindow : public MixerWindow {
 protected:
  void SetUp() override {
    MixerWindow::SetUp();
    if (IsSkipped()) return;
    vorn::mixer::GetSeams().milliseconds = [this] { return now; };
    SetValue(0, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, 4);  // the Dezu2: two pairs
    for (USHORT channel : {0, 2}) SetBlock(SlowBlock(), channel);
  }
  void TearDown() override {
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    MixerWindow::TearDown();
  }

  // The block adapter 0 answers for output pair channel / 2 (the fast read gets it without its
  // slow flag).
  void SetBlock(SharedControlsBlock block, USHORT channel = 0) {
    std::vector<UCHAR> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    device->SetControlBytes({0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS, channel}, bytes);
    block.flags = SHARED_CONTROLS_FAST_VALID;
    std::memcpy(bytes.data(), &block, sizeof block);
    device->SetControlBytes({0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, channel}, bytes);
  }

  MainAppWindow& OpenShown() {
    MainAppWindow& window = Open();
    EXPECT_TRUE(WaitFor([&] { return window.isShowing(); }));
    // Wide enough that the framework's splash in the bottom right corner covers no strip.
    window.setSize(900, window.getHeight());
    main = window.GetMainComponent();
    tab = main->getCurrentMonitorSource();
    return window;
  }

  // One poll tick that reads the slow block.
  void SlowTick() {
    now += 300;
    main->timerCallback();
  }

  // The two crosspoint requests channel c of a crosspoint pane sends at output line `out`.
  std::vector<Set> Crosspoints(CrosspointStrips& pane, USHORT source, int c, USHORT out) {
    const strips::PanLaw law = strips::ApplyPanLaw(pane.GetFader(c)->getValue(), pane.GetPanKnob(c)->getValue());
    const USHORT line = static_cast<USHORT>(source + c / 2), channel = static_cast<USHORT>(c & 1);
    return {{out, line, CONTROL_VOLUME, channel, law.left},
            {static_cast<USHORT>(out + 1), line, CONTROL_VOLUME, channel, law.right}};
  }

  // The last `count` set requests.
  std::vector<Set> LastSets(size_t count) {
    std::vector<Set> sets = Sets();
    if (sets.size() > count) sets.erase(sets.begin(), sets.end() - static_cast<long>(count));
    return sets;
  }

  juce::uint32 now = 1000;
  MainComponent* main = nullptr;
  MonitorSource* tab = nullptr;
};

template <typename... Lists>
std::vector<SetRequest> Join(Lists... lists) {
  std::vector<SetRequest> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

}  // namespace

TEST_F(StripWindow, InputFadersAndPansFollowShiftLinksAndCtrl) {
  MainAppWindow& window = OpenShown();
  PeerMouse mouse(window);
  MonitorSourceInputs& inputs = *tab->GetInputs();
  ASSERT_EQ(inputs.GetStripCount(), 4);
  inputs.ApplyLinkMask(0);

  // Unlinked, no keys: channel 0 alone, both requests at the selected lines 0 and 1.
  device->ClearLog();
  mouse.Drag(*inputs.GetFader(0), {12, 150}, {12, 90});
  const double v0 = inputs.GetFader(0)->getValue();
  EXPECT_GT(v0, -60.0);
  for (const Set& s : Sets()) EXPECT_EQ(s.channel, 0) << s;
  EXPECT_EQ(LastSets(2), Crosspoints(inputs, LINE_SRC_RECORD_0, 0, 0));
  EXPECT_EQ(inputs.GetFader(1)->getValue(), 0.0);

  // Shift: the partner follows with the same value.
  device->ClearLog();
  mouse.Drag(*inputs.GetFader(0), {12, 90}, {12, 40}, juce::ModifierKeys::shiftModifier);
  EXPECT_EQ(inputs.GetFader(1)->getValue(), inputs.GetFader(0)->getValue());
  EXPECT_EQ(LastSets(4), Join(Crosspoints(inputs, LINE_SRC_RECORD_0, 0, 0), Crosspoints(inputs, LINE_SRC_RECORD_0, 1, 0)));

  // A linked pair's pan: the partner mirrors it.
  inputs.ApplyLinkMask(-1);
  device->ClearLog();
  mouse.Drag(*inputs.GetPanKnob(2), {16, 18}, {-40, 18});
  const double pan = inputs.GetPanKnob(2)->getValue();
  EXPECT_LT(pan, 0.0);
  EXPECT_EQ(inputs.GetPanKnob(3)->getValue(), -pan);
  EXPECT_EQ(LastSets(4), Join(Crosspoints(inputs, LINE_SRC_RECORD_0, 2, 0), Crosspoints(inputs, LINE_SRC_RECORD_0, 3, 0)));
  EXPECT_EQ(inputs.GetPanKnob(0)->getValue(), 0.0);  // Ctrl or not, pans stay in their pair

  // Ctrl: every strip once per change, the partner first; no strip sends twice.
  device->ClearLog();
  mouse.Drag(*inputs.GetFader(1), {12, 40}, {12, 120}, juce::ModifierKeys::ctrlModifier);
  const double v = inputs.GetFader(1)->getValue();
  for (int c = 0; c < 4; ++c) EXPECT_EQ(inputs.GetFader(c)->getValue(), v) << c;
  EXPECT_EQ(Sets().size() % 8, 0u);
  EXPECT_EQ(LastSets(8), Join(Crosspoints(inputs, LINE_SRC_RECORD_0, 1, 0), Crosspoints(inputs, LINE_SRC_RECORD_0, 0, 0),
                              Crosspoints(inputs, LINE_SRC_RECORD_0, 2, 0), Crosspoints(inputs, LINE_SRC_RECORD_0, 3, 0)));

  // The bottom of the fader is off on both sides.
  device->ClearLog();
  mouse.Drag(*inputs.GetFader(0), {12, 120}, {12, 400});
  EXPECT_EQ(inputs.GetFader(0)->getValue(), -60.0);
  EXPECT_EQ(inputs.GetLevelText(0)->getButtonText(), "off");
  EXPECT_EQ(LastSets(4), Join(std::vector<Set>{{0, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0, -960}, {1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0, -960}},
                              std::vector<Set>{{0, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, -960}, {1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, -960}}));
}

TEST_F(StripWindow, MutesAtBothSelectedLinesLinksWithCtrlAndThePollFollowsThePair) {
  MainAppWindow& window = OpenShown();
  PeerMouse mouse(window);
  MonitorSourceInputs& inputs = *tab->GetInputs();
  MonitorSourcePlay& play = *tab->GetPlay();
  MonitorSourceOutputs& outputs = *tab->GetOutputs();

  // Selecting the second output pair: the strips' crosspoints and the poll's channel follow.
  mouse.Click(*outputs.GetSelectLamp(1));
  EXPECT_EQ(outputs.GetSelectedPair(), 1);
  EXPECT_TRUE(outputs.GetSelectLamp(1)->getToggleState());
  EXPECT_FALSE(outputs.GetSelectLamp(0)->getToggleState());
  EXPECT_TRUE(outputs.GetFader(2)->IsSelected());
  EXPECT_FALSE(outputs.GetFader(0)->IsSelected());
  EXPECT_EQ(inputs.GetSelectedOutputLine(), 2);
  EXPECT_EQ(play.GetSelectedOutputLine(), 2);
  SharedControlsBlock block = SlowBlock();
  block.inputGain[0] = -480;  // record channel 0 at line 2, then at line 3
  block.inputGainNext[0] = 0;
  SetBlock(block, 2);
  device->ClearLog();
  SlowTick();
  const auto log = device->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().input[8], 2);  // the request's channel argument
  EXPECT_EQ(inputs.GetPanKnob(0)->getValue(), 64.0);
  EXPECT_EQ(inputs.GetPanKnob(0)->getTooltip(), "64R");
  EXPECT_EQ(inputs.GetFader(0)->getValue(), 0.0);
  EXPECT_EQ(quits, 0);

  // A mute of a linked pair: both channels, at both selected lines.
  device->ClearLog();
  mouse.Click(*inputs.GetMuteButton(0));
  EXPECT_EQ(Sets(), (std::vector<Set>{{2, LINE_SRC_RECORD_0, CONTROL_MUTE, 0, 1}, {3, LINE_SRC_RECORD_0, CONTROL_MUTE, 0, 1},
                                      {2, LINE_SRC_RECORD_0, CONTROL_MUTE, 1, 1}, {3, LINE_SRC_RECORD_0, CONTROL_MUTE, 1, 1}}));
  EXPECT_FALSE(inputs.GetMuteButton(0)->getToggleState());  // the next block shows the driver's state

  // Ctrl on a play mute: every channel, once each.
  device->ClearLog();
  mouse.Click(*play.GetMuteButton(3), juce::ModifierKeys::ctrlModifier);
  std::vector<Set> expected;
  for (int c : {3, 2, 0, 1})
    for (USHORT line : {2, 3})
      expected.push_back({line, static_cast<USHORT>(LINE_SRC_PLAY_0 + c / 2), CONTROL_MUTE, static_cast<USHORT>(c & 1), 1});
  EXPECT_EQ(Sets(), expected);

  // Ctrl on a link button: every pair of the pane.
  mouse.Click(*outputs.GetLinkButton(0), juce::ModifierKeys::ctrlModifier);
  EXPECT_EQ(outputs.GetLinkMask(), 0);
  EXPECT_FALSE(outputs.GetLinkButton(1)->getToggleState());
  EXPECT_EQ(outputs.GetSelectedPair(), 0);  // a link gesture selects its pair
  mouse.Click(*outputs.GetLinkButton(1));
  EXPECT_EQ(outputs.GetLinkMask(), 2);

  // An output mute of an unlinked pair: the line alone, and the pair becomes selected.
  device->ClearLog();
  mouse.Click(*outputs.GetMuteButton(0));
  EXPECT_EQ(Sets(), (std::vector<Set>{{0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1}}));
}

TEST_F(StripWindow, OutputFadersSelectTheirPairSendOffAtTheBottomAndHoldAgainstReports) {
  MainAppWindow& window = OpenShown();
  PeerMouse mouse(window);
  MonitorSourceOutputs& outputs = *tab->GetOutputs();
  SlowTick();  // the first slow block sets every fader (0 dB here)
  EXPECT_EQ(outputs.GetFader(2)->getValue(), 0.0);

  // A fader of pair 1 while pair 0 is selected: pair 1 first, then the gain, partner included.
  device->ClearLog();
  mouse.Drag(*outputs.GetFader(2), {12, 30}, {12, 400});
  EXPECT_EQ(outputs.GetSelectedPair(), 1);
  EXPECT_EQ(tab->GetInputs()->GetSelectedOutputLine(), 2);
  EXPECT_EQ(outputs.GetFader(2)->getValue(), -72.0);
  EXPECT_EQ(outputs.GetFader(3)->getValue(), -72.0);
  EXPECT_EQ(outputs.GetLevelText(3)->getButtonText(), "off");
  // "off" is sent as the off gain, not as -72 dB that is still heard.
  EXPECT_EQ(LastSets(2), (std::vector<Set>{{2, LINE_NO_SOURCE, CONTROL_VOLUME, 0, -960}, {3, LINE_NO_SOURCE, CONTROL_VOLUME, 0, -960}}));

  // While the mouse holds a fader, reports move no fader or mute of the pane.
  SharedControlsBlock block = SlowBlock();
  block.masterGain[0] = -100;
  block.masterMute[0] = 1;
  SetBlock(block, 2);
  const auto at = outputs.GetFader(0)->getLocalBounds().getCentre();
  mouse.Move(*outputs.GetFader(0), at);
  mouse.Down(*outputs.GetFader(0), at);
  const double held = outputs.GetFader(0)->getValue();
  SlowTick();
  EXPECT_EQ(outputs.GetFader(0)->getValue(), held);
  EXPECT_FALSE(outputs.GetMuteButton(0)->getToggleState());
  mouse.Up(*outputs.GetFader(0), at);
  SetBlock(block, 0);  // pressing fader 0 selected pair 0 again
  SlowTick();
  EXPECT_EQ(outputs.GetFader(0)->getValue(), -10.0);
  EXPECT_EQ(outputs.GetLevelText(0)->getButtonText(), "-10.0");
  EXPECT_TRUE(outputs.GetMuteButton(0)->getToggleState());
}

TEST_F(StripWindow, TheLockDisablesTheStripWidgetsButNotThePairLamps) {
  OpenShown();
  MonitorSourceInputs& inputs = *tab->GetInputs();
  MonitorSourcePlay& play = *tab->GetPlay();
  MonitorSourceOutputs& outputs = *tab->GetOutputs();
  auto lockables = [&] {
    return std::vector<juce::Component*>{inputs.GetSourceButton(1), inputs.GetPanKnob(1), inputs.GetFader(1),
                                         inputs.GetMuteButton(1), inputs.GetLinkButton(0), play.GetPanKnob(2),
                                         play.GetFader(2), play.GetMuteButton(2), play.GetLinkButton(1),
                                         outputs.GetFader(3), outputs.GetMuteButton(3), outputs.GetLinkButton(1)};
  };
  SharedControlsBlock block = SlowBlock();
  block.mixerLock = 1;
  SetBlock(block);
  SlowTick();
  for (auto* widget : lockables()) EXPECT_FALSE(widget->isEnabled()) << widget->getExplicitFocusOrder();
  EXPECT_TRUE(outputs.GetSelectLamp(1)->isEnabled());
  block.mixerLock = 0x100;  // only the low byte counts
  SetBlock(block);
  SlowTick();
  for (auto* widget : lockables()) EXPECT_TRUE(widget->isEnabled()) << widget->getExplicitFocusOrder();
}

TEST_F(StripWindow, LampsBubblesOverloadsAndSourcesFromTheBlock) {
  OpenShown();
  MonitorSourceInputs& inputs = *tab->GetInputs();
  MonitorSourcePlay& play = *tab->GetPlay();
  MonitorSourceOutputs& outputs = *tab->GetOutputs();
  SharedControlsBlock block = SlowBlock();
  block.recordFormat[0] = 1u << 19;  // record device 0 running
  block.recordOverruns[0] = 3;
  block.playOverruns[1] = 1;
  block.outputOverload[1] = 1;
  block.recordSource[2] = 2;       // the Dezu2's first digital input, left
  block.digitalInStatus[0] = 0;    // locked
  block.recordSource[3] = 1;
  SetBlock(block);
  device->ClearLog();
  SlowTick();
  EXPECT_EQ(inputs.GetStatusLamp(0)->getButtonText(), "Record 01+02");
  EXPECT_EQ(inputs.GetStatusLamp(0)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff00ff00));
  EXPECT_EQ(play.GetStatusLamp(1)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff2f2f2f));
  EXPECT_EQ(inputs.GetDropoutShows(0), 1);
  EXPECT_TRUE(inputs.GetDropoutBubble(0)->isOnDesktop());
  EXPECT_EQ(play.GetDropoutShows(1), 1);
  EXPECT_EQ(inputs.GetSourceButton(2)->getButtonText(), "DI1L");
  EXPECT_EQ(inputs.GetSourceButton(2)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff00d000));
  EXPECT_TRUE(inputs.GetSourceButton(2)->getTooltip().contains("Green: Digital Input Locked"));
  EXPECT_EQ(inputs.GetSourceButton(3)->getButtonText(), "AIn2");
  EXPECT_EQ(inputs.GetSourceButton(3)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff4b4b4b));

  // An unchanged count shows nothing again; each change, down as well, shows once.
  SlowTick();
  SlowTick();
  EXPECT_EQ(inputs.GetDropoutShows(0), 1);
  block.recordOverruns[0] = 2;
  SetBlock(block);
  SlowTick();
  EXPECT_EQ(inputs.GetDropoutShows(0), 2);
  EXPECT_EQ(play.GetDropoutShows(1), 1);

  // The overload on three slow ticks: a count of 4 with the first, and one clearing request each.
  EXPECT_EQ(outputs.GetMeter(1)->GetOverloadCount(), 4);
  size_t clears = 0;
  for (const Set& s : Sets()) clears += s == Set{1, LINE_NO_SOURCE, CONTROL_OVERLOAD, 0, 0};
  EXPECT_EQ(clears, 4u);
}

// Keys, menus, the toolbar and the adapter panel in a real window.
TEST_F(MixerWindow, KeysMenusToolbarAndPanel) {
  auto& seams = vorn::mixer::GetSeams();
  juce::StringArray chooser;
  seams.chooseFile = [&](const juce::String& title, bool) {
    chooser.add(title);
    return juce::File();
  };
  MainAppWindow& window = Open();
  window.setBounds(0, 0, 1200, 1000);
  ASSERT_TRUE(WaitFor([&] { return window.isShowing() && window.GetMainComponent()->getCurrentMonitorSource()->updates >= 3; }));
  MainComponent& main = *window.GetMainComponent();
  juce::ComponentPeer* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  main.grabKeyboardFocus();

  // Ctrl+R: the defaults on both cards.
  size_t before = Sets().size();
  peer->handleKeyPress(juce::KeyPress('r', juce::ModifierKeys::ctrlModifier, 0));
  ASSERT_TRUE(WaitFor([&] { return Sets().size() >= before + 2; }));
  EXPECT_EQ(Sets().back(), (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0, 0}));
  // Ctrl+O and Ctrl+S open the choosers; Alt+F4 reaches Exit through the key mappings.
  peer->handleKeyPress(juce::KeyPress('o', juce::ModifierKeys::ctrlModifier, 0));
  peer->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0));
  ASSERT_TRUE(WaitFor([&] { return chooser.size() == 2; }));
  EXPECT_EQ(chooser.joinIntoString(","), "Open Scene,Save Scene");
  peer->handleKeyPress(juce::KeyPress(juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0));
  ASSERT_TRUE(WaitFor([&] { return quits == 1; }));

  // The menus: names and a chosen item run through the command manager.
  EXPECT_EQ(window.getMenuBarNames().joinIntoString(","), "Mixer,Settings");
  const juce::PopupMenu settings = window.getMenuForIndex(1, "Settings");
  juce::PopupMenu::Item* lock = nullptr;
  for (juce::PopupMenu::MenuItemIterator it(settings, true); it.next();)
    if (it.getItem().text == "Mixer Lock") lock = &it.getItem();
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->isTicked);
  window.GetCommandManager().invoke(juce::ApplicationCommandTarget::InvocationInfo(lock->itemID), false);
  EXPECT_EQ(Sets().back(), (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1}));

  // The toolbar's Record toggle and rate combo, and the panel's Rate Lock, by the mouse.
  PeerMouse mouse(window);
  juce::Button* record = main.getViewToggle(1);
  ASSERT_TRUE(record->isShowing());
  mouse.Click(*record);
  ASSERT_TRUE(WaitFor([&] { return !main.getShowRecord(); }));
  EXPECT_FALSE(record->getToggleState());
  before = Sets().size();
  Adapter* panel = main.getCurrentMonitorSource()->GetAdapterPanel();
  ASSERT_TRUE(panel->isShowing());
  mouse.Click(*panel->GetRateLockButton());
  ASSERT_TRUE(WaitFor([&] { return Sets().size() > before; }));
  EXPECT_EQ(Sets().back(), (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_LOCK, 0, 1}));
  main.getRateCombo()->setSelectedId(2, juce::sendNotificationSync);
  EXPECT_EQ(Sets().back(), (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 0, 48000}));

  juce::Image shot = window.createComponentSnapshot(window.getLocalBounds());
  juce::File png = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("mixer_panel.png");
  png.deleteFile();
  juce::FileOutputStream out(png);
  juce::PNGImageFormat().writeImageToStream(shot, out);
}
