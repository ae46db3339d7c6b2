// The main component over a fake card device: tabs, the 16 ms poll, the latency text, the view
// settings and zoom, and the window's size rules.
#include <gtest/gtest.h>

#include <cstring>

#include <vorn_shared_controls.h>

#include "AdapterClass.h"
#include "MainAppWindow.h"
#include "MainComponent.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "MonitorSourcePlay.h"
#include "mixer_test_support.h"

namespace {

// Every field not given stays zero through the value initialisation. The block is copied to raw
// bytes because that is the form in which the fake device takes a control of this size.
std::vector<UCHAR> Block(uint32_t flags, uint32_t rate, uint32_t play0) {
  SharedControlsBlock block{};
  block.flags = flags;
  block.clockRateSelect = rate;
  block.playFormat[0] = play0;
  std::vector<UCHAR> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// With both bits in the first play format the latency text appears; with bit 19 alone it does not.
constexpr uint32_t kBothBits = (1u << 19) | (1u << 20);

// Tests call timerCallback by hand and move `now` themselves, so no real time passes. Quit
// requests and the return value are only recorded, which lets a test go on after the program would
// have ended.
class Poll : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    auto& seams = vorn::mixer::GetSeams();
    seams.milliseconds = [this] { return now; };
    seams.requestQuit = [this] { ++quits; };
    seams.setReturnValue = [this](int value) { returnValue = value; };
    AddCard(0, 0x34);
    // The fast block has no rate and no play format, while the slow one has both. A latency text
    // worked out from the wrong block would therefore show.
    device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_FAST_SHARED_CONTROLS), Block(1, 0, 0));
    device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_SLOW_SHARED_CONTROLS), Block(3, 48000, kBothBits));
    SetValue(0, LINE_ADAPTER, CONTROL_DRV_PCI_LATENCY, 100);
  }
  void TearDown() override {
    // A global that one of the tests sets; left on, it would give Kest cards a tab in whatever
    // test runs next.
    vorn::mixer::kestRequested = false;
    MixerTest::TearDown();
  }

  // The control of the last shared-block request, and its channel argument.
  std::pair<int, int> LastBlockRead() const {
    for (auto& r : [&] { auto log = device->Log(); std::reverse(log.begin(), log.end()); return log; }()) {
      // The reply length tells block reads from single-value reads: 16 bytes in front plus the
      // block itself.
      if (r.code != IOCTL_MIXER_GET_CONTROL || r.outLength != 16 + SHARED_CONTROLS_SIZE) continue;
      // Both numbers are stored low byte first. Bytes 0x34 and 0x12 give 0x34 | 0x12 << 8 =
      // 0x1234, the shift binding tighter than the or.
      return {r.input[6] | r.input[7] << 8, r.input[8] | r.input[9] << 8};
    }
    return {-1, -1};
  }

  // Starts 256 ms before zero. The first four steps of the slow-block test end at 0xFFFFFFFA, and
  // the next 249 ms lead past zero to 0xF3, where the unsigned difference is still 249.
  juce::uint32 now = 0xFFFFFF00u;  // near the counter's wrap
  int quits = 0;
  int returnValue = 0;
};

}  // namespace

TEST_F(Poll, OneTabPerUsableCardNamedByNumberAndModel) {
  AddCard(1, 0x3114);  // a Kest-TB: the remote program's
  AddCard(2, 0x28);
  SetValue(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, 9);
  AddCard(3, 0x28);  // firmware 8: the older mixer's
  SetValue(3, LINE_ADAPTER, CONTROL_FIRMWAREREV, 8);
  {
    MainComponent main(&api);
    ASSERT_EQ(main.getNumTabs(), 2);
    EXPECT_EQ(main.getTabs().getTabNames().joinIntoString("|"), "1: Vorn Dezu2|3: Vorn Digrae");
    // Tab index and adapter number drift apart once a card is left out: tab 1 belongs to adapter
    // 2, and its caption shows 3 because captions count from one.
    EXPECT_EQ(main.getAdapterOfTab(1), 2);
    // Sixteen strips (the card does not say how many outputs it has) right of the adapter panel.
    EXPECT_EQ(main.getCurrentMonitorSource()->getWidth(), 218 + 48 * 16 + 3);
    EXPECT_EQ(main.getCurrentMonitorSource()->getHeight(), 306 + 285 + 248);
    // The component adds a fixed margin to its monitor source: 989 + 32 = 1021 wide, and below 839
    // + 58 = 897 high.
    EXPECT_EQ(main.getWidth(), 218 + 48 * 16 + 3 + 32);
    EXPECT_EQ(main.getHeight(), 306 + 285 + 248 + 58);
  }
  vorn::mixer::kestRequested = true;
  // The first component closed the client when it was destroyed at the end of the block above, so
  // it has to be opened again for the second one.
  ASSERT_EQ(api.Open(), 0);
  MainComponent withKest(&api);
  EXPECT_EQ(withKest.getTabs().getTabNames().joinIntoString("|"), "1: Vorn Dezu2|2: Kest-TB|3: Vorn Digrae");
  EXPECT_EQ(returnValue, 0);
  EXPECT_EQ(quits, 0);
}

