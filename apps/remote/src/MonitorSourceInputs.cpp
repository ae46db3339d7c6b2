/*
 * Turns gestures on an input mixer's strips into crosspoint gains and mute bits, and redraws the
 * strips from the register image. Each control carries its kind and number in its explicit focus
 * order, which the two listener methods decode before they act. Fader and panner gestures end in
 * SendVolume; Refresh goes the other way and reads the registers back into the controls. Refresh
 * needs the Outputs pane to be refreshed before it on the same tick, because RealignBlocks takes
 * its target columns from that pane's labels. UpdateWidth derives the width from the layout flags,
 * so it has to run after they are updated.
 */
#include "MonitorSourceInputs.h"

#include <algorithm>

#include <MidiDevice.h>
#include <widgets/Images.h>
#include <widgets/PanLaw.h>

#include "MonitorSource.h"
#include "MonitorSourceOutputs.h"

namespace routing {

const char* const kInputPairLabels[kInputPairs] = {
    "Line In",     "Digital In",  "ADAT In 1+2", "ADAT In 3+4", "ADAT In 5+6", "ADAT In 7+8", "Play 01+02",
    "Play 03+04",  "Play 05+06",  "Play 07+08",  "Play 09+10",  "Play 11+12",  "Play 13+14",  "Play 15+16"};

}  // namespace routing

using namespace routing;

namespace {

// Pairs of the two blocks that come and go.
constexpr int kAdatFirst = 2, kAdatLast = 5;
// The Play block splits at pair 10: pairs 6 to 9 need only the QSlot view, pairs 10 to 13 also
// need the upper QSlot block.
constexpr int kPlayFirst = 6, kPlayUpper = 10, kPlayLast = 13;
// Outputs pane pairs the blocks stand under.
constexpr int kAdatOutPair = 6, kRecordPair = 10;

bool Bit(uint8_t value, int bit) { return ((value >> bit) & 1u) != 0; }

// Gain of crosspoint (output, input) in tenths as the image has it: 0 outside the mixer, never
// below off.
int CrosspointGain(const CMidiDevice& device, int output, int input) {
  // An input number of 32 or more would land in the next output's row of 32 registers, so such
  // numbers are not looked up.
  if (output >= 32 || input >= 32) return 0;
  // Byte 0 is +12.0 dB, byte 24 is 0.0 dB and each step is half a decibel: byte 36 gives 120 - 180
  // = -60, meaning -6.0 dB.
  const int gain = 120 - 5 * device.GetRegister(static_cast<uint16_t>(KEST_REG_MIXER + 32 * output + input));
  return std::max(gain, kOffTenths);
}

// The source-mute bit of (output, input): bit input mod 8 of register 256 + 4 output + input / 8.
bool SourceMuted(const CMidiDevice& device, int output, int input) {
  if (output >= 32 || input >= 32) return false;
  // Output 3, input 10 is bit 2 of the register 4 * 3 + 1 = 13 places into the route table.
  return Bit(device.GetRegister(static_cast<uint16_t>(KEST_REG_ROUTE + 4 * output + input / 8)), input % 8);
}

// A label starts a little to the right of its column's edge; the integer division drops that
// offset.
int PairColumn(const juce::Component* label) { return label->getX() / kPairWidth; }

// The partner rule (Shift, a linked pair, exactly two mouse buttons) and the all rule (Ctrl,
// exactly three mouse buttons).
bool PartnerRule(const Modifiers& held, bool linked) { return held.shift || linked || held.mouseButtons == 2; }
bool AllRule(const Modifiers& held) { return held.ctrl || held.mouseButtons == 3; }

}  // namespace

