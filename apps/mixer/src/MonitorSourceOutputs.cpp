/*
 * Runs the output strips and holds the selected pair that the whole tab works on. A fader, mute or
 * link gesture first selects its pair, which also points the input and play panes at it, and then
 * acts on the channels of the gesture. Update carries values the other way, from the polled block
 * into the controls, and leaves gains and mutes alone while the mouse is held. Pair names are
 * derived from the model, the converter and the line counts read in the constructor.
 */
#include "MonitorSourceOutputs.h"

#include <cstdio>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>
#include <vorn_shared_controls.h>

#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourcePlay.h"

using namespace strips;

namespace {

namespace models = vorn::models;

USHORT OutputLine(int c) { return static_cast<USHORT>(LINE_OUT_1 + c); }

// Pairs count from 0 and lines from 1: pair 3 reads "7  AOut  8".
MonitorSourceOutputs::PairName Analog(int p) {
  char text[32], tip[96];
  std::snprintf(text, sizeof text, "%d  AOut  %d", 2 * p + 1, 2 * p + 2);
  std::snprintf(tip, sizeof tip, "Analog Out %d+%d\n\nClick to select current output.", 2 * p + 1, 2 * p + 2);
  return {text, tip};
}

MonitorSourceOutputs::PairName Digital(int n) {
  char text[32], tip[96];
  std::snprintf(text, sizeof text, "Digital Out %d", n);
  std::snprintf(tip, sizeof tip, "Digital Out %d Left+Right\n\nClick to select current output.", n);
  return {text, tip};
}

MonitorSourceOutputs::PairName None() { return {"-", "These channels do not route to any physical output."}; }

}  // namespace

MonitorSourceOutputs::PairName MonitorSourceOutputs::NameOfPair(int p, USHORT model, USHORT converter, int analog,
                                                                int digital) {
  // Analog pairs, then digital pairs numbered from 1, then (on converters of a fixed size) none.
  auto fixed = [p](int analogPairs, int digitalEnd) {
    // Both limits are pair indexes. fixed(2, 4) names pairs 0 and 1 analog, pairs 2 and 3 Digital
    // Out 1 and 2, and later pairs none.
    if (p < analogPairs) return Analog(p);
    // A negative end means that the digital pairs have no upper limit.
    if (digitalEnd < 0 || p < digitalEnd) return Digital(p - analogPairs + 1);
    return None();
  };
  // The model is tried first, so the converter counts only for models not listed here.
  switch (model) {
    case models::kDezu2: return fixed(1, 2);
    case models::kDezu4: return fixed(2, 4);
    case models::kVestra8Tb: return fixed(4, 8);
    case models::kVestra16Tb: return fixed(8, 16);
    // The counts are lines, two to a pair: 24 analog and 16 digital give analog pairs 0 to 11 and
    // digital pairs 12 to 19.
    case models::kVestraNTb: return fixed(analog / 2, (analog + digital) / 2);
    default: break;
  }
  if (converter == models::kConverterVestra8) return fixed(4, -1);
  if (converter == models::kConverterVestra16) return fixed(8, -1);
  return Digital(p + 1);
}

