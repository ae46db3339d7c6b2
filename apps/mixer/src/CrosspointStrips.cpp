/*
 * Lays out the crosspoint strips and carries values both ways between them and the card. Slider
 * and button callbacks decode the widget's tag into a kind and an index, then write the
 * crosspoints through the driver client. In the other direction UpdateStrips and UpdateMeters show
 * what a polled block reports, with caches that leave unchanged levels, lamps and dropout counts
 * alone. Strips must be built before either path runs, since the widget pointers start out null.
 */
#include "CrosspointStrips.h"

#include <cstdio>

#include <client/MixerAPI.h>
#include <vorn_ids.h>

#include "Seams.h"

using namespace strips;

namespace {

constexpr ULONG kDeviceRunning = 1u << 19;
constexpr int kBubbleMs = 2000;

}  // namespace

CrosspointStrips::CrosspointStrips(CMixerAPI* api, USHORT adapter, const Layout& layout)
    : StripPane(api, adapter, layout.linkKey), layout_(layout) {}

CrosspointStrips::~CrosspointStrips() {
  // Only built pairs have a bubble, hence the null test. A bubble may still be open as its own
  // desktop window when the pane goes away.
  for (auto& bubble : bubbles_)
    if (bubble != nullptr && bubble->isOnDesktop()) bubble->removeFromDesktop();
}

void CrosspointStrips::BuildStrip(int c, bool withMeter) {
  const size_t i = static_cast<size_t>(c);
  const int x = kStripWidth * c;
  const int y = layout_.knobY;
  const int knobHeight = knobBackground_.getHeight();  // 36
  // With the 36-pixel knob this equals y; a taller knob image pushes the rows below down by the
  // difference.
  const int rows = y + knobHeight - 36;                 // rows below follow the knob's height
  pans_[i] = AddPanKnob(c, {x + 11, y, 33, knobHeight});
  levelTexts_[i] = AddLevelText({x + 7, rows + 37, 40, 19});
  if (withMeter) meters_[i] = AddMeter(c, {x + 6, rows + 76, 14, 136});
  faders_[i] = AddFader(c, {x + 24, rows + 57, 24, 177}, -60.0, 12.0);
  const int muteY = rows + 235;
  // The offsets leave room for the link button between a pair's mutes: in pair 0 the even mute
  // spans 4 to 37, the link button 38 to 61 and the odd mute starts at 62.
  mutes_[i] = AddMuteButton(c, {x + ((c & 1) ? 14 : 4), muteY, 33, 18}, layout_.muteTooltip);
  lockables_.insert(lockables_.end(), {pans_[i], faders_[i], mutes_[i]});
  // Pair widgets are made with the odd channel, so a last channel without a partner gets none.
  if ((c & 1) == 0) return;

  const int p = c / 2;
  const size_t pi = static_cast<size_t>(p);
  lockables_.push_back(AddLinkButton(p, {x - 10, muteY, 23, 18}, layout_.linkTooltip));
  char name[32];
  std::snprintf(name, sizeof name, layout_.lampFormat, 2 * p + 1, 2 * p + 2);
  statusLamps_[pi] = Own(std::make_unique<Indicator>(juce::String(name), juce::String()));
  statusLamps_[pi]->setBounds(x - 45, muteY + 20, 93, 22);
  bubbles_[pi] = std::make_unique<juce::BubbleMessageComponent>();
  bubbles_[pi]->setAllowedPlacement(juce::BubbleComponent::below);
  bubbles_[pi]->setColour(juce::BubbleComponent::backgroundColourId, juce::Colour(0xffff0000));
  bubbles_[pi]->setVisible(false);
}

void CrosspointStrips::FinishLayout() { setSize(kStripWidth * n_ + 7, layout_.knobY + 279); }

void CrosspointStrips::SendVolume(int c) {
  const size_t i = static_cast<size_t>(c);
  // The law's results are written back to the knob and fader, so they show what is sent. Its gain
  // is in tenths of a decibel: -125 puts the fader at -12.5. From 144 steps on, the fader sits at
  // its -60 bottom.
  const PanLaw law = ApplyPanLaw(faders_[i]->getValue(), pans_[i]->getValue());
  pans_[i]->SetValueAndRepaint(law.pan);
  faders_[i]->SetValueAndRepaint(law.steps < 144 ? law.gain / 10.0 : -60.0);
  levelTexts_[i]->setButtonText(FormatDecibels(law.gain));
  // Two channels share a source line: channel 5 is channel 1 of the line two above sourceLine. The
  // left level goes to the selected output line and the right level to the next.
  const USHORT source = static_cast<USHORT>(layout_.sourceLine + c / 2);
  const USHORT channel = static_cast<USHORT>(c & 1);
  api_->SetControl(adapter_, selectedOutput_, source, CONTROL_VOLUME, channel, static_cast<ULONG>(law.left));
  api_->SetControl(adapter_, static_cast<USHORT>(selectedOutput_ + 1), source, CONTROL_VOLUME, channel,
                   static_cast<ULONG>(law.right));
}

void CrosspointStrips::SetCrosspointMute(int c, ULONG value) {
  const USHORT source = static_cast<USHORT>(layout_.sourceLine + c / 2);
  const USHORT channel = static_cast<USHORT>(c & 1);
  api_->SetControl(adapter_, selectedOutput_, source, CONTROL_MUTE, channel, value);
  api_->SetControl(adapter_, static_cast<USHORT>(selectedOutput_ + 1), source, CONTROL_MUTE, channel, value);
}

