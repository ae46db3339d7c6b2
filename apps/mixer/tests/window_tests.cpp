// The main window on a real display (scripts/test provides a private X server; without one these
// are skipped): placement and content, the OpenGL fall-back, dropped scene files, the close
// button and the settings written at the end. Waits are on conditions, with the message loop
// running.
#include <gtest/gtest.h>

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainAppWindow.h"
#include "MainComponent.h"
#include "MixerHost.h"
#include "MixerScene.h"
#include "MonitorSource.h"
#include "MonitorSourceOutputs.h"
#include "SettingsStore.h"
#include "mixer_test_support.h"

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
  juce::ComponentPeer* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  const auto at = window.getLocalPoint(close, close->getLocalBounds().getCentre()).toFloat();
  const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
  const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
  const juce::int64 time = juce::Time::currentTimeMillis();
  peer->handleMouseEvent(mouse, at, {}, 1.0f, 0.0f, time);
  peer->handleMouseEvent(mouse, at, left, 1.0f, 0.0f, time + 10);
  peer->handleMouseEvent(mouse, at, {}, 1.0f, 0.0f, time + 20);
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
