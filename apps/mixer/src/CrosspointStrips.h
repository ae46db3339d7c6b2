// The strips of a pane whose channels are crosspoint sources of the card's hardware mixer (the
// record channels of the input strips, the play channels of the play strips): per channel a pan
// knob, a level text, an optional meter, a fader and a mute button that set the channel's two
// crosspoints at the selected output pair; per pair a link button, the device's status lamp and
// a bubble that tells of dropouts. The input and play strips derive from it.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "StripPane.h"

struct SharedControlsBlock;

class CrosspointStrips : public strips::StripPane {
 public:
  // Where a pane's rows sit and what its lamps and requests name.
  struct Layout {
    int knobY;               // top of the pan knob; the rows below follow from it
    USHORT sourceLine;       // crosspoint source line of pair 0 (LINE_SRC_RECORD_0, LINE_SRC_PLAY_0)
    const char* lampFormat;  // "Record %02d+%02d"
    const char* muteTooltip;
    const char* linkTooltip;
    const char* linkKey;     // "InputsLinkState"
  };

  ~CrosspointStrips() override;

  // Sends channel c's fader and pan (the pan law) to the selected output pair and shows them.
  void SendVolume(int c);
  // The output pair whose crosspoints the strips set; the display follows with the next block.
  void SetSelectedOutput(int pair) { selectedOutput_ = static_cast<USHORT>(2 * pair); }
  USHORT GetSelectedOutputLine() const { return selectedOutput_; }

  void sliderValueChanged(juce::Slider* slider) override;
  void buttonClicked(juce::Button* button) override;

  // Widgets, for the window and its tests.
  PannerSliderBitmap* GetPanKnob(int c) const { return pans_[static_cast<size_t>(c)]; }
  SliderFaderBitmap* GetFader(int c) const { return faders_[static_cast<size_t>(c)]; }
  VornButton* GetMuteButton(int c) const { return mutes_[static_cast<size_t>(c)]; }
  Indicator* GetLevelText(int c) const { return levelTexts_[static_cast<size_t>(c)]; }
  LevelMeter* GetMeter(int c) const { return meters_[static_cast<size_t>(c)]; }
  juce::ImageButton* GetLinkButton(int p) const { return linkButtons_[static_cast<size_t>(p)]; }
  Indicator* GetStatusLamp(int p) const { return statusLamps_[static_cast<size_t>(p)]; }
  // How often the dropout bubble of pair p has been shown.
  int GetDropoutShows(int p) const { return dropoutShows_[static_cast<size_t>(p)]; }
  juce::BubbleMessageComponent* GetDropoutBubble(int p) const { return bubbles_[static_cast<size_t>(p)].get(); }

 protected:
  CrosspointStrips(CMixerAPI* api, USHORT adapter, const Layout& layout);

  // Creates channel c's widgets (and its pair's, for odd c); meters only when withMeter.
  void BuildStrip(int c, bool withMeter);
  // The pane's size: (48N + 7) x (knobY + 279).
  void FinishLayout();

  // Slow-block display of every channel from the block's arrays for this pane.
  void UpdateStrips(const int16_t* left, const int16_t* right, const uint8_t* mute, const uint32_t* status,
                    const uint32_t* dropouts);
  // Meters of the fast part.
  void UpdateMeters(const uint32_t* peaks);

  // A button of a kind this class does not handle (the input strips' source buttons).
  virtual void OtherButtonClicked(juce::Button*, int /*tag*/) {}

  // Widgets the mixer lock disables.
  std::vector<juce::Component*> lockables_;

 private:
  void SetCrosspointMute(int c, ULONG value);
  void ShowDeviceStatus(int pair, ULONG status);
  void ShowDropouts(int pair, ULONG count);

  Layout layout_;
  USHORT selectedOutput_ = 0;
  std::array<PannerSliderBitmap*, strips::kMaxChannels> pans_{};
  std::array<SliderFaderBitmap*, strips::kMaxChannels> faders_{};
  std::array<VornButton*, strips::kMaxChannels> mutes_{};
  std::array<Indicator*, strips::kMaxChannels> levelTexts_{};
  std::array<LevelMeter*, strips::kMaxChannels> meters_{};
  std::array<SHORT, strips::kMaxChannels> leftCache_{};
  std::array<SHORT, strips::kMaxChannels> rightCache_{};
  std::array<Indicator*, strips::kMaxPairs> statusLamps_{};
  std::array<ULONG, strips::kMaxPairs> statusCache_{};
  std::array<std::unique_ptr<juce::BubbleMessageComponent>, strips::kMaxPairs> bubbles_;
  std::array<ULONG, strips::kMaxPairs> dropoutCache_{};
  std::array<int, strips::kMaxPairs> dropoutShows_{};
};