MonitorSourceOutputs::MonitorSourceOutputs(MonitorSource* tab, CMixerAPI* api, USHORT adapter)
    : StripPane(api, adapter, "OutputsLinkState"), tab_(tab) {
  // As a SHORT this is -23131, far below the fader range, so the first slow block sets each fader
  // and its text.
  gainCache_.fill(static_cast<SHORT>(0xA5A5));
  model_ = api_->GetDeviceId(adapter_);
  converter_ = api_->GetVestraDeviceId(adapter_);
  if (converter_ == models::kConverterVestraN) {
    ULONG info = 0;
    api_->GetControl(adapter_, LINE_VESTRA, LINE_NO_SOURCE, CONTROL_N_INFO, 0, &info, sizeof info);
    // An info of 0x500 gives 16 analog lines from bits 8 and 9, and bit 0x400 adds 16 digital
    // ones.
    analog_ = 8 * static_cast<int>(((info >> 8) & 3) + 1);
    digital_ = (info & 0x400) ? 16 : 0;
  }

  for (int c = 0; c < n_; ++c) {
    const size_t i = static_cast<size_t>(c);
    const int x = kStripWidth * c;
    levelTexts_[i] = AddLevelText({x + 7, 6, 40, 19});
    meters_[i] = AddMeter(c, {x + 6, 29, 14, 152});
    api_->SetControl(adapter_, OutputLine(c), LINE_NO_SOURCE, CONTROL_OVERLOAD, 0, 0);
    faders_[i] = AddFader(c, {x + 24, 26, 24, 177}, -72.0, 0.0);
    // The left mute sits further left in its strip than the right one, which leaves a gap for the
    // link button between them.
    mutes_[i] = AddMuteButton(c, {x + ((c & 1) ? 14 : 4), 204, 33, 18}, {});
    lockables_.insert(lockables_.end(), {faders_[i], mutes_[i]});
    // The link button and the select lamp belong to a pair and are made once, with its right
    // channel.
    if ((c & 1) == 0) continue;
    const int p = c / 2;
    lockables_.push_back(AddLinkButton(p, {x - 10, 204, 23, 18}, {}));
    auto* lamp = Own(std::make_unique<Indicator>(juce::String(), juce::String()));
    lamp->setExplicitFocusOrder(kOutputSelect + p);
    // In a JUCE radio group, switching one lamp on switches its siblings off, so SelectPair need
    // not clear the old lamp.
    lamp->setRadioGroupId(1);
    lamp->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffaeaeae));
    lamp->setBounds(x - 45, 224, 93, 22);
    lamp->addListener(this);
    selectLamps_[static_cast<size_t>(p)] = lamp;
    SetOutputPairName(p);
  }
  selectLamps_[0]->setToggleState(true, juce::dontSendNotification);
  faders_[0]->SetSelected(true);
  faders_[1]->SetSelected(true);
  setSize(kStripWidth * n_ + 3, 248);
}

MonitorSourceOutputs::~MonitorSourceOutputs() = default;

void MonitorSourceOutputs::SetOutputPairName(int p) {
  const PairName name = NameOfPair(p, model_, converter_, analog_, digital_);
  Indicator* lamp = selectLamps_[static_cast<size_t>(p)];
  lamp->setButtonText(name.text);
  lamp->setTooltip(name.tooltip);
}

void MonitorSourceOutputs::SelectPair(int p) {
  // Gestures call this on every step of a drag, so an unchanged pair must cost nothing.
  if (p == selected_ || p >= n_ / 2) return;
  // The old faders are deselected while selected_ still names them.
  faders_[static_cast<size_t>(2 * selected_)]->SetSelected(false);
  faders_[static_cast<size_t>(2 * selected_ + 1)]->SetSelected(false);
  selected_ = p;
  selectLamps_[static_cast<size_t>(p)]->setToggleState(true, juce::dontSendNotification);
  faders_[static_cast<size_t>(2 * p)]->SetSelected(true);
  faders_[static_cast<size_t>(2 * p + 1)]->SetSelected(true);
  if (tab_ != nullptr) {
    if (auto* inputs = tab_->GetInputs()) inputs->SetSelectedOutput(p);
    if (auto* play = tab_->GetPlay()) play->SetSelectedOutput(p);
  }
  // Moves the highlight that paint draws behind the selected pair.
  repaint();
}

void MonitorSourceOutputs::SetGain(int c, double value) {
  const size_t i = static_cast<size_t>(c);
  const double tenths = value * 10.0;
  // The cast cuts towards zero, so a tiny nudge outwards keeps rounding error from losing a tenth:
  // -62.9999999 becomes -63, not -62.
  const int g = static_cast<int>(tenths + (tenths >= 0 ? 1e-6 : -1e-6));
  faders_[i]->SetValueAndRepaint(value);
  levelTexts_[i]->setButtonText(FormatDecibels(g));
  // Where the text reads "off" the line is sent the off gain, not a quiet one that is still heard.
  const LONG sent = g < -699 ? kOffGain : g;
  // -69.9 dB is sent as -699, while -70.0 gives -700 and goes out as the off gain. Negative gains
  // travel as two's complement, -699 as 0xFFFFFD45.
  api_->SetControl(adapter_, OutputLine(c), LINE_NO_SOURCE, CONTROL_VOLUME, 0, static_cast<ULONG>(sent));
}

