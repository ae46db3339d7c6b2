// The Outputs pane of a routing page, below the Sources pane: the converter's 34 output channels
// as 38 strips in 19 pairs (channels 8-11 have two strips each: "SPDIF Opt" or "ADAT Out 1+2",
// and "SPDIF Coax" and "ADAT Out 3+4"). Each strip has a value label, a level meter (not the
// Master Out pair), a trim fader and a mute button; each pair a link button and a label that
// selects the output pair the Sources pane edits. The Monitor Out and Phones pairs switch between
// their digital trims and the converter's analog volume registers (40 and 41). Pairs appear,
// disappear and move as the converter reports phones, optical ADAT, the upper QSlot block and
// Master Out. The pane also takes keys, and it writes and reads the converter's whole mixer state
// (volumes, trims, mutes, crosspoint gains and source mutes) in scene files.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

#include "MixerPane.h"

class CMidiDevice;

namespace routing {
constexpr int kOutputStrips = 38;
constexpr int kOutputPairs = 19;
constexpr int kMasterPair = 18;
// Strip -> output channel.
extern const uint8_t kOutputStripChannels[kOutputStrips];
extern const char* const kOutputPairLabels[kOutputPairs];
// Scene element names: the outputs of strips 0-35, the mixer inputs of Sources strips 0-27.
extern const char* const kOutputSceneNames[36];
extern const char* const kInputSceneNames[28];
}  // namespace routing

class MonitorSourceOutputs : public MixerPane {
 public:
  explicit MonitorSourceOutputs(MonitorSource* page);
  ~MonitorSourceOutputs() override;

  void sliderValueChanged(juce::Slider* slider) override;
  void buttonClicked(juce::Button* button) override;
  bool keyPressed(const juce::KeyPress& key) override;

  // From the register image and the view flags, on every tick.
  void Refresh();
  // Recomputes the strip columns in use; on a change, unless noResize, sets the width and lets
  // the page lay out again.
  void UpdateWidth(bool noResize);
  // Puts the Master Out pair in its column after the shown pairs; MoveMasterPair places it at
  // strip column g.
  void PlaceMasterPair();
  void MoveMasterPair(int column);

  // Selects pair p as the output the Sources pane edits (not the Master Out pair).
  void SelectPair(int pair);

  // "OutputsPane" into the converter's scene element / out of it.
  void SaveScene(juce::XmlElement& element);
  void RestoreScene(const juce::XmlElement& element);

  void paint(juce::Graphics& g) override;

  int GetSelectedPair() const { return selectedPair; }
  int GetVisibleStrips() const { return visibleStrips; }
  bool IsAnalogMode(int pair) const { return analogMode[static_cast<size_t>(pair)] != 0; }
  Indicator* GetPairLabel(int pair) const { return pairLabels[static_cast<size_t>(pair)]; }
  Indicator* GetValueLabel(int strip) const { return valueLabels[static_cast<size_t>(strip)]; }
  SliderFaderBitmap* GetFader(int strip) const { return faders[static_cast<size_t>(strip)]; }
  VornButton* GetMuteButton(int strip) const { return muteButtons[static_cast<size_t>(strip)]; }
  VornButton* GetModeButton(int pair) const { return modeButtons[static_cast<size_t>(pair)]; }
  juce::ImageButton* GetLinkButton(int pair) const { return linkButtons[static_cast<size_t>(pair)]; }
  LevelMeter* GetMeter(int strip) const { return meters[static_cast<size_t>(strip)]; }
  // Layout flags as last seen.
  bool PhonesShown() const { return phonesShown; }
  bool OpticalAdat() const { return opticalAdat; }
  bool UpperQSlotShown() const { return upperQSlotShown; }
  bool MasterShown() const { return masterShown; }
  bool ShowQSlot() const { return showQSlot; }

 private:
  // Shows the pairs of a block by a flag.
  void ShowPairs(int first, int last, bool visible);
  void MovePairs(int first, int last, int pairColumns);
  void SetAnalogMode(int pair, bool analog);
  // The fader value v of strip s written and shown (one strip of a gesture).
  void ShowStrip(int strip, double decibels, int tenths);
  // The value label's text for a level, formatted only when the level changed.
  void ShowLevel(int strip, int tenths);
  void ClickMute(int strip, const routing::Modifiers& held);
  void ClickLink(int pair, const routing::Modifiers& held);
  // The shown pair after (step 1) or before (step -1) the selected one, skipping Master Out.
  int NextShownPair(int step) const;
  // A strip's level and mute as the register image has them.
  int StripLevel(const CMidiDevice& device, int strip) const;
  bool ChannelMuted(const CMidiDevice& device, int channel) const;
  void RefreshStrips(const CMidiDevice& device);

  uint16_t stripCount = routing::kOutputStrips;
  uint16_t visibleStrips = 0;
  uint16_t selectedPair = 0;
  bool showQSlot = false;
  bool phonesShown = true;
  bool opticalAdat = false;
  bool upperQSlotShown = true;
  bool masterShown = false;
  std::array<LevelMeter*, routing::kOutputStrips> meters{};
  std::array<Indicator*, routing::kOutputStrips> valueLabels{};
  std::array<SliderFaderBitmap*, routing::kOutputStrips> faders{};
  std::array<VornButton*, routing::kOutputPairs> modeButtons{};
  std::array<uint8_t, routing::kOutputPairs> analogMode{};
  std::array<VornButton*, routing::kOutputStrips> muteButtons{};
  std::array<Indicator*, routing::kOutputPairs> pairLabels{};
  bool ready = false;
  // The level each value label shows, so an unchanged level is not formatted again.
  std::array<int, routing::kOutputStrips> shownTenths{};
};