TEST_F(Poll, NoUsableCardQuitsWithMinusTwo) {
  device->RemoveCard(0);
  AddCard(0, 0x20);
  MainComponent main(&api);
  EXPECT_EQ(main.getNumTabs(), 0);
  // The constructor alone does this; no timer tick has run yet.
  EXPECT_EQ(returnValue, -2);
  EXPECT_EQ(quits, 1);
}

TEST_F(Poll, SlowBlockFirstThenEvery250Milliseconds) {
  MainComponent main(&api);
  MonitorSource* tab = main.getCurrentMonitorSource();
  ASSERT_NE(tab, nullptr);
  // Each step moves the clock and names the block the next tick must ask for. The 250 ms count
  // from the last slow read, not from the last tick, so the fast reads in between do not postpone
  // it.
  struct Step {
    juce::uint32 advance;
    int control;
  } steps[] = {
      {0, CONTROL_SLOW_SHARED_CONTROLS},    // the first tick reads the slow part
      {16, CONTROL_FAST_SHARED_CONTROLS},
      {233, CONTROL_FAST_SHARED_CONTROLS},  // 249 ms after the slow read (across the wrap)
      {1, CONTROL_SLOW_SHARED_CONTROLS},    // 250 ms
      {249, CONTROL_FAST_SHARED_CONTROLS},
      {1, CONTROL_SLOW_SHARED_CONTROLS},
  };
  int ticks = 0;
  for (const Step& step : steps) {
    now += step.advance;
    main.timerCallback();
    ++ticks;
    EXPECT_EQ(LastBlockRead(), std::make_pair(step.control, 0)) << "tick " << ticks;
    EXPECT_EQ(tab->updates, ticks);  // every tick hands the block on, fast or slow
  }
  EXPECT_EQ(quits, 0);
}

TEST_F(Poll, AFailedReadQuitsAndUpdatesNothing) {
  MainComponent main(&api);
  main.timerCallback();
  FakeMixerDevice::Match match;
  match.adapter = 0;
  // Every later request to adapter 0 fails. The one successful tick before it accounts for the
  // single update expected at the end.
  device->Fail(match, STATUS_DEVICE_REMOVED);
  main.timerCallback();
  main.timerCallback();
  EXPECT_EQ(quits, 2);  // asked again on every tick until the program ends
  EXPECT_EQ(main.getCurrentMonitorSource()->updates, 1);
}

TEST_F(Poll, TheLatencyText) {
  // One unit is 0.512 us, so 100 gives 51.2 us, and 51.2 us at 48000 Hz is 2.4576 samples, rounded
  // to 2.5. Numbers are padded to four characters, hence the two spaces in front of 0.0 on the
  // next line.
  EXPECT_EQ(MainComponent::FormatLatency(100, 48000), "PCIe Latency: 51.2 us  2.5 Samples");
  EXPECT_EQ(MainComponent::FormatLatency(0, 0), "PCIe Latency:  0.0 us  0.0 Samples");

  MainComponent main(&api);
  main.setShowLatency(true);
  main.timerCallback();
  EXPECT_TRUE(main.getLatencyLabel().isVisible());
  EXPECT_EQ(main.getLatencyLabel().getText(), "PCIe Latency: 51.2 us  2.5 Samples");

  // Bit 20 clear (nothing plays): hidden and empty at the next slow read, not before.
  device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_SLOW_SHARED_CONTROLS), Block(3, 48000, 1u << 19));
  // Only a fast read is due after 16 ms. Its block has no play bits, yet the label must stay as
  // the slow read left it.
  now += 16;
  main.timerCallback();
  EXPECT_TRUE(main.getLatencyLabel().isVisible());
  now += 250;
  main.timerCallback();
  EXPECT_FALSE(main.getLatencyLabel().isVisible());
  EXPECT_EQ(main.getLatencyLabel().getText(), "");

  // Shown only while asked for: no latency read at all otherwise.
  main.setShowLatency(false);
  device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_SLOW_SHARED_CONTROLS), Block(3, 48000, kBothBits));
  // Drops all earlier requests, so that the count at the end covers the next tick alone.
  device->ClearLog();
  now += 250;
  main.timerCallback();
  EXPECT_FALSE(main.getLatencyLabel().isVisible());
  // The slow block is due and both bits are set, so the text could be shown. The single read is
  // the block itself, and a second one would be the latency value.
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 1u);
}

