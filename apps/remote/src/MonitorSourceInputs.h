// The Sources pane of a routing page: the converter's input mixer as seen from the output pair
// selected in the Outputs pane. 28 mono strips in 14 pairs (Line In, Digital In, ADAT In 1-8,
// Play 1-16), each with a panner, a value label, a level meter, a fader and a mute button, each
// pair with a link button and a label. A strip's fader and panner set, by the pan law, the two
// crosspoint gains from its mixer input to the selected pair; its mute button sets the input's
// mute bits for both outputs of the pair. Every tick redraws the strips from the register image
// and shows, hides and moves the ADAT In and Play blocks so that they stand under the ADAT Out
// and Record blocks of the Outputs pane. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

#include "MixerPane.h"

class CMidiDevice;

namespace routing {
constexpr int kInputStrips = 28;
constexpr int kInputPairs = 14;
extern const char* const kInputPairLabels[kInputPairs];
// The pane's height.
constexpr int kInputsHeight = 285;
}  // namespace routing

class MonitorSourceInputs : public MixerPane {
 public:
  explicit MonitorSourceInputs(MonitorSource* page);
  ~MonitorSourceInputs() override;

  void sliderValueChanged(juce::Slider* slider) override;
  void buttonClicked(juce::Button* button) override;

  // Computes the strip's two crosspoint gains from its fader and panner, shows them and writes
  // them to the converter.
  void SendVolume(int strip);
  // From the register image and the view flags, on every tick.
  void Refresh();
  // Recomputes the strip columns in use and the gap before the ADAT In or Play block; on a
  // change, unless noResize, sets the width and lets the page lay out again.
  void UpdateWidth(bool noResize);

  // The left output channel of the edited output pair (low 8 bits used).
  void SetSelectedOutput(int channel) { selectedOutput = static_cast<uint16_t>(channel); }
  uint16_t GetSelectedOutput() const { return selectedOutput; }

  // Appends "SourcesPane" with its "Link" mask to the converter's scene element.
  void SaveScene(juce::XmlElement& element);

  void paint(juce::Graphics& g) override;

  PannerSliderBitmap* GetPanner(int strip) const { return panners[static_cast<size_t>(strip)]; }
  SliderFaderBitmap* GetFader(int strip) const { return faders[static_cast<size_t>(strip)]; }
  LevelMeter* GetMeter(int strip) const { return meters[static_cast<size_t>(strip)]; }
  Indicator* GetValueLabel(int strip) const { return valueLabels[static_cast<size_t>(strip)]; }
  VornButton* GetMuteButton(int strip) const { return muteButtons[static_cast<size_t>(strip)]; }
  Indicator* GetPairLabel(int pair) const { return pairLabels[static_cast<size_t>(pair)]; }
  juce::ImageButton* GetLinkButton(int pair) const { return linkButtons[static_cast<size_t>(pair)]; }
  int GetVisibleStrips() const { return visibleStrips; }
  int GetGapStrips() const { return gapStrips; }
  int GetGapAfter() const { return gapAfter; }
  // Layout flags as last seen.
  bool PhonesShown() const { return phonesShown; }
  bool OpticalAdat() const { return opticalAdat; }
  bool AdatInputsShown() const { return adatInputsShown; }
  bool UpperQSlotShown() const { return upperQSlotShown; }
  bool ShowQSlot() const { return showQSlot; }

 private:
  PannerSliderBitmap* AddPanner(int strip, juce::Rectangle<int> bounds);
  void ShowPairs(int first, int last, bool visible);
  void MovePairs(int first, int last, int pairColumns);
  // The Play pairs by the QSlot view and the upper QSlot block.
  void ShowPlayPairs();
  // Puts the ADAT In block under the Outputs pane's ADAT Out block (or in column 2), and the Play
  // block under its Record block, past the ADAT In block when both would share a column.
  void RealignBlocks();
  // Mixer input and the two outputs of a strip's crosspoints.
  int InputOf(int strip) const { return routing::kInputStripChannels[strip]; }
  int LeftOutput() const { return selectedOutput & 0xFF; }
  int RightOutput() const { return (selectedOutput + 1) & 0xFF; }
  void SetMutes(CMidiDevice& device, int strip, bool muted);
  void RefreshStrip(const CMidiDevice& device, int strip);

  uint16_t stripCount = routing::kInputStrips;
  uint16_t visibleStrips = 0;
  uint16_t gapStrips = 0;
  uint16_t gapAfter = 0;
  uint16_t selectedOutput = 0;
  bool phonesShown = true;
  bool opticalAdat = false;
  bool showQSlot = false;
  bool adatInputsShown = false;
  bool upperQSlotShown = true;
  std::array<PannerSliderBitmap*, routing::kInputStrips> panners{};
  std::array<LevelMeter*, routing::kInputStrips> meters{};
  std::array<Indicator*, routing::kInputStrips> valueLabels{};
  std::array<SliderFaderBitmap*, routing::kInputStrips> faders{};
  std::array<VornButton*, routing::kInputStrips> muteButtons{};
  std::array<Indicator*, routing::kInputPairs> pairLabels{};
  juce::Image knob, knobBackground;
};
