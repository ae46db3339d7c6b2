// The remote program's frame: settings, the window's scans and ticks, the close order.
#include <gtest/gtest.h>

#include <MidiDevice.h>

#include "MainComponent.h"
#include "remote_app_test_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Settings

struct SettingsCase {
  const char* name;
  const char* fileText;  // null: no file
  bool useOpenGL;
  float zoom;
  bool onTop;
  juce::Rectangle<int> position;
  int connections;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, LoadsTheFileOrTheDefaults) {
  const SettingsCase& c = GetParam();
  ScopedRemoteHome home;
  if (c.fileText != nullptr) {
    home.SettingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE(home.SettingsFile().replaceWithText(c.fileText));
  }
  FakeRemoteHost host;
  host.useOpenGL = true;
  host.zoom = -1.0f;
  SettingsStore store(host);
  EXPECT_EQ(host.useOpenGL, c.useOpenGL);
  EXPECT_FLOAT_EQ(host.zoom, c.zoom);
  EXPECT_EQ(host.alwaysOnTop, c.onTop);
  EXPECT_EQ(host.position, c.position);
  EXPECT_EQ(host.connections, c.connections);
  juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
}

std::string Xml(const std::string& values) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

const std::string kZoom = Xml("<VALUE name=\"Zoom\" val=\"1.5\"/>\n");
const std::string kNone = Xml("<VALUE name=\"ValidConnections\" val=\"0\"/>\n");
const std::string kWide = Xml("<VALUE name=\"ValidConnections\" val=\"300\"/>\n");
const std::string kWords = Xml(
    "<VALUE name=\"UseOpenGL\" val=\"yes\"/>\n<VALUE name=\"ValidConnections\" val=\"many\"/>\n"
    "<VALUE name=\"Zoom\" val=\"big\"/>\n<VALUE name=\"AlwaysOnTop\" val=\"1\"/>\n"
    "<VALUE name=\"WindowPosition\" val=\"40 50 800 600\"/>\n");
const std::string kCut = Xml("<VALUE name=\"UseOpenGL\" val=\"0\"/>\n").substr(0, 70);

const juce::Rectangle<int> kDefaultPosition{10, 10, 1024, 768};

INSTANTIATE_TEST_SUITE_P(
    Remote, SettingsTable,
    ::testing::Values(SettingsCase{"FirstRun", nullptr, true, -1.0f, false, kDefaultPosition, 3},
                      SettingsCase{"Zoom", kZoom.c_str(), true, 1.5f, false, kDefaultPosition, 3},
                      SettingsCase{"NoTransports", kNone.c_str(), true, -1.0f, false, kDefaultPosition, 0},
                      SettingsCase{"LowEightBits", kWide.c_str(), true, -1.0f, false, kDefaultPosition, 44},
                      SettingsCase{"NotNumbers", kWords.c_str(), false, -1.0f, true, {40, 50, 800, 600}, 0},
                      SettingsCase{"HalfWritten", kCut.c_str(), true, -1.0f, false, kDefaultPosition, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, ZoomScalesTheDesktopAndSavesWithTheWindowGone) {
  ScopedRemoteHome home;
  home.SettingsFile().getParentDirectory().createDirectory();
  ASSERT_TRUE(home.SettingsFile().replaceWithText(kZoom));
  {
    FakeRemoteHost host;
    SettingsStore store(host);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
    host.SetZoom(-1.0f);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    host.connections = 9;
  }
  const juce::String text = home.SettingsFile().loadFileAsString();
  EXPECT_TRUE(text.contains("name=\"Zoom\" val=\"-1")) << text;
  // Without a window only the first three keys are written.
  EXPECT_FALSE(text.contains("ValidConnections")) << text;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The window's scans and ticks

TEST_F(RemoteWindowTest, RemoteModeByFirmwareAndCloseOrder) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  OfferUnits({Kest(7), Kest(5)});
  MainAppWindow* window = OpenWindow();
  ASSERT_EQ(window->GetKestList().size(), 2u);
  EXPECT_EQ(window->GetKest(0)->RemoteModeShadow(), 6);
  EXPECT_EQ(window->GetKest(1)->RemoteModeShadow(), 1);
  wire->clear();
  host.window.reset();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0: command 2", "1: command 2", "0: 27=0", "1: 27=0"}));
}

}  // namespace
