// The remote program's frame: settings, the window's scans and ticks, the close order.
#include <gtest/gtest.h>

#include <MidiDevice.h>

#include "MainComponent.h"
#include "remote_app_test_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Settings

struct SettingsCase {
  // GoogleTest builds the test's name from this, so it must be unique in the table and hold
  // nothing but letters, digits and underscores.
  const char* name;
  const char* fileText;  // null: no file
  bool useOpenGL;
  float zoom;
  bool onTop;
  juce::Rectangle<int> position;
  int connections;
};

// GoogleTest finds this overload through the struct's namespace and prints the case's name instead
// of the struct's raw bytes.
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
  // The store's constructor reads the file into the host, so the host's starting values must be in
  // place before it.
  host.useOpenGL = true;
  host.zoom = -1.0f;
  SettingsStore store(host);
  EXPECT_EQ(host.useOpenGL, c.useOpenGL);
  EXPECT_FLOAT_EQ(host.zoom, c.zoom);
  EXPECT_EQ(host.alwaysOnTop, c.onTop);
  EXPECT_EQ(host.position, c.position);
  EXPECT_EQ(host.connections, c.connections);
  // The scale factor belongs to the process-wide Desktop object. The Zoom case leaves it at 1.5,
  // which would carry over into later tests.
  juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
}

std::string Xml(const std::string& values) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// The cases keep raw pointers from c_str(), so these strings live at namespace scope and must stay
// unchanged while the tests run.
const std::string kZoom = Xml("<VALUE name=\"Zoom\" val=\"1.5\"/>\n");
const std::string kNone = Xml("<VALUE name=\"ValidConnections\" val=\"0\"/>\n");
// 300 is 0x12C; its low eight bits are 0x2C, the 44 that the LowEightBits case expects.
const std::string kWide = Xml("<VALUE name=\"ValidConnections\" val=\"300\"/>\n");
// Text that is no number counts as zero: "yes" turns OpenGL off and "many" leaves no connections.
// Zoom differs, as "big" ends as -1. The last two keys are well formed and still take effect, the
// position as x, y, width and height.
const std::string kWords = Xml(
    "<VALUE name=\"UseOpenGL\" val=\"yes\"/>\n<VALUE name=\"ValidConnections\" val=\"many\"/>\n"
    "<VALUE name=\"Zoom\" val=\"big\"/>\n<VALUE name=\"AlwaysOnTop\" val=\"1\"/>\n"
    "<VALUE name=\"WindowPosition\" val=\"40 50 800 600\"/>\n");
// The XML header and the PROPERTIES line take 52 characters, so 70 cuts the text inside the first
// key, after "UseOp". The 0 meant for UseOpenGL must not reach the host.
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
    // A zoom of -1 stands for no scaling: the desktop goes back to 1.0 and does not take the
    // number as a factor.
    host.SetZoom(-1.0f);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    // No window is open, so this change must leave no trace in the file read below.
    host.connections = 9;
  }
  const juce::String text = home.SettingsFile().loadFileAsString();
  // The pattern has no closing quote, so both "-1" and "-1.0" match.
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
  // The units must be on offer before the window opens, because its constructor already scans.
  OfferUnits({Kest(7), Kest(5)});
  MainAppWindow* window = OpenWindow();
  ASSERT_EQ(window->GetKestList().size(), 2u);
  EXPECT_EQ(window->GetKest(0)->RemoteModeShadow(), 6);
  EXPECT_EQ(window->GetKest(1)->RemoteModeShadow(), 1);
  // Drops the attach traffic, so that the comparison below sees just the messages of closing.
  wire->clear();
  host.window.reset();
  // The number before the colon is the unit. Closing takes two passes: both units get command 2
  // before either has register 27, the remote mode, set to 0. Finishing one unit before starting
  // the next would break this order.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0: command 2", "1: command 2", "0: 27=0", "1: 27=0"}));
}

}  // namespace

namespace {

TEST_F(RemoteWindowTest, ScansInTheConstructorAtTickOneAndEvery125Ticks) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = OpenWindow();
  EXPECT_EQ(factory.usbScans, 2);  // the constructor's scan and its own tick 1
  // The counter stands at 0 although the constructor ran a tick, so the next callback is tick 1
  // again and scans once more.
  EXPECT_EQ(window->GetTickCount(), 0);
  window->timerCallback();  // the first timer tick
  EXPECT_EQ(factory.usbScans, 3);
  // A scan falls due when the counter minus one is a multiple of 125, so ticks 2 to 125 add none.
  for (int tick = 2; tick <= 125; ++tick) window->timerCallback();
  EXPECT_EQ(factory.usbScans, 3);
  window->timerCallback();  // tick 126
  EXPECT_EQ(factory.usbScans, 4);
  EXPECT_EQ(window->GetMainComponent()->GetPageCount(), 1);
}