// Pair p starts out in column p. The link button and label of a pair are added with its odd strip,
// whose left edge is the middle of the pair.
MonitorSourceInputs::MonitorSourceInputs(MonitorSource* page) : MixerPane(page, kInputStrips) {
  // The images have to be loaded before the loop, because AddPanner hands them to each panner.
  knob = VornImages::Get(VornImage::PannerKnob);
  knobBackground = VornImages::Get(VornImage::PannerBackground);
  showQSlot = page != nullptr && page->ShowsQSlot();
  for (int m = 0; m < kInputStrips; ++m) {
    const size_t i = static_cast<size_t>(m);
    const int x0 = kStripWidth * m;
    panners[i] = AddPanner(m, {x0 + 11, 6, 33, 36});
    valueLabels[i] = AddValueLabel(m, {x0 + 6, 43, 40, 19});
    meters[i] = AddMeter(m, {x0 + 6, 66, 14, 152});
    faders[i] = AddFader(m, {x0 + 24, 63, 24, 177}, -60.0, 12.0, true);
    muteButtons[i] = AddMuteButton(m, {x0 + ((m & 1) ? 14 : 4), 241, 33, 18}, "Mute source for selected output");
    if ((m & 1) == 0) continue;
    const int p = m / 2;
    AddLinkButton(p, {x0 - 10, 241, 23, 18});
    Indicator* label = AddPairLabel(p, {x0 - 45, 261, 93, 22}, kInputPairLabels[p]);
    label->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2f2f2f));
    label->setColour(Indicator::gradientBottomColourId, juce::Colour(0xff202020));
    pairLabels[static_cast<size_t>(p)] = label;
  }
  ShowPairs(kAdatFirst, kAdatLast, adatInputsShown);
  ShowPlayPairs();
  // With noResize only the counts are stored, which setBounds then uses; the page is not asked to
  // lay out from within this constructor.
  UpdateWidth(true);
  setBounds(getX(), getY(), (visibleStrips + gapStrips) * kStripWidth + 3, kInputsHeight);
}

MonitorSourceInputs::~MonitorSourceInputs() = default;

PannerSliderBitmap* MonitorSourceInputs::AddPanner(int strip, juce::Rectangle<int> bounds) {
  auto* panner = Own(std::make_unique<PannerSliderBitmap>());
  panner->SetImages(knob, knobBackground);
  panner->setRange(-128.0, 128.0, 1.0);
  panner->setSliderStyle(juce::Slider::RotaryHorizontalDrag);
  // Zero is the centre of the range; a double click or an Alt click returns the panner there.
  panner->setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
  panner->setExplicitFocusOrder(kPannerTag + strip);
  panner->setBounds(bounds);
  panner->addListener(this);
  AddToPair(strip / 2, panner);
  return panner;
}

void MonitorSourceInputs::ShowPairs(int first, int last, bool visible) {
  for (int p = first; p <= last; ++p) ShowStripPair(2 * p, visible);
}

// Moves by a difference, so the caller must subtract the present column; repeating a call would
// shift the block again.
void MonitorSourceInputs::MovePairs(int first, int last, int pairColumns) {
  if (pairColumns == 0) return;
  for (int p = first; p <= last; ++p) MoveStripPair(2 * p, pairColumns);
}

void MonitorSourceInputs::ShowPlayPairs() {
  ShowPairs(kPlayFirst, kPlayUpper - 1, showQSlot);
  ShowPairs(kPlayUpper, kPlayLast, showQSlot && upperQSlotShown);
}

// Works from the labels' present columns, so a second run changes nothing. Hidden pairs are moved
// too, which is why switching the QSlot view in Refresh needs no realignment.
void MonitorSourceInputs::RealignBlocks() {
  const MonitorSourceOutputs* outputs = source != nullptr ? source->GetOutputs() : nullptr;
  if (outputs == nullptr) return;
  const int adatColumn = PairColumn(pairLabels[kAdatFirst]);
  const int adatTarget = opticalAdat ? PairColumn(outputs->GetPairLabel(kAdatOutPair)) : kAdatFirst;
  MovePairs(kAdatFirst, kAdatLast, adatTarget - adatColumn);
  int playTarget = PairColumn(outputs->GetPairLabel(kRecordPair));
  // Without phones and optical ADAT the Record block starts inside the ADAT In block: the Play
  // block then follows the ADAT In block.
  if (adatInputsShown) playTarget = std::max(playTarget, adatTarget + (kAdatLast - kAdatFirst + 1));
  // Example: without phones and optical ADAT the Record block starts at column 5 while ADAT In
  // fills columns 2 to 5, so max(5, 2 + 4) puts the Play block at column 6.
  MovePairs(kPlayFirst, kPlayLast, playTarget - PairColumn(pairLabels[kPlayFirst]));
}

