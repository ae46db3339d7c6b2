/*
 * Holds what strip panes have in common: building tagged widgets, keeping pair links and working
 * out which channels a gesture touches. The Add methods hand each widget to Own, which keeps it
 * alive for the life of the pane, and register the pane as listener on the interactive ones. The
 * link state lives in links_, and the link buttons mirror it through ApplyLinkMask and ClickLink
 * without sending notifications. GestureChannels reads it to decide whether a channel brings its
 * partner along.
 */
#include "StripPane.h"

#include <algorithm>
#include <cstdio>

#include <client/MixerAPI.h>
#include <widgets/Images.h>

namespace strips {

juce::String FormatDecibels(int gain) {
  // A gain of -699 gives "-69.9", while -700 gives "off".
  if (gain < -699) return "off";
  char text[32];
  std::snprintf(text, sizeof text, "%2.1f", gain / 10.0);
  return text;
}

Held CurrentModifiers() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  return {keys.isShiftDown(), keys.isCtrlDown(),
          keys.isLeftButtonDown() || keys.isRightButtonDown() || keys.isMiddleButtonDown()};
}

// Stops at the pair count or the array size, whichever is lower; links on pairs 0 and 2 alone give
// mask 5.
ULONG LinkMask(const std::array<UCHAR, kMaxPairs>& links, int pairs) {
  ULONG mask = 0;
  for (int p = 0; p < pairs && p < kMaxPairs; ++p)
    if (links[static_cast<size_t>(p)] != 0) mask |= 1u << p;
  return mask;
}

void PaintFrame(juce::Graphics& g, int n, int h) {
  const int w = kStripWidth * n + 1;
  const juce::Colour black(0xff000000), light(0xff5a5a5a), mid(0xff4f4f4f);
  g.setColour(black);
  g.fillRect(1, 0, w, 1);
  g.fillRect(1, h - 2, w, 1);
  g.setColour(light);
  g.fillRect(1, 1, w, 1);
  g.fillRect(1, h - 1, w, 1);
  g.setColour(mid);
  g.fillRect(0, 0, 1, h);
  // Dividers fall on pair boundaries, every 96 pixels, and the inclusive bound draws the closing
  // one: 16 strips give nine, at x = 0 to 768.
  for (int k = 0; k <= n / 2; ++k) {
    const int x = 2 * kStripWidth * k;
    g.setColour(mid);
    g.fillRect(x, 2, 1, h - 4);
    g.setColour(black);
    g.fillRect(x + 1, 1, 1, h - 3);
    g.setColour(light);
    g.fillRect(x + 2, 2, 1, h - 4);
  }
  g.setColour(light);
  g.fillRect(2 * kStripWidth * (n / 2) + 2, 0, 1, h);
}

// ---------------------------------------------------------------------------------------------

StripPane::StripPane(CMixerAPI* api, USHORT adapter, const char* linkKey)
    : api_(api), adapter_(adapter), n_(api != nullptr ? api->GetNumberOfOutputs(adapter) : 16), linkKey_(linkKey) {
  links_.fill(1);
  // At most 32 channels keeps channel and pair indexes inside the fixed arrays; at least 2 leaves
  // one whole pair.
  n_ = std::clamp(n_, 2, kMaxChannels);
  knob_ = VornImages::Get(VornImage::PannerKnob);
  knobBackground_ = VornImages::Get(VornImage::PannerBackground);
  linkOff_ = VornImages::Get(VornImage::LinkOff);
  linkOn_ = VornImages::Get(VornImage::LinkOn);
  faderThumb_ = VornImages::Get(VornImage::FaderThumb);
}

StripPane::~StripPane() = default;

SliderFaderBitmap* StripPane::AddFader(int channel, juce::Rectangle<int> bounds, double minimum, double maximum) {
  auto* fader = Own(std::make_unique<SliderFaderBitmap>());
  fader->setExplicitFocusOrder(kFader + channel);
  fader->setRange(minimum, maximum, 0.5);
  // Both a double-click and an Alt-click return the fader to 0.
  fader->setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
  fader->setBounds(bounds);
  fader->SetThumbImage(faderThumb_);
  fader->addListener(this);
  return fader;
}

VornButton* StripPane::AddMuteButton(int channel, juce::Rectangle<int> bounds, const juce::String& tooltip) {
  auto* mute = Own(std::make_unique<VornButton>(juce::String(), tooltip));
  mute->setButtonText("M");
  mute->setExplicitFocusOrder(kMuteButton + channel);
  mute->setBounds(bounds);
  mute->addListener(this);
  return mute;
}

