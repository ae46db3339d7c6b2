// The output strips of an adapter tab: strip c for output line c with its meter and overload
// count, master gain and mute, and per pair a lamp that names the pair's physical outputs and
// selects it as the pair the input and play strips show and set.
#pragma once

#include "StripPane.h"

class MonitorSource;
struct SharedControlsBlock;

class MonitorSourceOutputs : public strips::StripPane {
 public:
  MonitorSourceOutputs(MonitorSource* tab, CMixerAPI* api, USHORT adapter);
  ~MonitorSourceOutputs() override;

  // Meters on every tick; names, overloads, gains and mutes on slow ones.
  void Update(const SharedControlsBlock& block);
  void SetOutputPairName(int pair);
  // The output-select lamp's gesture (also the first step of a fader, mute or link gesture).
  void SelectPair(int pair);
  int GetSelectedPair() const { return selected_; }

  void sliderValueChanged(juce::Slider* slider) override;
  void buttonClicked(juce::Button* button) override;
  void paint(juce::Graphics& g) override;

  // The lamp text and tooltip of pair p for a model, a converter and Vestra(n) counts.
  struct PairName {
    juce::String text, tooltip;
  };
  static PairName NameOfPair(int pair, USHORT model, USHORT converter, int analog, int digital);

  SliderFaderBitmap* GetFader(int c) const { return faders_[static_cast<size_t>(c)]; }
  VornButton* GetMuteButton(int c) const { return mutes_[static_cast<size_t>(c)]; }
  Indicator* GetLevelText(int c) const { return levelTexts_[static_cast<size_t>(c)]; }
  LevelMeter* GetMeter(int c) const { return meters_[static_cast<size_t>(c)]; }
  juce::ImageButton* GetLinkButton(int p) const { return linkButtons_[static_cast<size_t>(p)]; }
  Indicator* GetSelectLamp(int p) const { return selectLamps_[static_cast<size_t>(p)]; }

 private:
  void SetGain(int c, double value);

  MonitorSource* tab_;
  int selected_ = 0;
  USHORT model_ = 0;
  USHORT converter_ = 0;
  int analog_ = 0;
  int digital_ = 0;
  std::array<Indicator*, strips::kMaxChannels> levelTexts_{};
  std::array<LevelMeter*, strips::kMaxChannels> meters_{};
  std::array<SliderFaderBitmap*, strips::kMaxChannels> faders_{};
  std::array<VornButton*, strips::kMaxChannels> mutes_{};
  std::array<SHORT, strips::kMaxChannels> gainCache_;
  std::array<Indicator*, strips::kMaxPairs> selectLamps_{};
  std::vector<juce::Component*> lockables_;
};
