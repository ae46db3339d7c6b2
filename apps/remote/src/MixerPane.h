// What the two mixer panes of a converter's routing page (Sources and Outputs) share: the strip
// and pair grid, the control tags, the level text, the modifier rules, the meter words, the link
// flags with their masks, and a base class that builds the standard strip controls, shows, hides
// and moves them a pair at a time, and paints the pane's frame.
//
// A pane is a row of mono strips in stereo pairs: strip 2p is the left and 2p + 1 the right strip
// of pair p. Every control that reports a gesture carries a tag (kind + strip or pair index) in
// its explicit focus order; the listeners dispatch on it. Levels are signed tenths of a decibel,
// -960 (-96.0 dB) meaning off. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <widgets/BitmapSliders.h>
#include <widgets/Buttons.h>
#include <widgets/LevelMeter.h>

class CSysExRegisters;
class MonitorSource;

namespace routing {

constexpr int kStripWidth = 48;
constexpr int kPairWidth = 96;
constexpr int kOffTenths = -960;

// Tag kinds (bits 8-11); bits 0-7 hold the strip or pair index.
enum TagKind : int {
  kMeterTag = 0x000,      // level meter, strip (no gesture)
  kPannerTag = 0x100,     // panner (Sources), strip
  kFaderTag = 0x200,      // fader, strip
  kModeTag = 0x400,       // Analog/Digital button (Outputs), pair
  kMuteTag = 0x500,       // mute button, strip
  kLinkTag = 0x600,       // link button, pair
  kPairLabelTag = 0x700,  // output pair label (Outputs), pair
};
inline int KindOf(int tag) { return tag & 0xF00; }
inline int IndexOf(int tag) { return tag & 0xFF; }

// The other strip of s's pair.
inline int Partner(int strip) { return (strip & 1) ? strip - 1 : strip + 1; }

// "off" at -960 tenths and below, else "%2.1f" of tenths / 10 (-35 reads "-3.5").
juce::String FormatDecibels(int tenths);

// A fader value in decibels as tenths, truncated toward zero. Fader values come in half-decibel
// steps; the nudge keeps a step that is not exact in binary from truncating one tenth short.
int TenthsOf(double decibels);

// Modifier keys and mouse buttons held at the moment of a gesture, as the framework last saw them.
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  int mouseButtons = 0;  // left, right and middle counted
};
Modifiers CurrentModifiers();
// Whether any mouse button is held now (the refreshes leave strip values alone meanwhile).
bool MouseHeld();

// A level word of the register image: registers first (low) and first + 1 (high). Bit 15 is the
// clip flag; 0x4000 in the low 15 bits is full scale, else bits 0-13 x 32 is the linear peak.
struct MeterReading {
  int level;
  bool clip;
};
MeterReading ReadMeterWord(const CSysExRegisters& image, uint16_t first);

// Link flags (one per pair, 1 = linked) as a mask: bit p = pair p. A missing mask is -1.
int LinkMaskOf(const std::vector<uint8_t>& flags);

// The mixer inputs of the Sources pane's 28 strips: Line In, Digital In, ADAT In 1-8, Play 1-16.
extern const uint8_t kInputStripChannels[28];

}  // namespace routing

// The part of the Sources and Outputs panes that is the same for both.
class MixerPane : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener {
 public:
  // strips: the pane's strip count (even); every pair starts linked.
  MixerPane(MonitorSource* source, int strips);
  ~MixerPane() override;

  MonitorSource* GetSource() const { return source; }
  int GetStripCount() const { return static_cast<int>(pairControls.size()) * 2; }

  // Link flags and the link buttons' toggle states (set without notification).
  int GetLinkMask() const { return routing::LinkMaskOf(linkFlags); }
  void SetLinkMask(int mask);
  bool IsLinked(int pair) const { return linkFlags[static_cast<size_t>(pair)] != 0; }
  void SetLinked(int pair, bool linked);

  // Shows or hides every control of the pair whose left strip is firstStrip.
  void ShowStripPair(int firstStrip, bool visible);
  // Moves every control of that pair right by n pair columns (left when n < 0).
  void MoveStripPair(int firstStrip, int pairColumns);
  // Whether the pair's controls are shown (its first control's visibility).
  bool IsPairShown(int pair) const;
  // Every control of a pair, in the order built.
  const std::vector<juce::Component*>& PairControls(int pair) const {
    return pairControls[static_cast<size_t>(pair)];
  }

  void resized() override {}

 protected:
  // The standard controls, added as visible children with their tag and bounds and recorded as
  // controls of their pair; the pane owns them.
  SliderFaderBitmap* AddFader(int strip, juce::Rectangle<int> bounds, double minimum, double maximum,
                              bool returnsToZero);
  LevelMeter* AddMeter(int strip, juce::Rectangle<int> bounds);
  Indicator* AddValueLabel(int strip, juce::Rectangle<int> bounds);
  VornButton* AddMuteButton(int strip, juce::Rectangle<int> bounds, const juce::String& tooltip);
  // "Link left and right channels"; toggle state = the pair's link flag.
  juce::ImageButton* AddLinkButton(int pair, juce::Rectangle<int> bounds);
  Indicator* AddPairLabel(int pair, juce::Rectangle<int> bounds, const juce::String& text);
  void AddToPair(int pair, juce::Component* control) { pairControls[static_cast<size_t>(pair)].push_back(control); }
  template <typename T>
  T* Own(std::unique_ptr<T> control) {
    T* raw = control.get();
    addAndMakeVisible(*raw);
    owned.push_back(std::move(control));
    return raw;
  }

  // Double-click or Alt-click returning the fader to 0.0 dB, or not.
  static void SetReturnsToZero(SliderFaderBitmap* fader, bool returnsToZero);
  // A value from the register image: limited to the fader's range, set without notification and
  // repainted only when it differs from what the fader shows.
  static void ShowFaderValue(SliderFaderBitmap* fader, double decibels);
  // A toggle state from the register image, set without notification only when it differs.
  static void ShowToggle(juce::Button* button, bool on);
  // The meter's level and clip from the level word at first.
  static void ShowMeter(LevelMeter* meter, const CSysExRegisters& image, uint16_t first);

  // The frame over the page background: columns strip columns (gap columns included) wide; with
  // gapAfter set, the separators inside the gapStrips empty columns that follow strip gapAfter are
  // left out.
  void PaintFrame(juce::Graphics& g, int columns, int gapAfter, int gapStrips) const;

  MonitorSource* source;
  std::vector<uint8_t> linkFlags;
  std::vector<juce::ImageButton*> linkButtons;

 private:
  std::vector<std::vector<juce::Component*>> pairControls;
  std::vector<std::unique_ptr<juce::Component>> owned;
  juce::Image linkOff, linkOn, faderThumb;

  JUCE_DECLARE_NON_COPYABLE(MixerPane)
};
