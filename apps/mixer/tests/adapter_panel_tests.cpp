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