TEST_F(Poll, ViewSettingsZoomAndLinkStates) {
  AddCard(2, 0x33);
  MainComponent main(&api);
  const float automatic = main.getAutomaticScale();
  juce::PropertiesFile::Options options = vorn::mixer::PropertiesOptions("VornMixer");
  juce::PropertiesFile file(home_.Folder().getChildFile("VornMixer.xml"), options);

  // Factors from 0.5 to 2 are kept, and anything else falls back to -1, the automatic scale; "abc"
  // reads as the number 0. The rejected values follow accepted ones, so the fallback has to
  // replace the old zoom and not merely leave it.
  struct Row {
    const char* stored;
    float zoom;
  } rows[] = {{"1.5", 1.5f}, {"0", -1.0f}, {"2", 2.0f}, {"-3", -1.0f}, {"0.25", -1.0f}, {"7", -1.0f},
              {"abc", -1.0f}, {"0.5", 0.5f}, {"-1", -1.0f}};
  for (const Row& row : rows) {
    file.setValue("Zoom", row.stored);
    main.LoadSettings(file);
    EXPECT_EQ(main.getZoom(), row.zoom) << row.stored;
    EXPECT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), row.zoom == -1.0f ? automatic : row.zoom)
        << row.stored;
  }

  file.setValue("ShowRecord", false);
  // The number in the key is the adapter, not the tab: adapter 2 sits in tab 1. The mask 5 is
  // binary 101, which links two of the eight pairs.
  file.setValue("InputsLinkState2", "5");
  main.LoadSettings(file);
  // No value is stored for this one, so it takes its default of shown.
  EXPECT_TRUE(main.getShowAdapter());
  EXPECT_FALSE(main.getShowRecord());
  EXPECT_EQ(main.getMonitorSource(1)->GetInputs()->GetLinkMask(), 5);
  EXPECT_EQ(main.getMonitorSource(0)->GetInputs()->GetLinkMask(), 0xFF);  // eight pairs, all linked

  juce::PropertiesFile saved(home_.Folder().getChildFile("saved.xml"), options);
  main.SaveSettings(saved);
  EXPECT_EQ(saved.getValue("ShowRecord"), "0");
  EXPECT_EQ(saved.getValue("ShowPlay"), "1");
  EXPECT_EQ(saved.getValue("Zoom").getFloatValue(), -1.0f);
  EXPECT_EQ(saved.getValue("InputsLinkState0"), "255");
  EXPECT_EQ(saved.getValue("InputsLinkState2"), "5");
  EXPECT_EQ(saved.getValue("OutputsLinkState2"), "255");
  // There is a tab 1 but no adapter 1, and the keys follow the adapter.
  EXPECT_FALSE(saved.containsKey("InputsLinkState1"));
}

TEST(WindowSize, FitToContent) {
  // The window is the content plus 32 each way, and its maximum lies 14 and 66 above that: 991 x
  // 865 gives 1023 x 897 and at most 1037 x 963. Where the width is cut to the displays, the
  // height gains another 14: 900 + 32 + 14 = 946. Cutting the height to 768 - 28 = 740 leaves the
  // width alone.
  struct Row {
    int width, height;
    juce::Rectangle<int> displays;
    MainComponent::Fit fit;
  } rows[] = {
      {2000, 900, {0, 0, 1920, 1080}, {1920, 946, 1934, 1012}},  // wider than the displays
      {991, 865, {0, 0, 1920, 1080}, {1023, 897, 1037, 963}},
      {991, 865, {0, 0, 1024, 768}, {1023, 740, 1037, 806}},     // taller: cut to the height - 28
  };
  for (const Row& row : rows) {
    MainComponent::Fit fit = MainComponent::FitToContent(row.width, row.height, row.displays);
    EXPECT_EQ(std::make_tuple(fit.width, fit.height, fit.maxWidth, fit.maxHeight),
              std::make_tuple(row.fit.width, row.fit.height, row.fit.maxWidth, row.fit.maxHeight))
        << row.width << "x" << row.height;
  }
}

