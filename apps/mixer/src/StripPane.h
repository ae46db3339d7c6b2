// What the three strip panes of an adapter tab (input, play and output strips) share: the
// 48-pixel grid, the widget tags, the level text (the fader and pan law is widgets/PanLaw.h), the
// frame, the stereo-pair links with their masks, the modifier keys and the mixer lock.
//
// Every interactive widget and every meter of a pane carries a tag (kind x 256 + channel or pair)
// in its explicit focus order; the listeners dispatch on it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include <platform/wintypes.h>
#include <widgets/BitmapSliders.h>
#include <widgets/Buttons.h>
#include <widgets/LevelMeter.h>
#include <widgets/PanLaw.h>

class CMixerAPI;

namespace strips {

constexpr int kStripWidth = 48;
constexpr int kMaxChannels = 32;
constexpr int kMaxPairs = 16;

// Tag kinds (bits 8-11 of a tag).
enum Kind {
  kMeter = 0x000,
  kSourceButton = 0x100,
  kPanKnob = 0x200,
  kFader = 0x300,
  kMuteButton = 0x400,
  kLinkButton = 0x700,
  kOutputSelect = 0x800,
};
inline int KindOf(int tag) { return tag & 0xF00; }
inline int IndexOf(int tag) { return tag & 0xFF; }

// Gain in tenths of a decibel -> "off" below -699, else "%2.1f" of gain / 10.
juce::String FormatDecibels(int gain);

// The other channel of c's stereo pair.
inline int Partner(int c) { return (c & 1) ? c - 1 : c + 1; }


// Modifier keys and mouse buttons held now, as the framework last saw them.
struct Held {
  bool shift, ctrl, mouse;
};
Held CurrentModifiers();

// Link states as a mask: bit p = pair p linked, for p < pairs; higher bits 0.
ULONG LinkMask(const std::array<UCHAR, kMaxPairs>& links, int pairs);

// The frame every strip pane paints: n strips, height h.
void PaintFrame(juce::Graphics& g, int n, int h);

// One strip pane: the part of the input, play and output strips that is the same for all three.
class StripPane : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener {
 public:
  // Reads the strip count; links start linked. linkKey: "InputsLinkState" and so on.
  StripPane(CMixerAPI* api, USHORT adapter, const char* linkKey);
  ~StripPane() override;

  int GetStripCount() const { return n_; }
  USHORT GetAdapter() const { return adapter_; }

  // Link masks: applying sets pairs below N/2 (links and buttons, no notification).
  void ApplyLinkMask(LONG mask);
  LONG GetLinkMask() const { return static_cast<LONG>(LinkMask(links_, n_ / 2)); }
  bool IsLinked(int pair) const { return links_[static_cast<size_t>(pair)] != 0; }
  // "<linkKey><adapter>": reading a missing key gives -1.
  void LoadLinkStates(juce::PropertiesFile& properties);
  void SaveLinkStates(juce::PropertiesFile& properties);
  juce::String LinkKey() const;

  UCHAR GetLockByte() const { return lock_; }

  void paint(juce::Graphics& g) override;
  void resized() override {}

 protected:
  // Widgets in the standard forms, added as visible children with their tag and bounds.
  SliderFaderBitmap* AddFader(int channel, juce::Rectangle<int> bounds, double minimum, double maximum);
  VornButton* AddMuteButton(int channel, juce::Rectangle<int> bounds, const juce::String& tooltip);
  juce::ImageButton* AddLinkButton(int pair, juce::Rectangle<int> bounds, const juce::String& tooltip);
  Indicator* AddLevelText(juce::Rectangle<int> bounds);
  LevelMeter* AddMeter(int channel, juce::Rectangle<int> bounds);
  PannerSliderBitmap* AddPanKnob(int channel, juce::Rectangle<int> bounds);
  // Takes ownership of a widget and adds it as a visible child.
  template <typename T>
  T* Own(std::unique_ptr<T> widget) {
    T* raw = widget.get();
    addAndMakeVisible(*raw);
    owned_.push_back(std::move(widget));
    return raw;
  }

  // The link button's gesture: toggles pair p, with Ctrl every pair.
  void ClickLink(int pair, const Held& held);
  // The low byte of the block's lock word; on a change enables or disables the listed widgets.
  void ApplyLock(ULONG lockWord, const std::vector<juce::Component*>& widgets);
  // The channels a gesture on c reaches: c, then its partner (Shift or linked), then with Ctrl
  // every other channel.
  std::vector<int> GestureChannels(int c, const Held& held) const;

  CMixerAPI* api_;
  USHORT adapter_;
  int n_;
  std::array<UCHAR, kMaxPairs> links_;
  std::array<juce::ImageButton*, kMaxPairs> linkButtons_{};
  UCHAR lock_ = 0;
  const char* linkKey_;
  juce::Image knob_, knobBackground_, linkOff_, linkOn_, faderThumb_;

 private:
  std::vector<std::unique_ptr<juce::Component>> owned_;
};

}  // namespace strips