TEST_F(RemoteWindowTest, NoTransportsScansThunderboltUsbAndDanteAndKeepsThat) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  host.connections = 0;
  OpenWindow();
  // An empty mask could find nothing, so the window replaces it and writes the new one back to the
  // host. 7 is wider than the 3 that a missing settings file gives.
  EXPECT_EQ(host.connections, 7);
  EXPECT_GE(factory.usbScans, 1);
}

TEST_F(RemoteWindowTest, ARescanInTheRtaViewAsksForRemoteMode10) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = OpenWindow();
  // The view must be in front before the unit turns up, as the rescan picks the mode by it.
  // Firmware 7 got mode 6 in the close-order test and gets 10 here.
  window->GetMainComponent()->SetView(MainComponent::kRtaView);
  OfferUnits({Kest(7)});
  window->timerCallback();  // tick 1: rescan
  ASSERT_EQ(window->GetKestList().size(), 1u);
  EXPECT_EQ(window->GetKest(0)->RemoteModeShadow(), 10);
}

TEST_F(RemoteWindowTest, TheFirstOfTwoDropsAndTheSecondMovesToPageZeroWithoutARescan) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  CSimTransport* transport = OfferUnits({Kest(7), Kest(7)});
  MainAppWindow* window = OpenWindow();
  ASSERT_EQ(window->GetKestList().size(), 2u);
  // Kept to show that the same object moves from index 1 to 0, not a newly attached device.
  CMidiDevice* second = window->GetKest(1);
  const int scans = factory.usbScans;
  vorn::sim::KestFaults silent;
  silent.silent = true;
  transport->Face(0).SetFaults(silent);
  // 200 steps of 16 ms make 3.2 s of virtual time, enough for the silent unit to be dropped. They
  // also pass ticks 1 and 126, where an empty window would scan, so the unchanged count shows that
  // one remaining converter holds rescans off.
  for (int i = 0; i < 200; ++i) {
    AdvanceMs(16);
    window->timerCallback();
  }
  ASSERT_EQ(window->GetKestList().size(), 1u);
  EXPECT_EQ(window->GetKest(0), second);
  EXPECT_EQ(window->GetDeviceList().size(), 1u);
  EXPECT_EQ(factory.usbScans, scans);
  // Page 1 has no converter now: it shows the disconnected status when in front.
  EXPECT_EQ(window->GetMainComponent()->GetConverter(1), nullptr);
}

TEST_F(RemoteWindowTest, ASilentOnlyKestIsDroppedAndTheNextRescanComesAtItsTick) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  CSimTransport* transport = OfferUnits({Kest(7)});
  MainAppWindow* window = OpenWindow();
  vorn::sim::KestFaults silent;
  silent.silent = true;
  transport->Face(0).SetFaults(silent);
  int tick = 0;
  // The limit of 400 ticks, 6.4 s of virtual time, makes the test fail instead of hang if the unit
  // is not dropped.
  while (!window->GetKestList().empty() && tick < 400) {
    AdvanceMs(16);
    window->timerCallback();
    ++tick;
  }
  ASSERT_TRUE(window->GetKestList().empty());
  const int scans = factory.usbScans;
  while ((window->GetTickCount()) % MainAppWindow::kRescanTicks != 0) window->timerCallback();
  // The loop above stops with the counter on a multiple of 125, one callback short of the scan.
  EXPECT_EQ(factory.usbScans, scans);
  window->timerCallback();  // counter - 1 is a multiple of 125
  EXPECT_EQ(factory.usbScans, scans + 1);
}

TEST_F(RemoteWindowTest, DroppedPathsThatDoNotExistAreSkipped) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = OpenWindow();
  // The test passes when this call returns. JUCE's File expects absolute paths, so the empty and
  // the relative string are cases of their own beside the missing file.
  window->filesDropped({"", "relative.krs", "/no/such/folder/scene.krs"}, 0, 0);
  SUCCEED();
}

