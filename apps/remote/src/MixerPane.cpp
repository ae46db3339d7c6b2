/*
 * Turns raw levels and register words into text, tenths and meter readings, and builds, moves and
 * paints the strips of a mixer pane. Each Add method creates a control through Own, which parents
 * it and keeps ownership, then files the raw pointer under its stereo pair, the list that showing
 * and moving a pair walk. Values from the register image are put on controls without notification,
 * so a refresh does not reach the listeners as a gesture. Link state lives in linkFlags; the link
 * buttons only mirror it.
 */
#include "MixerPane.h"

#include <algorithm>

#include <SysExRegisters.h>
#include <widgets/Images.h>

namespace routing {

// Indexed by strip: strip 4, the first ADAT input, is mixer input 24, and strip 12, the first
// playback channel, is input 8. Inputs 2 to 5 have no strip.
const uint8_t kInputStripChannels[28] = {0,  1,  6,  7,  24, 25, 26, 27, 28, 29, 30, 31, 8,  9,
                                         10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

juce::String FormatDecibels(int tenths) {
  if (tenths <= kOffTenths) return "off";
  // "%2.1f" of tenths / 10, in whole numbers: every strip's text is made on every refresh.
  char text[16];
  // The text is built backwards from the end of the buffer because division yields the lowest
  // digit first; p ends on the first character. The longest int needs ten digits, a point and the
  // terminator, so 16 bytes are enough.
  char* p = text + sizeof text;
  *--p = '\0';
  const bool negative = tenths < 0;
  unsigned a = negative ? 0u - static_cast<unsigned>(tenths) : static_cast<unsigned>(tenths);
  *--p = static_cast<char>('0' + a % 10);
  *--p = '.';
  a /= 10;
  // The body runs at least once so that values under one decibel keep their leading zero: -5
  // leaves a at 0 here and still reads "-0.5".
  do {
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0);
  if (negative) *--p = '-';
  return juce::String(p);
}

int TenthsOf(double decibels) {
  const double tenths = decibels * 10.0;
  // The nudge follows the sign, so it pushes away from zero on both sides. It is far smaller than
  // a tenth: -35.5 still truncates to -35.
  return static_cast<int>(tenths + (tenths >= 0 ? 1e-6 : -1e-6));
}

Modifiers CurrentModifiers() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  Modifiers held;
  held.shift = keys.isShiftDown();
  held.ctrl = keys.isCtrlDown();
  held.alt = keys.isAltDown();
  held.mouseButtons = (keys.isLeftButtonDown() ? 1 : 0) + (keys.isRightButtonDown() ? 1 : 0) +
                      (keys.isMiddleButtonDown() ? 1 : 0);
  return held;
}

bool MouseHeld() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }

MeterReading ReadMeterWord(const CSysExRegisters& image, uint16_t first) {
  const unsigned word = image.GetRegister(first) + 256u * image.GetRegister(static_cast<uint16_t>(first + 1));
  MeterReading reading;
  reading.clip = (word & 0x8000u) != 0;
  // Full scale is its own code because the 14-bit peak stops just short of it: 0x3FFF x 32 is
  // 524256, while 0x7FFFF is 524287. The word 0xC000 therefore reads as clipped at full scale.
  reading.level = (word & 0x7FFFu) == 0x4000u ? 0x7FFFF : static_cast<int>(word & 0x3FFFu) * 32;
  return reading;
}

int LinkMaskOf(const std::vector<uint8_t>& flags) {
  unsigned mask = 0;
  // Pairs past the 32nd have no bit in an int and are left out. Fourteen linked pairs give 0x3FFF.
  for (size_t p = 0; p < flags.size() && p < 32; ++p)
    if (flags[p] != 0) mask |= 1u << p;
  return static_cast<int>(mask);
}

}  // namespace routing

using namespace routing;

