// The adapter panel without a window: the rate rules, the rows each model gets, the refresh from
// crafted shared-controls blocks and the requests its buttons send. Panels are built over a fake
// card device.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vorn_ids.h>
#include <vorn_models.h>
#include <vorn_shared_controls.h>

#include "Adapter.h"
#include "mixer_test_support.h"

namespace {

namespace models = vorn::models;
using adapter::SetRateIndicator;
using adapter::SnapSampleRate;

// A block whose slow part is filled.
SharedControlsBlock SlowBlock() {
  SharedControlsBlock block{};
  block.flags = 2;
  return block;
}

class Panel : public MixerTest {
 protected:
  // A panel for adapter 0 of the given model, on a client of its own (clients cache model ids).
  std::unique_ptr<Adapter> Build(USHORT model) {
    device->RemoveCard(0);
    AddCard(0, model);
    client_ = std::make_unique<CMixerAPI>();
    EXPECT_EQ(client_->Open(), 0);
    return std::make_unique<Adapter>(client_.get(), 0);
  }
  std::unique_ptr<CMixerAPI> client_;
  // The names of the clock buttons built, in list order ("-" for a place left empty).
  static juce::String ClockNames(const Adapter& panel) {
    juce::StringArray names;
    for (int i = 0; i < 13; ++i) {
      const juce::Button* b = panel.GetClockButton(i);
      names.add(b ? b->getButtonText() : "-");
    }
    while (names.size() > 0 && names[names.size() - 1] == "-") names.remove(names.size() - 1);
    return names.joinIntoString(",");
  }
  static int Displays(const Adapter& panel) {
    int n = 0;
    for (int i = 0; i < 13; ++i) n += panel.GetRateDisplay(i) != nullptr;
    return n;
  }
};

}  // namespace

TEST(AdapterRules, SnapSampleRateWindowsAndCutDowns) {
  struct Row {
    ULONG in, out;
  } rows[] = {
      {48010, 48000},   {47990, 48000},   {47975, 48000},  {48025, 48000},  {47974, 47750},  {48026, 48000},
      {48028, 48048},   {44100, 44100},   {44089, 44000}, {44070, 44056},  {44040, 44056},  {7975, 8000},    {11050, 11025},
      {176412, 176400}, {200025, 200000}, {200026, 200000}, {123456, 123000}, {60999, 60500}, {30100, 30000},
      {12345, 12312},   {12501, 12500},   {100, 62},       {62, 0}, {63, 62},        {0, 0},          {192024, 192000},
  };
  for (const Row& row : rows) EXPECT_EQ(SnapSampleRate(row.in), row.out) << row.in;
}

TEST(AdapterRules, RateIndicatorTextAndColours) {
  struct Row {
    ULONG f;
    const char* text;
    bool present;
  } rows[] = {
      {0, "Not Present", false},          {2500, "Not Present", false},     {2501, "2500 Hz", true},
      {12345, "12312 Hz", true},          {48010, "48000 Hz", true},        {1000000, "1000000 Hz", true},
      {1000001, "1.0 MHz", true},         {1234567, "1.2 MHz", true},       {1250000, "1.3 MHz", true},
      {24999999, "25.0 MHz", true},       {0xFFFFFFFF, "4295.0 MHz", true},
  };
  for (const Row& row : rows) {
    Indicator display({}, {});
    SetRateIndicator(&display, row.f, true);
    EXPECT_EQ(display.getButtonText(), row.text) << row.f;
    EXPECT_EQ(display.findColour(juce::TextButton::buttonColourId),
              juce::Colour(row.present ? 0xff00ff00 : 0xff2f2f2f))
        << row.f;
    // Without recolouring only the text changes.
    Indicator plain({}, {});
    plain.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff123456));
    SetRateIndicator(&plain, row.f, false);
    EXPECT_EQ(plain.getButtonText(), row.text);
    EXPECT_EQ(plain.findColour(juce::TextButton::buttonColourId), juce::Colour(0xff123456));
  }
  SetRateIndicator(nullptr, 48000, true);  // no display: nothing
}