TEST_F(RemoteWindowTest, SystemInformationBlock) {
  const juce::String text = MainAppWindow::SystemInformation();
  EXPECT_TRUE(text.startsWith("Operating system: ")) << text;
  EXPECT_TRUE(text.contains(" Build ")) << text;
  EXPECT_TRUE(text.contains("\nIs 64-bit: Yes\nCPU vendor: ")) << text;
  EXPECT_TRUE(text.contains("MHz\nMemory size: ")) << text;
  EXPECT_TRUE(text.endsWith("\n")) << text;
  // Twelve characters is the length of the vendor string that the x86 CPUID instruction gives.
  EXPECT_EQ(GetCpuVendor().length(), 12);
}

TEST(WindowPlacement, AStoredPositionOffEveryDisplayMovesOntoTheMainDisplay) {
  const std::vector<juce::Rectangle<int>> areas = {{0, 0, 1280, 1000}, {1280, 0, 1024, 768}};
  const juce::Rectangle<int> main = areas[0];
  // A position whose title bar is on a display is kept. Otherwise the window is centred on the
  // main display at its own size: (1280 - 1024) / 2 = 128 and (1000 - 768) / 2 = 116. The last
  // case still overlaps the main display down to y = 568, so overlap alone is not enough.
  struct Case {
    juce::Rectangle<int> stored, expected;
  } cases[] = {
      {{10, 10, 1024, 768}, {10, 10, 1024, 768}},      // on the main display
      {{1500, 20, 800, 600}, {1500, 20, 800, 600}},    // on the second display
      {{3000, 40, 1024, 768}, {128, 116, 1024, 768}},  // a display that is gone
      {{10, -200, 1024, 768}, {128, 116, 1024, 768}},  // title bar above every display
  };
  for (const Case& c : cases) EXPECT_EQ(MainAppWindow::Placement(c.stored, areas, main), c.expected) << c.stored.toString();
}

}  // namespace

namespace {

TEST_F(RemoteWindowTest, AnOpenGLOneImplementationFallsBackToSoftwareAndIsRemembered) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  host.useOpenGL = true;
  vorn::remote::GetSeams().glVersion = [] { return juce::String("1.4 (Compatibility Profile) Mesa"); };
  MainAppWindow* window = OpenWindow();
  // JUCE makes this call on its render thread; here it is made by hand. It records the major
  // version, and the fallback waits for the next tick, which detaches the context and sets the
  // version to 0.
  window->newOpenGLContextCreated();
  EXPECT_EQ(window->GetOpenGLMajorVersion(), 1);
  window->timerCallback();
  EXPECT_EQ(window->GetOpenGLMajorVersion(), 0);
  EXPECT_FALSE(window->IsOpenGLAttached());
  EXPECT_FALSE(host.useOpenGL);
}

TEST_F(RemoteWindowTest, TheAboutBoxReadsTheKestListWithTheFirmwareWord) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  vorn::sim::KestSetup setup = Kest(7);
  setup.config.firmwareMinor = 5;
  setup.config.hardwareRevision = 3;
  // The unit is on Dante alone, so the host's mask must name Dante before the window opens and
  // scans.
  OfferUnits({setup}, kTransportDante);
  host.connections = kTransportMaskDante;
  MainAppWindow* window = OpenWindow();
  ASSERT_EQ(window->GetKestList().size(), 1u);
  const std::vector<RemoteDeviceReport> reports = window->DeviceReports();
  ASSERT_EQ(reports.size(), 1u);
  CMidiDevice* kest = window->GetKest(0);
  // The shift binds tighter than the OR: the hardware register forms the high byte above the
  // firmware register, whose low six bits hold the major version 7.
  EXPECT_EQ(reports[0].firmware, kest->GetRegister(KEST_REG_FIRMWARE) | kest->GetRegister(KEST_REG_FIRMWARE_HW) << 8);
  EXPECT_EQ(reports[0].firmware & 0x3F, 7);
  EXPECT_TRUE(reports[0].overNetwork);
  EXPECT_EQ(reports[0].model, kModelKest);
  EXPECT_EQ(reports[0].driver, nullptr);
  EXPECT_GT(GetOsBuild(), 0u);
}

}  // namespace

namespace {

TEST_F(RemoteWindowTest, TheWindowTicksOnTheMessageLoopUntilStopped) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  // The constructor puts the window into host.window, which owns it from then on, so the pointer
  // from new is not kept.
  new MainAppWindow(host, "Kest Remote");
  MainAppWindow* window = host.window.get();
  EXPECT_TRUE(window->GetTicker().IsRunning());
  const int start = window->GetTickCount();
  EXPECT_TRUE(WaitFor([&] { return window->GetTickCount() > start + 2; }));
  window->GetTicker().Stop();
  EXPECT_FALSE(window->GetTicker().IsRunning());
}

}  // namespace