void CrosspointStrips::sliderValueChanged(juce::Slider* slider) {
  const int tag = slider->getExplicitFocusOrder();
  const int c = IndexOf(tag);
  if (c >= n_) return;
  const Held held = CurrentModifiers();
  switch (KindOf(tag)) {
    case kPanKnob: {
      SendVolume(c);
      const int partner = Partner(c);
      // The partner gets the mirrored pan, so 30 on one side becomes -30 on the other, and is then
      // sent with its own fader level.
      if ((held.shift || IsLinked(c / 2)) && partner < n_) {
        pans_[static_cast<size_t>(partner)]->SetValueAndRepaint(-pans_[static_cast<size_t>(c)]->getValue());
        SendVolume(partner);
      }
      break;
    }
    case kFader: {
      // Read before SendVolume, which may move this fader to the law's gain; the other channels of
      // the gesture get the value as dragged.
      const double value = faders_[static_cast<size_t>(c)]->getValue();
      const std::vector<int> channels = GestureChannels(c, held);
      SendVolume(c);
      // Starts at 1 because the first entry is taken to be c, which has just been sent.
      for (size_t k = 1; k < channels.size(); ++k) {
        faders_[static_cast<size_t>(channels[k])]->SetValueAndRepaint(value);
        SendVolume(channels[k]);
      }
      break;
    }
    default:
      break;
  }
}

void CrosspointStrips::buttonClicked(juce::Button* button) {
  const int tag = button->getExplicitFocusOrder();
  const Held held = CurrentModifiers();
  switch (KindOf(tag)) {
    case kMuteButton: {
      const int c = IndexOf(tag);
      if (c >= n_) return;
      // The clicked button's state decides for the whole gesture: the other channels take the same
      // value instead of each flipping its own. The buttons follow when UpdateStrips reads the
      // mute array.
      const ULONG v = button->getToggleState() ? 0 : 1;
      for (int channel : GestureChannels(c, held)) SetCrosspointMute(channel, v);
      break;
    }
    case kLinkButton:
      if (IndexOf(tag) < n_ / 2) ClickLink(IndexOf(tag), held);
      break;
    default:
      OtherButtonClicked(button, tag);
      break;
  }
}

void CrosspointStrips::UpdateMeters(const uint32_t* peaks) {
  for (int c = 0; c < n_; ++c)
    if (auto* meter = meters_[static_cast<size_t>(c)]) meter->SetLevel(static_cast<int>(peaks[c]));
}

void CrosspointStrips::UpdateStrips(const int16_t* left, const int16_t* right, const uint8_t* mute,
                                    const uint32_t* status, const uint32_t* dropouts) {
  for (int c = 0; c < n_; ++c) {
    const size_t i = static_cast<size_t>(c);
    const bool muted = mute[c] != 0;
    // Set without notification, so showing the card's state does not act like a click.
    if (muted != mutes_[i]->getToggleState()) mutes_[i]->setToggleState(muted, juce::dontSendNotification);

    // Knob and fader are rewritten only when a crosspoint level differs from the last one shown.
    if (left[c] != leftCache_[i] || right[c] != rightCache_[i]) {
      leftCache_[i] = left[c];
      rightCache_[i] = right[c];
      const CrosspointView view = ReadPanLaw(left[c], right[c]);
      // When the crosspoint is off, the pan knob and its tooltip keep their last state.
      if (view.off) {
        faders_[i]->SetValueAndRepaint(-96.0);
      } else {
        pans_[i]->SetValueAndRepaint(view.pan);
        pans_[i]->setTooltip(view.tooltip);
        faders_[i]->SetValueAndRepaint(view.gain / 10.0);
      }
      levelTexts_[i]->setButtonText(FormatDecibels(view.gain));
    }
    // Status and dropouts hold one entry per pair, so they are read once, at the odd channel.
    if (c & 1) {
      ShowDeviceStatus(c / 2, status[c / 2]);
      ShowDropouts(c / 2, dropouts[c / 2]);
    }
  }
}

void CrosspointStrips::ShowDeviceStatus(int pair, ULONG status) {
  const size_t p = static_cast<size_t>(pair);
  if (status == statusCache_[p]) return;
  statusCache_[p] = status;
  const bool running = (status & kDeviceRunning) != 0;
  Indicator* lamp = statusLamps_[p];
  lamp->setColour(juce::TextButton::buttonColourId, juce::Colour(running ? 0xff00ff00 : 0xff2f2f2f));
  lamp->setColour(Indicator::gradientBottomColourId, juce::Colour(running ? 0xff008000 : 0xff202020));
  lamp->setColour(juce::TextButton::textColourOffId, juce::Colour(running ? 0xff000000 : 0xffaeaeae));
  lamp->repaint();
}

void CrosspointStrips::ShowDropouts(int pair, ULONG count) {
  const size_t p = static_cast<size_t>(pair);
  if (count == dropoutCache_[p]) return;
  dropoutCache_[p] = count;
  // Counts each change of the dropout count, even when the display test below returns before a
  // bubble opens.
  ++dropoutShows_[p];
  char text[40];
  std::snprintf(text, sizeof text, "Dropout %lu", static_cast<unsigned long>(count));
  // A bubble is a window of its own: only where there is a display to put it on.
  if (!vorn::mixer::HasDisplay() || !isShowing()) return;
  juce::BubbleMessageComponent& bubble = *bubbles_[p];
  bubble.setAlwaysOnTop(true);
  if (!bubble.isOnDesktop()) bubble.addToDesktop(0);
  juce::AttributedString message;
  message.setText(text);
  message.setJustification(juce::Justification::centred);
  // The last argument must stay false: bubbles_ owns the component, and letting it delete itself
  // would free it twice.
  bubble.showAt(statusLamps_[p], message, kBubbleMs, false, false);
}