void MonitorSourceOutputs::sliderValueChanged(juce::Slider* slider) {
  const int tag = slider->getExplicitFocusOrder();
  const int c = IndexOf(tag);
  if (KindOf(tag) != kFader || c >= n_) return;
  SelectPair(c / 2);
  const double value = slider->getValue();
  // Each channel of the gesture gets the same absolute value, so differences between them are not
  // kept.
  for (int channel : GestureChannels(c, CurrentModifiers())) SetGain(channel, value);
}

void MonitorSourceOutputs::buttonClicked(juce::Button* button) {
  const int tag = button->getExplicitFocusOrder();
  const int index = IndexOf(tag);
  const Held held = CurrentModifiers();
  switch (KindOf(tag)) {
    case kMuteButton: {
      if (index >= n_) return;
      // The new mute is the opposite of what the clicked button shows, and all channels of the
      // gesture get that one value instead of each being inverted. The buttons change when a slow
      // block reports the mute.
      const ULONG v = button->getToggleState() ? 0 : 1;
      SelectPair(index / 2);
      for (int c : GestureChannels(index, held))
        api_->SetControl(adapter_, OutputLine(c), LINE_NO_SOURCE, CONTROL_MUTE, 0, v);
      break;
    }
    case kLinkButton:
      if (index >= n_ / 2) return;
      SelectPair(index);
      ClickLink(index, held);
      break;
    case kOutputSelect:
      if (index < n_ / 2) SelectPair(index);
      break;
    default:
      break;
  }
}

void MonitorSourceOutputs::paint(juce::Graphics& g) {
  StripPane::paint(g);
  g.setColour(juce::Colour(0xff606060));
  // JUCE paints children after their parent, so the strip's controls stay on top of this panel.
  // Pair 2 starts four strips in, plus 3.
  g.fillRect(2 * kStripWidth * selected_ + 3, 2, 93, getHeight() - 4);
}

void MonitorSourceOutputs::Update(const SharedControlsBlock& block) {
  for (int c = 0; c < n_; ++c) meters_[static_cast<size_t>(c)]->SetLevel(static_cast<int>(block.outputPeak[c]));
  if ((block.flags & SHARED_CONTROLS_SLOW_VALID) == 0) return;

  const USHORT model = api_->GetDeviceId(adapter_);
  ApplyLock(block.mixerLock, lockables_);
  const USHORT converter = static_cast<USHORT>(block.converterDeviceId & 0xFFFF);
  const bool namesChanged = model != model_ || converter != converter_;
  model_ = model;
  converter_ = converter;
  const bool mouseHeld = CurrentModifiers().mouse;

  for (int c = 0; c < n_; ++c) {
    const size_t i = static_cast<size_t>(c);
    // Odd channels only, so that a pair is renamed once.
    if ((c & 1) && namesChanged) SetOutputPairName(c / 2);
    const bool overload = block.outputOverload[c] != 0;
    meters_[i]->SetOverload(overload);
    // Written back to 0 once shown, so that a later block reports a new overload. This stands
    // before the mouse test so that it goes on during a drag.
    if (overload) api_->SetControl(adapter_, OutputLine(c), LINE_NO_SOURCE, CONTROL_OVERLOAD, 0, 0);
    // An older polled gain would pull a fader back under the user's hand. gainCache_ is left alone
    // too, so a change made meanwhile is picked up after release.
    if (mouseHeld) continue;
    const SHORT gain = block.masterGain[c];
    if (gain != gainCache_[i]) {
      gainCache_[i] = gain;
      // Block gains are tenths of a decibel: -123 sets the fader to -12.3.
      faders_[i]->SetValueAndRepaint(gain / 10.0);
      levelTexts_[i]->setButtonText(FormatDecibels(gain));
    }
    const bool muted = block.masterMute[c] != 0;
    // Set without notification, or buttonClicked would take the card's own state for a click and
    // send a mute back.
    if (muted != mutes_[i]->getToggleState()) mutes_[i]->setToggleState(muted, juce::dontSendNotification);
  }
}