TEST_F(Panel, RowsPerModel) {
  struct Row {
    USHORT model;
    ULONG nInfo;  // CONTROL_N_INFO of the converter (Vestra(n)-TB)
    const char* clocks;
    int displays, srcRows, trims;
    bool identify;
  } rows[] = {
      {models::kDezu2, 0, "Internal,External,Header,Digital In 1", 4, 0, 0, false},
      {models::kDezu4, 0, "Internal,External,Header,Digital In 1,Digital In 2", 5, 0, 0, false},
      {models::kDigrae, 0,
       "Internal,External,Header,Vlink,Digital In 1,Digital In 2,Digital In 3,Digital In 4,Digital In 5,"
       "Digital In 6,Digital In 7,Digital In 8",
       12, 0, 0, false},
      {models::kRovide50, 0,
       "Internal,External,Header,Vlink,Digital In 1,Digital In 2,Digital In 3,Digital In 4,Digital In 5,"
       "Digital In 6,Digital In 7,Digital In 8,AES50",
       13, 8, 0, false},
      {models::kVestra16Tb, 0, "Internal,External,External/2,External/4,AES A,AES B", 1, 0, 8, false},
      {models::kVestra8Tb, 0, "Internal,External,External/2,External/4,AES A,AES B", 1, 0, 4, false},
      {models::kVestraNTb, 0, "Internal,Word clock", 1, 0, 0, true},
      {models::kVestraNTb, 0x1, "Internal,Word clock", 1, 0, 0, true},
      {models::kVestraNTb, 0x400, "Internal,Word clock,AES In 1-2,AES In 9-10", 1, 0, 0, true},
      {models::kVestraNTb, 0x401, "Internal,Word clock,AES In 1-2,AES In 9-10,Optical In 1,Optical In 2", 1, 0, 0,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(juce::String::toHexString(row.model) + " " + juce::String(row.nInfo));
    SetValue(0, LINE_VESTRA, CONTROL_N_INFO, row.nInfo);
    auto panel = Build(row.model);
    EXPECT_EQ(ClockNames(*panel), row.clocks);
    EXPECT_EQ(Displays(*panel), row.displays);
    // The first rate display sits on the "Measured Rate:" row.
    EXPECT_EQ(panel->GetRateDisplay(0)->getBounds(), juce::Rectangle<int>(111, 48, 105, 20));
    int src = 0, trims = 0;
    for (int i = 0; i < 8; ++i) {
      src += panel->GetSrcButton(i) != nullptr;
      trims += panel->GetTrimButton(i) != nullptr;
    }
    EXPECT_EQ(src, row.srcRows);
    EXPECT_EQ(trims, row.trims);
    EXPECT_EQ(panel->GetIdentifyButton() != nullptr, row.identify);
    EXPECT_EQ(panel->getWidth(), 218);
  }
}

TEST_F(Panel, UpdateShowsTheClockFromTheBlock) {
  auto panel = Build(models::kDigrae);
  SharedControlsBlock block = SlowBlock();
  block.clockSource = 4;
  block.clockSourcePreferred = 100 + 5;  // reported without the family base
  block.clockRateLock = 1;
  block.frequencyCounter[0] = 48010;
  block.frequencyCounter[3] = 44100;  // the Vlink counter
  block.frequencyCounter[12] = 2000;  // Digital In 8
  block.flags = 1;  // fast part only: ignored
  panel->Update(block);
  EXPECT_EQ(panel->GetCurrentSourceDisplay()->getButtonText(), "");
  block.flags = 2;
  panel->Update(block);
  EXPECT_EQ(panel->GetCurrentSourceDisplay()->getButtonText(), "Digital In 1");
  EXPECT_TRUE(panel->GetClockButton(5)->getToggleState());
  EXPECT_TRUE(panel->GetRateLockButton()->getToggleState());
  EXPECT_EQ(panel->GetRateDisplay(0)->getButtonText(), "48000 Hz");
  EXPECT_EQ(panel->GetRateDisplay(3)->getButtonText(), "44100 Hz");
  EXPECT_EQ(panel->GetRateDisplay(11)->getButtonText(), "Not Present");
  // A source outside the list keeps the text; a preferred value of 13 or more lights nothing new.
  block.clockSource = 13;
  block.clockSourcePreferred = 313;
  panel->Update(block);
  EXPECT_EQ(panel->GetCurrentSourceDisplay()->getButtonText(), "Digital In 1");
  EXPECT_TRUE(panel->GetClockButton(5)->getToggleState());
  block.clockSourcePreferred = 300;  // 300 -> 0
  panel->Update(block);
  EXPECT_TRUE(panel->GetClockButton(0)->getToggleState());
  EXPECT_FALSE(panel->GetClockButton(5)->getToggleState());
}

TEST_F(Panel, CadenzoStatus) {
  struct Row {
    USHORT model;
    ULONG source, enable, status;
    const char* text;
    double progress;
  } rows[] = {
      {models::kDigrae, 1, 0, 1, "Disabled", 0.0},
      {models::kDigrae, 0, 0, 1, "Locked", 0.9999},  // internal clock: the status, not "Disabled"
      {models::kDigrae, 1, 1, 0x3, "Locked", 0.9999},
      {models::kDigrae, 1, 1, 0x2, "Out of range", 0.0},
      {models::kDigrae, 1, 1, 0x24, "Working", 0.8},  // bit 5 wins over bit 2
      {models::kDigrae, 1, 1, 0x4, "Working", 0.2},
      {models::kDigrae, 1, 1, 0x0, "Working", 0.0},  // no step bit: keeps its value
      {models::kVestraNTb, 1, 1, 0x2, "Locked", 0.9999},
      {models::kVestraNTb, 1, 1, 0x0, "Working", 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto panel = Build(row.model);
    SharedControlsBlock block = SlowBlock();
    block.clockSource = row.source;
    block.cadenzoEnable = row.enable;
    block.cadenzoStatus = row.status;
    panel->Update(block);
    EXPECT_EQ(panel->GetCadenzoButton()->getToggleState(), row.enable != 0);
    EXPECT_DOUBLE_EQ(panel->GetLockProgress(), row.progress);
    EXPECT_EQ(panel->GetLockStatusText(), row.text);
  }
  // Switching from an external source to the internal clock replaces "Disabled" at once.
  auto panel = Build(models::kDigrae);
  SharedControlsBlock block = SlowBlock();
  block.clockSource = 1;
  block.cadenzoStatus = 0x24;
  panel->Update(block);
  EXPECT_EQ(panel->GetLockStatusText(), "Disabled");
  block.clockSource = 0;
  panel->Update(block);
  EXPECT_EQ(panel->GetLockStatusText(), "Working");
  EXPECT_DOUBLE_EQ(panel->GetLockProgress(), 0.8);
}

// The lock-status bar runs a timer only while something on it moves: a rise of the fill (in
// frames, at the framework bar's pace) or a value outside 0..1 (moving stripes). Values that
// stand still, falls and jumps cost no timer.
TEST(LockStatusBarTest, AnimatesOnlyWhileSomethingMoves) {
  double progress = 0.0;
  LockStatusBar bar(progress);
  EXPECT_FALSE(bar.IsAnimating());
  bar.Refresh();  // nothing changed
  EXPECT_FALSE(bar.IsAnimating());

  progress = 0.5;  // a rise: filled in frames
  bar.Refresh();
  EXPECT_TRUE(bar.IsAnimating());
  EXPECT_DOUBLE_EQ(bar.GetShownValue(), 0.0);
  bar.Animate(250);
  EXPECT_NEAR(bar.GetShownValue(), 0.2, 1e-9);
  EXPECT_TRUE(bar.IsAnimating());
  bar.Animate(1000);  // never past the value
  EXPECT_DOUBLE_EQ(bar.GetShownValue(), 0.5);
  EXPECT_FALSE(bar.IsAnimating());

  progress = 0.2;  // a fall shows at once
  bar.Refresh();
  EXPECT_DOUBLE_EQ(bar.GetShownValue(), 0.2);
  EXPECT_FALSE(bar.IsAnimating());

  progress = 1.0;  // stripes: frames for as long as the value stays
  bar.Refresh();
  EXPECT_DOUBLE_EQ(bar.GetShownValue(), 1.0);
  EXPECT_TRUE(bar.IsAnimating());
  bar.Animate(30);
  EXPECT_TRUE(bar.IsAnimating());
  progress = 0.9999;  // out of the stripes: a jump, and still
  bar.Refresh();
  EXPECT_DOUBLE_EQ(bar.GetShownValue(), 0.9999);
  EXPECT_FALSE(bar.IsAnimating());

  // The first value a bar takes up after it was shown is shown at once, as the framework's bar
  // does on its first frame; later rises fill.
  double first = 0.9999;
  LockStatusBar fresh(first);
  fresh.setVisible(true);
  fresh.Refresh();
  EXPECT_DOUBLE_EQ(fresh.GetShownValue(), 0.9999);
  EXPECT_FALSE(fresh.IsAnimating());

  // Painted as the framework's bar of that value: a longer fill for a larger value.
  bar.setBounds(0, 0, 105, 20);
  bar.Show("Locked", juce::Colour(0xff008000), juce::Colour(0xff00ff00), juce::Colour(0xff000000));
  EXPECT_EQ(bar.GetText(), "Locked");
  auto filled = [&](double value) {
    progress = value;
    bar.Refresh();
    if (bar.IsAnimating()) bar.Animate(10000);
    juce::Image image(juce::Image::ARGB, 105, 20, true);
    juce::Graphics g(image);
    bar.paintEntireComponent(g, false);
    int n = 0;
    for (int x = 0; x < 105; ++x) n += image.getPixelAt(x, 3).getGreen() > 0xc0;
    return n;
  };
  EXPECT_LT(filled(0.2), filled(0.8));
}

TEST_F(Panel, LockSrcTrimsAes50AndModule) {
  auto panel = Build(models::kRovide50);
  SharedControlsBlock block = SlowBlock();
  block.mixerLock = 1;
  block.dioSrcMode[0] = 1;
  block.dioSrcRatio[0] = 0x18000;
  block.dioSrcMode[1] = 1;
  block.dioSrcRatio[1] = 0xFFFFFFFF;
  block.dioSrcRatio[2] = 0xFFFFFFFF;
  block.dioSrcRatio[3] = 0;
  block.reserved2 = 0xC00000;
  panel->Update(block);
  for (juce::Button* b : {panel->GetRateLockButton(), panel->GetCadenzoButton(), panel->GetClockButton(12),
                          panel->GetSrcButton(7)})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(panel->GetSrcButton(0)->getToggleState());
  EXPECT_EQ(panel->GetSrcDisplay(0)->getButtonText(), "1.500 : 1");
  EXPECT_EQ(panel->GetSrcDisplay(1)->getButtonText(), "No Input");
  EXPECT_EQ(panel->GetSrcDisplay(2)->getButtonText(), "SRC Off");
  EXPECT_EQ(panel->GetSrcDisplay(3)->getButtonText(), "Unknown");
  EXPECT_EQ(panel->GetRateDisplay(12)->getTooltip(), "AES50 Status: 00c00000");
  EXPECT_EQ(panel->GetRateDisplay(12)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff00ff00));
  block.reserved2 = 0x100000;
  block.mixerLock = 0;
  panel->Update(block);
  EXPECT_EQ(panel->GetRateDisplay(12)->findColour(juce::TextButton::buttonColourId), juce::Colour(0xffff0000));
  EXPECT_TRUE(panel->GetClockButton(12)->isEnabled());

  // A Vestra 8's converter trims follow the block's words; the toggle stays.
  panel = Build(models::kVestra8Tb);
  EXPECT_EQ(panel->GetTrimLabel(5)->getText(), "Analog Out 5-8");
  block = SlowBlock();
  block.converterTrim[5] = 1;
  panel->Update(block);
  EXPECT_EQ(panel->GetTrimButton(5)->getButtonText(), "-10 dBV");
  EXPECT_FALSE(panel->GetTrimButton(5)->getToggleState());
  EXPECT_EQ(panel->GetTrimButton(0)->getButtonText(), "+4 dBu");

  // The card trims of a Dezu2: rows only for the controls the card serves.
  SetValue(0, LINE_ADAPTER, CONTROL_AIN12_TRIM, 1);
  SetValue(0, LINE_ADAPTER, static_cast<USHORT>(CONTROL_AIN12_TRIM + 3), 0);
  panel = Build(models::kDezu2);
  EXPECT_TRUE(panel->GetTrimButton(0)->getToggleState());
  EXPECT_EQ(panel->GetTrimButton(0)->getButtonText(), "Variable");
  EXPECT_EQ(panel->GetTrimLabel(3)->getText(), "Analog Out 1-2");
  EXPECT_EQ(panel->GetTrimButton(1), nullptr);
  block = SlowBlock();
  block.analogTrim[3] = 1;
  panel->Update(block);
  EXPECT_EQ(panel->GetTrimButton(0)->getButtonText(), "+20 dBu FS");
  EXPECT_EQ(panel->GetTrimButton(3)->getButtonText(), "Variable");
}

TEST_F(Panel, VlinkModuleOnPortTwo) {
  SetValue(0, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);  // a VL-ADAT module
  auto panel = Build(models::kDigrae);
  SharedControlsBlock block = SlowBlock();
  block.frequencyCounter[3] = 48000;
  block.vlinkModuleType[1] = 0;
  block.vlinkAdatInLock[2] = 1;
  panel->Update(block);
  Indicator* vlink = panel->GetRateDisplay(3);
  EXPECT_EQ(vlink->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff2f2f2f));  // not recoloured
  EXPECT_EQ(vlink->getTooltip(), "ADAT In 1: Locked\nADAT In 2: Unlocked");
  block.vlinkModuleType[1] = 1;
  panel->Update(block);
  EXPECT_EQ(vlink->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff00ff00));
}