juce::ImageButton* StripPane::AddLinkButton(int pair, juce::Rectangle<int> bounds, const juce::String& tooltip) {
  auto* link = Own(std::make_unique<juce::ImageButton>(juce::String()));
  // ImageButton draws its down image while toggled on, so linkOn_ goes there; the first false
  // leaves the size to setBounds below.
  link->setImages(false, true, true, linkOff_, 1.0f, juce::Colours::transparentBlack, linkOff_, 1.0f,
                  juce::Colours::transparentBlack, linkOn_, 1.0f, juce::Colours::transparentBlack, 0.0f);
  link->setTooltip(tooltip);
  link->setExplicitFocusOrder(kLinkButton + pair);
  link->setBounds(bounds);
  // A mask applied before the button existed is already in links_, so the button starts from it.
  link->setToggleState(links_[static_cast<size_t>(pair)] != 0, juce::dontSendNotification);
  link->addListener(this);
  linkButtons_[static_cast<size_t>(pair)] = link;
  return link;
}

Indicator* StripPane::AddLevelText(juce::Rectangle<int> bounds) {
  auto* text = Own(std::make_unique<Indicator>(juce::String(), juce::String()));
  text->setBounds(bounds);
  return text;
}

LevelMeter* StripPane::AddMeter(int channel, juce::Rectangle<int> bounds) {
  auto* meter = Own(std::make_unique<LevelMeter>());
  meter->setExplicitFocusOrder(kMeter + channel);
  meter->setBounds(bounds);
  return meter;
}

PannerSliderBitmap* StripPane::AddPanKnob(int channel, juce::Rectangle<int> bounds) {
  auto* pan = Own(std::make_unique<PannerSliderBitmap>());
  pan->SetImages(knob_, knobBackground_);
  pan->setRange(-128.0, 128.0, 1.0);
  pan->setSliderStyle(juce::Slider::RotaryHorizontalDrag);
  pan->setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
  pan->setExplicitFocusOrder(kPanKnob + channel);
  pan->setBounds(bounds);
  pan->addListener(this);
  return pan;
}

void StripPane::ApplyLinkMask(LONG mask) {
  // Mask -1 turns into all ones and links every pair; bits at n_ / 2 and above are ignored.
  const ULONG bits = static_cast<ULONG>(mask);
  for (int p = 0; p < n_ / 2; ++p) {
    const bool linked = ((bits >> p) & 1u) != 0;
    links_[static_cast<size_t>(p)] = linked ? 1 : 0;
    if (auto* button = linkButtons_[static_cast<size_t>(p)]) button->setToggleState(linked, juce::dontSendNotification);
  }
}

juce::String StripPane::LinkKey() const { return juce::String(linkKey_) + juce::String(adapter_); }

void StripPane::LoadLinkStates(juce::PropertiesFile& properties) {
  const juce::String text = properties.getValue(LinkKey());
  // Parsed as a 64-bit number, because SaveLinkStates writes the mask unsigned.
  ApplyLinkMask(text.isEmpty() ? -1 : static_cast<LONG>(static_cast<ULONG>(text.getLargeIntValue())));
}

void StripPane::SaveLinkStates(juce::PropertiesFile& properties) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(static_cast<ULONG>(GetLinkMask())));
  properties.setValue(LinkKey(), juce::String(text));
}

void StripPane::paint(juce::Graphics& g) { PaintFrame(g, n_, getHeight()); }

void StripPane::ClickLink(int pair, const Held& held) {
  auto* button = linkButtons_[static_cast<size_t>(pair)];
  // The click itself does not toggle the button, so the new state is the inverse of the shown one.
  // With Ctrl all pairs take this one value instead of each flipping.
  const bool v = !button->getToggleState();
  for (int q = 0; q < n_ / 2; ++q) {
    if (q != pair && !held.ctrl) continue;
    links_[static_cast<size_t>(q)] = v ? 1 : 0;
    if (auto* other = linkButtons_[static_cast<size_t>(q)]) other->setToggleState(v, juce::dontSendNotification);
  }
}

void StripPane::ApplyLock(ULONG lockWord, const std::vector<juce::Component*>& widgets) {
  // Only the low byte counts, so a word of 0x100 means unlocked. An unchanged byte returns early,
  // and the widgets are touched only on a change.
  const UCHAR lock = static_cast<UCHAR>(lockWord & 0xFF);
  if (lock == lock_) return;
  lock_ = lock;
  for (auto* widget : widgets)
    if (widget != nullptr) widget->setEnabled(lock == 0);
}

std::vector<int> StripPane::GestureChannels(int c, const Held& held) const {
  std::vector<int> channels{c};
  const int partner = Partner(c);
  // The bound matters for an odd strip count: with n_ = 5, channel 4 has partner 5, which does not
  // exist.
  const bool withPartner = (held.shift || IsLinked(c / 2)) && partner < n_;
  if (withPartner) channels.push_back(partner);
  // With n_ = 4 and pair 0 linked, Ctrl on channel 1 gives 1, 0, 2, 3; no channel appears twice.
  if (held.ctrl)
    for (int i = 0; i < n_; ++i)
      if (i != c && !(withPartner && i == partner)) channels.push_back(i);
  return channels;
}

}  // namespace strips