// The per-pair vectors get their final size here, 14 entries for 28 strips, and are indexed
// without a check later, so a pair index must stay below strips / 2.
MixerPane::MixerPane(MonitorSource* page, int strips)
    : source(page),
      linkFlags(static_cast<size_t>(strips / 2), 1),
      linkButtons(static_cast<size_t>(strips / 2), nullptr),
      pairControls(static_cast<size_t>(strips / 2)) {
  linkOff = VornImages::Get(VornImage::LinkOff);
  linkOn = VornImages::Get(VornImage::LinkOn);
  faderThumb = VornImages::Get(VornImage::FaderThumb);
}

// The owned controls are members, so they are destroyed before the Component base and can still
// detach from a live parent.
MixerPane::~MixerPane() = default;

void MixerPane::SetLinkMask(int mask) {
  const unsigned bits = static_cast<unsigned>(mask);
  // A mask of 5 links pairs 0 and 2 and unlinks the rest; -1 has every bit set and links all of
  // the first 32. The p < 32 test keeps the shift within the width of the mask.
  for (size_t p = 0; p < linkFlags.size(); ++p) SetLinked(static_cast<int>(p), p < 32 && ((bits >> p) & 1u) != 0);
}

void MixerPane::SetLinked(int pair, bool linked) {
  const size_t p = static_cast<size_t>(pair);
  linkFlags[p] = linked ? 1 : 0;
  // The button may not be built yet; AddLinkButton then picks the state up from the flag.
  if (linkButtons[p] != nullptr) linkButtons[p]->setToggleState(linked, juce::dontSendNotification);
}

void MixerPane::ShowStripPair(int firstStrip, bool visible) {
  for (juce::Component* control : PairControls(firstStrip / 2)) control->setVisible(visible);
}

void MixerPane::MoveStripPair(int firstStrip, int pairColumns) {
  if (pairColumns == 0) return;
  // The move is relative to where the controls are now, so repeated calls add up; a caller undoes
  // a move by passing the opposite count.
  for (juce::Component* control : PairControls(firstStrip / 2))
    control->setTopLeftPosition(control->getX() + pairColumns * kPairWidth, control->getY());
}

bool MixerPane::IsPairShown(int pair) const {
  const auto& controls = PairControls(pair);
  // A pair without controls counts as hidden. isVisible is the control's own flag, so the answer
  // does not depend on whether the pane itself is on screen.
  return !controls.empty() && controls.front()->isVisible();
}

SliderFaderBitmap* MixerPane::AddFader(int strip, juce::Rectangle<int> bounds, double minimum, double maximum,
                                       bool returnsToZero) {
  auto* fader = Own(std::make_unique<SliderFaderBitmap>());
  // Strip 5 gets tag 0x205. An index above 255 would spill into the kind bits and be dispatched as
  // another control.
  fader->setExplicitFocusOrder(kFaderTag + strip);
  fader->setSliderStyle(juce::Slider::LinearVertical);
  fader->setRange(minimum, maximum, 0.5);
  SetReturnsToZero(fader, returnsToZero);
  fader->setBounds(bounds);
  fader->SetThumbImage(faderThumb, 0);
  fader->addListener(this);
  AddToPair(strip / 2, fader);
  return fader;
}

LevelMeter* MixerPane::AddMeter(int strip, juce::Rectangle<int> bounds) {
  auto* meter = Own(std::make_unique<LevelMeter>());
  meter->setExplicitFocusOrder(kMeterTag + strip);
  meter->setBounds(bounds);
  AddToPair(strip / 2, meter);
  return meter;
}

Indicator* MixerPane::AddValueLabel(int strip, juce::Rectangle<int> bounds) {
  auto* label = Own(std::make_unique<Indicator>(juce::String(), juce::String()));
  label->setBounds(bounds);
  AddToPair(strip / 2, label);
  return label;
}

VornButton* MixerPane::AddMuteButton(int strip, juce::Rectangle<int> bounds, const juce::String& tooltip) {
  auto* mute = Own(std::make_unique<VornButton>(juce::String(), tooltip));
  mute->setButtonText("M");
  mute->setExplicitFocusOrder(kMuteTag + strip);
  mute->setBounds(bounds);
  mute->addListener(this);
  AddToPair(strip / 2, mute);
  return mute;
}