TEST_F(Panel, ButtonsSendTheirRequests) {
  SetValue(0, LINE_ADAPTER, CONTROL_CLOCKSOURCE_PREFERRED, 0);
  auto panel = Build(models::kVestraNTb);
  const size_t before = Sets().size();
  panel->GetRateLockButton()->triggerClick();
  panel->GetCadenzoButton()->triggerClick();  // preferred source 0: on
  panel->GetCadenzoButton()->triggerClick();  // still on
  panel->GetClockButton(1)->triggerClick();
  panel->GetIdentifyButton()->triggerClick();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  const std::vector<Set> all = Sets();
  const std::vector<Set> sets(all.begin() + static_cast<long>(before), all.end());
  const std::vector<Set> want = {
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_LOCK, 0, 1},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CADENZO_ENABLE, 0, 1},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CADENZO_ENABLE, 0, 1},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, 513},
      {LINE_VESTRA, LINE_NO_SOURCE, CONTROL_IDENTIFY, 0, 1},
  };
  EXPECT_EQ(sets, want);
  EXPECT_TRUE(panel->GetIdentifyButton()->getToggleState());
  // Identify lasts four slow refreshes.
  const SharedControlsBlock block = SlowBlock();
  for (int i = 0; i < 3; ++i) panel->Update(block);
  EXPECT_TRUE(panel->GetIdentifyButton()->getToggleState());
  panel->Update(block);
  EXPECT_FALSE(panel->GetIdentifyButton()->getToggleState());
  EXPECT_EQ(Sets().back(), (Set{LINE_VESTRA, LINE_NO_SOURCE, CONTROL_IDENTIFY, 0, 0}));

  // Clock families, SRC modes and trims.
  struct Row {
    USHORT model;
    int command;
    Set want;
  } rows[] = {
      {models::kDigrae, 0x1003 + 12, {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, 256 + 12}},
      {models::kVestra16Tb, 0x1015, {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, 512 + 5}},
      {models::kDezu4, 0x1020, {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, 768 + 4}},
      {models::kRovide50, 0x1028, {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIO8_SRC_MODE, 0, 1}},
      {models::kVestra16Tb, 0x1030, {LINE_VESTRA, LINE_NO_SOURCE, CONTROL_TRIM_AIN_1_4 + 7, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    panel = Build(row.model);
    juce::Button* b = row.model == models::kDigrae ? panel->GetClockButton(12) : panel->FindCommand(row.command);
    if (row.model == models::kDigrae) {
      EXPECT_EQ(b, nullptr);  // no AES50 on a Digrae
      panel = Build(models::kRovide50);
      b = panel->FindCommand(row.command);
    }
    ASSERT_NE(b, nullptr);
    b->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(Sets().back(), row.want);
  }
}