// The gap sizes restate in strips what RealignBlocks does in columns, so the two must agree.
// Example: with ADAT In hidden and both phones and optical ADAT on, the Play block moves from
// column 2 to column 9, which is seven pairs or 14 strips.
void MonitorSourceInputs::UpdateWidth(bool noResize) {
  int visible = kInputStrips, gap = 0, after = 0;
  if (!adatInputsShown) {
    visible -= 8;
    if (showQSlot) {
      after = 4;
      gap = phonesShown ? (opticalAdat ? 14 : 8) : (opticalAdat ? 12 : 6);
    }
  } else if (opticalAdat) {
    // Here the gap lies before ADAT In: with phones the block stands at column 5 instead of 2,
    // three pairs or 6 strips.
    after = 4;
    gap = phonesShown ? 6 : 4;
  }
  if (!showQSlot)
    visible -= 16;
  else if (!upperQSlotShown)
    visible -= 8;
  gapAfter = static_cast<uint16_t>(after);
  // Refresh calls this on every tick, so an unchanged layout stops here instead of making the page
  // lay out again.
  if (visible == visibleStrips && gap == gapStrips) return;
  visibleStrips = static_cast<uint16_t>(visible);
  gapStrips = static_cast<uint16_t>(gap);
  if (noResize) return;
  setBounds(getX(), getY(), (visibleStrips + gapStrips) * kStripWidth + 3, getHeight());
  if (source != nullptr) source->UpdateLayout();
}

// Both controls are rewritten with the pan and gain that the pan law returns, so they agree with
// the two gains sent. Without a converter the display still changes.
void MonitorSourceInputs::SendVolume(int strip) {
  const size_t i = static_cast<size_t>(strip);
  const strips::PanLaw law = strips::ApplyPanLaw(faders[i]->getValue(), panners[i]->getValue());
  panners[i]->SetValueAndRepaint(law.pan);
  // Gains are in tenths, and an off gain puts the fader at its -60.0 bottom. A notification here
  // would lead back into sliderValueChanged.
  faders[i]->SetValueAndRepaint(law.gain <= kOffTenths ? -60.0 : law.gain / 10.0, juce::dontSendNotification);
  valueLabels[i]->setButtonText(FormatDecibels(law.gain));
  if (CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr) {
    device->SetMixerGain(LeftOutput(), InputOf(strip), law.left);
    device->SetMixerGain(RightOutput(), InputOf(strip), law.right);
  }
}

void MonitorSourceInputs::sliderValueChanged(juce::Slider* slider) {
  const int tag = slider->getExplicitFocusOrder();
  const int s = IndexOf(tag);
  if (s >= kInputStrips) return;
  const Modifiers held = CurrentModifiers();
  const int partner = Partner(s);
  const bool withPartner = PartnerRule(held, IsLinked(s / 2));
  switch (KindOf(tag)) {
    case kPannerTag:
      // Has to run before the partner is mirrored, because it replaces this panner's value with
      // the pan the law returns.
      SendVolume(s);
      if (withPartner) {
        // The partner takes the opposite pan, 40 becoming -40, and its gains are computed from its
        // own fader.
        panners[static_cast<size_t>(partner)]->SetValueAndRepaint(-panners[static_cast<size_t>(s)]->getValue());
        SendVolume(partner);
      }
      break;
    case kFaderTag: {
      // Read before SendVolume rewrites the fader, so the followers start from the value the user
      // set; each then applies the pan law with its own panner.
      const double value = faders[static_cast<size_t>(s)]->getValue();
      SendVolume(s);
      for (int other = 0; other < kInputStrips; ++other) {
        if (other == s) continue;
        // The partner follows under either rule, the other strips only under the all rule. Strips
        // of hidden blocks are included.
        if (other == partner ? !withPartner && !AllRule(held) : !AllRule(held)) continue;
        faders[static_cast<size_t>(other)]->SetValueAndRepaint(value, juce::dontSendNotification);
        SendVolume(other);
      }
      break;
    }
    default:
      break;
  }
}

void MonitorSourceInputs::SetMutes(CMidiDevice& device, int strip, bool muted) {
  device.SetRoute(LeftOutput(), InputOf(strip), muted);
  device.SetRoute(RightOutput(), InputOf(strip), muted);
}

void MonitorSourceInputs::buttonClicked(juce::Button* button) {
  const int tag = button->getExplicitFocusOrder();
  const int index = IndexOf(tag);
  const Modifiers held = CurrentModifiers();
  // Controls that follow a click take the clicked button's new state, not the inverse of their
  // own.
  const bool on = !button->getToggleState();
  switch (KindOf(tag)) {
    case kMuteTag: {
      // The button shows the new bits at the next refresh.
      CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
      // Muting needs a converter, whereas the link buttons below work without one.
      if (index >= kInputStrips || device == nullptr) return;
      const int partner = Partner(index);
      const bool withPartner = PartnerRule(held, IsLinked(index / 2));
      SetMutes(*device, index, on);
      for (int other = 0; other < kInputStrips; ++other) {
        if (other == index || !(AllRule(held) || (other == partner && withPartner))) continue;
        SetMutes(*device, other, on);
      }
      break;
    }
    case kLinkTag:
      if (index >= kInputPairs) return;
      for (int p = 0; p < kInputPairs; ++p)
        if (p == index || AllRule(held)) SetLinked(p, on);
      break;
    default:
      break;
  }
}