juce::ImageButton* MixerPane::AddLinkButton(int pair, juce::Rectangle<int> bounds) {
  auto* link = Own(std::make_unique<juce::ImageButton>(juce::String()));
  // ImageButton draws its down image while toggled on, which is how linkOn shows a linked pair.
  // The final 0.0f alpha threshold makes the whole bounds clickable, transparent pixels included.
  link->setImages(false, true, true, linkOff, 1.0f, juce::Colours::transparentBlack, linkOff, 1.0f,
                  juce::Colours::transparentBlack, linkOn, 1.0f, juce::Colours::transparentBlack, 0.0f);
  link->setTooltip("Link left and right channels");
  link->setExplicitFocusOrder(kLinkTag + pair);
  link->setBounds(bounds);
  link->setToggleState(IsLinked(pair), juce::dontSendNotification);
  link->addListener(this);
  linkButtons[static_cast<size_t>(pair)] = link;
  AddToPair(pair, link);
  return link;
}

Indicator* MixerPane::AddPairLabel(int pair, juce::Rectangle<int> bounds, const juce::String& text) {
  auto* label = Own(std::make_unique<Indicator>(juce::String(), juce::String()));
  label->setButtonText(text);
  label->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffaeaeae));
  label->setBounds(bounds);
  AddToPair(pair, label);
  return label;
}

void MixerPane::SetReturnsToZero(SliderFaderBitmap* fader, bool returnsToZero) {
  fader->setDoubleClickReturnValue(returnsToZero, 0.0, juce::ModifierKeys::altModifier);
}

void MixerPane::ShowFaderValue(SliderFaderBitmap* fader, double decibels) {
  fader->SetValueAndRepaint(juce::jlimit(fader->getMinimum(), fader->getMaximum(), decibels),
                            juce::dontSendNotification);
}

void MixerPane::ShowToggle(juce::Button* button, bool on) {
  if (button->getToggleState() != on) button->setToggleState(on, juce::dontSendNotification);
}

void MixerPane::ShowMeter(LevelMeter* meter, const CSysExRegisters& image, uint16_t first) {
  const MeterReading reading = ReadMeterWord(image, first);
  meter->SetLevel(reading.level);
  meter->SetOverload(reading.clip);
}

void MixerPane::PaintFrame(juce::Graphics& g, int columns, int gapAfter, int gapStrips) const {
  const int w = columns * kStripWidth;
  const int h = getHeight();
  const juce::Colour black(0xff000000), light(0xff5a5a5a), mid(0xff4f4f4f);
  g.setColour(black);
  g.fillRect(1, 0, w + 2, 1);
  g.fillRect(1, h - 2, w + 2, 1);
  g.setColour(light);
  g.fillRect(1, 1, w + 2, 1);
  g.fillRect(1, h - 1, w + 2, 1);
  g.setColour(mid);
  g.fillRect(0, 0, 1, h);
  int last = 0;
  // The separators at both edges of the gap stay. With gapAfter 12 and gapStrips 4, skipFrom is 7
  // and skipped is 1, so only the line at x = 672 is left out, between those at 576 and 768.
  const int skipFrom = gapAfter / 2 + 1;
  const int skipped = gapAfter != 0 ? gapStrips / 2 - 1 : 0;
  // The inclusive bound draws one separator more than there are pairs, which closes the right
  // edge.
  for (int k = 0; k <= columns / 2; ++k) {
    if (k >= skipFrom && k < skipFrom + skipped) continue;
    const int x = kPairWidth * k;
    g.setColour(mid);
    g.fillRect(x, 2, 1, h - 4);
    g.setColour(black);
    g.fillRect(x + 1, 1, 1, h - 3);
    g.setColour(light);
    g.fillRect(x + 2, 2, 1, h - 4);
    last = x;
  }
  g.setColour(light);
  // Separators stop short of the top and bottom rows, so the last one's light line is redrawn at
  // full height to close the frame's corners.
  g.fillRect(last + 2, 0, 1, h);
}