TEST(WindowSize, Placement) {
  using R = juce::Rectangle<int>;
  const R hd(0, 0, 1920, 1080);
  // A stored position is kept only while enough of the title bar can be reached. At x 1900 just 20
  // pixels remain of 1920, and at y 1070 just 10 of 1080, so both are centred: (1920 - 800) / 2 =
  // 560 and (1080 - 600) / 2 = 240. An oversized window keeps its position but is cut to 1920 x
  // 1052, which is 28 less than the display's height.
  struct Row {
    const char* name;
    R stored;
    std::vector<R> areas;
    R expected;
  } rows[] = {
      {"nothing stored: centred at the default size", {}, {hd}, {448, 78, 1023, 923}},
      {"small screen", {}, {{0, 0, 1024, 768}}, {0, 14, 1023, 740}},
      {"x of 0: centred, stored size kept", {0, 50, 800, 600}, {hd}, {560, 240, 800, 600}},
      {"stored", {100, 100, 800, 600}, {hd}, {100, 100, 800, 600}},
      {"off every display", {5000, 100, 800, 600}, {hd}, {560, 240, 800, 600}},
      {"title bar nearly off", {1900, 100, 800, 600}, {hd}, {560, 240, 800, 600}},
      {"title bar above the top", {100, 1070, 800, 600}, {hd}, {560, 240, 800, 600}},
      {"on the second display", {2000, 100, 800, 600}, {hd, {1920, 0, 1280, 1024}}, {2000, 100, 800, 600}},
      {"larger than the displays", {10, 10, 4000, 3000}, {hd}, {10, 10, 1920, 1052}},
  };
  // The first area doubles as the main display, the one a window is centred on.
  for (const Row& row : rows)
    EXPECT_EQ(MainAppWindow::Placement(row.stored, row.areas, row.areas.front()), row.expected) << row.name;
}

TEST_F(Poll, MenuScenesCarryTheLinkMasksOfEachTab) {
  AddCard(2, 0x33);
  SetAt(0, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, 0, 1);
  // Muted first, so that the scene opened further down has something to change.
  SetAt(0, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1);
  MainComponent main(&api);
  main.getMonitorSource(0)->GetPlay()->ApplyLinkMask(3);

  juce::XmlElement scene("Scene");
  main.SaveSceneElement(scene);
  ASSERT_EQ(scene.getNumChildElements(), 2);
  const juce::XmlElement& first = *scene.getChildElement(0);
  juce::StringArray names;
  for (int i = 0; i < first.getNumAttributes(); ++i) names.add(first.getAttributeName(i));
  // The order is part of the check: the link masks come before the card's own attributes.
  EXPECT_EQ(names.joinIntoString(" "), "InputsLinkState PlaysLinkState OutputsLinkState Card DeviceID Name");
  EXPECT_EQ(first.getStringAttribute("PlaysLinkState"), "3");
  EXPECT_EQ(first.getStringAttribute("InputsLinkState"), "255");
  EXPECT_EQ(scene.getChildElement(1)->getStringAttribute("Card"), "2");

  // A batch scene opened through the menu has no masks: every pair becomes linked.
  auto batch = juce::parseXML("<Scene Version='1.0.0.0'><Adapter Card='2' DeviceID='99'/>"
                              "<Adapter Card='0' DeviceID='52'><LINE_OUT_1><CONTROL_MUTE Value='0'/></LINE_OUT_1></Adapter>"
                              "</Scene>");
  // Cleared so that the full mask expected afterwards can only come from opening the scene.
  main.getMonitorSource(1)->GetOutputs()->ApplyLinkMask(0);
  // The scene lists card 2 before card 0, so adapters have to be matched by their number and not
  // by position. DeviceID 52 is 0x34, the model of card 0, and its mute is written; 99 does not
  // match card 2, whose link masks are still reset.
  main.RestoreSceneElement(*batch);
  EXPECT_EQ(main.getMonitorSource(0)->GetPlay()->GetLinkMask(), 0xFF);
  EXPECT_EQ(main.getMonitorSource(1)->GetOutputs()->GetLinkMask(), 0xFF);  // applied although the model differs
  EXPECT_EQ(*device->ControlValue({0, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_MUTE, 0}), 0u);

  device->ClearLog();
  main.RestoreDefaults();
  // One request per tab, the second going to adapter 2, as the next line shows.
  ASSERT_EQ(device->CountOf(IOCTL_MIXER_SET_CONTROL), 2u);
  EXPECT_EQ(*device->ControlValue({2, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0}), 0u);
}