void MonitorSourceInputs::RefreshStrip(const CMidiDevice& device, int strip) {
  const size_t i = static_cast<size_t>(strip);
  const int in = InputOf(strip);
  // A click mutes both outputs, but the button shows just one of the two bits: with output 4
  // selected, even strips read output 4 and odd strips output 5.
  const int shownOutput = (selectedOutput + (strip & 1)) & 0xFF;
  ShowToggle(muteButtons[i], SourceMuted(device, shownOutput, in));

  const strips::CrosspointView view =
      strips::ReadPanLaw(CrosspointGain(device, LeftOutput(), in), CrosspointGain(device, RightOutput(), in));
  // When the input is off the panner keeps its last position and only the fader moves.
  if (view.off) {
    ShowFaderValue(faders[i], -96.0);
  } else {
    panners[i]->SetValueAndRepaint(view.pan);
    if (panners[i]->getTooltip() != view.tooltip) panners[i]->setTooltip(view.tooltip);
    ShowFaderValue(faders[i], view.gain / 10.0);
  }
  valueLabels[i]->setButtonText(FormatDecibels(view.gain));
}

void MonitorSourceInputs::Refresh() {
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  if (device == nullptr) return;

  // 1. Meters of the shown strips.
  for (int s = 0; s < kInputStrips; ++s) {
    LevelMeter* meter = meters[static_cast<size_t>(s)];
    if (meter->isVisible()) ShowMeter(meter, *device, static_cast<uint16_t>(KEST_REG_LEVELS + 2 * InputOf(s)));
  }

  // 2. The blocks that come and go.
  bool changed = false;
  bool realign = false;
  const bool phones = Bit(device->GetRegister(KEST_REG_OUTPUT_FLAGS), 2);
  const bool optical = Bit(device->GetRegister(KEST_REG_DIGITAL_IO), 3);
  // Both flags shift blocks in the Outputs pane, so the blocks here have to follow even when none
  // of them is shown or hidden.
  if (phones != phonesShown || optical != opticalAdat) {
    phonesShown = phones;
    opticalAdat = optical;
    realign = true;
  }
  const bool adatInputs = Bit(device->GetRegister(KEST_REG_CLOCK_STATUS), 7);
  if (adatInputs != adatInputsShown) {
    adatInputsShown = adatInputs;
    ShowPairs(kAdatFirst, kAdatLast, adatInputsShown);
    realign = true;
  }
  if (realign) {
    RealignBlocks();
    changed = true;
  }
  const bool qslotView = source->ShowsQSlot();
  if (qslotView != showQSlot) {
    showQSlot = qslotView;
    ShowPlayPairs();
    changed = true;
  }
  // The flag is taken over only from a USB module; with another module the last known state stays.
  if (device->GetRegister(KEST_REG_MODULE) == kModuleUsb) {
    const bool upper = Bit(device->GetRegister(KEST_REG_UNIT_FLAGS), 3);
    if (upper != upperQSlotShown) {
      upperQSlotShown = upper;
      ShowPlayPairs();
      changed = true;
    }
  }

  // 3. Strip values, unless the user is holding a control.
  if (!MouseHeld())
    for (int s = 0; s < kInputStrips; ++s) RefreshStrip(*device, s);

  UpdateWidth(false);
  // The gap can change while the total width does not: ADAT In hidden takes 20 strips plus a gap
  // of 8, ADAT In shown 28 with no gap. Resizing alone would then leave the old frame on screen.
  if (changed) repaint();
}

// Only the link mask is stored here; the crosspoint gains and mutes are saved by the Outputs pane
// under each output.
void MonitorSourceInputs::SaveScene(juce::XmlElement& element) {
  element.createNewChildElement("SourcesPane")->createNewChildElement("Link")->setAttribute("Value", GetLinkMask());
}

void MonitorSourceInputs::paint(juce::Graphics& g) { PaintFrame(g, visibleStrips + gapStrips, gapAfter, gapStrips); }
