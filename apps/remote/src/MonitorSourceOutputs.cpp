/*
 * Edits the output levels, mutes and links of one converter and chooses the output pair that the
 * Sources pane works on. Gestures and keys change registers and controls at once, while Refresh
 * redraws the controls from the register image between gestures. SelectPair ties the panes
 * together by handing the pair's left channel to the Sources pane. The Monitor and Phones pairs
 * can switch between one analog volume register driven by both faders and a separate digital trim
 * for each channel. Scenes written and read here also hold the whole input mixer, output by
 * output.
 */
#include "MonitorSourceOutputs.h"

#include <algorithm>
#include <limits>

#include <MidiDevice.h>

#include "MonitorSource.h"
#include "MonitorSourceInputs.h"

namespace routing {

// Maps a strip to its converter channel, and two strips can share one: channels 8 to 11 serve the
// SPDIF pairs (strips 8 to 11) and also the first two ADAT Out pairs (strips 12 to 15). Monitor
// Out and Phones are swapped, strips 2 and 3 being channels 4 and 5.
const uint8_t kOutputStripChannels[kOutputStrips] = {
    0,  1,  4,  5,  2,  3,  6,  7,  10, 11, 8,  9,  8,  9,  10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};

const char* const kOutputPairLabels[kOutputPairs] = {
    "Line Out",     "Monitor Out",  "Phones",       "AES Out",      "SPDIF Coax",
    "SPDIF Opt",    "ADAT Out 1+2", "ADAT Out 3+4", "ADAT Out 5+6", "ADAT Out 7+8",
    "Record 01+02", "Record 03+04", "Record 05+06", "Record 07+08", "Record 09+10",
    "Record 11+12", "Record 13+14", "Record 15+16", "Master Out"};

// Indexed by strip, without the two Master strips, which scenes leave out. RestoreScene looks
// elements up by these names, so renaming one makes existing scene files lose that output.
const char* const kOutputSceneNames[36] = {
    "OUTPUT_LINE_LEFT",     "OUTPUT_LINE_RIGHT",     "OUTPUT_MON_LEFT",      "OUTPUT_MON_RIGHT",
    "OUTPUT_HP_LEFT",       "OUTPUT_HP_RIGHT",       "OUTPUT_DIG_XLR_LEFT",  "OUTPUT_DIG_XLR_RIGHT",
    "OUTPUT_DIG_COAX_LEFT", "OUTPUT_DIG_COAX_RIGHT", "OUTPUT_DIG_OPT_LEFT",  "OUTPUT_DIG_OPT_RIGHT",
    "OUTPUT_ADAT_1",        "OUTPUT_ADAT_2",         "OUTPUT_ADAT_3",        "OUTPUT_ADAT_4",
    "OUTPUT_ADAT_5",        "OUTPUT_ADAT_6",         "OUTPUT_ADAT_7",        "OUTPUT_ADAT_8",
    "OUTPUT_QSLOT_1",       "OUTPUT_QSLOT_2",        "OUTPUT_QSLOT_3",       "OUTPUT_QSLOT_4",
    "OUTPUT_QSLOT_5",       "OUTPUT_QSLOT_6",        "OUTPUT_QSLOT_7",       "OUTPUT_QSLOT_8",
    "OUTPUT_QSLOT_9",       "OUTPUT_QSLOT_10",       "OUTPUT_QSLOT_11",      "OUTPUT_QSLOT_12",
    "OUTPUT_QSLOT_13",      "OUTPUT_QSLOT_14",       "OUTPUT_QSLOT_15",      "OUTPUT_QSLOT_16"};

// Indexed like the strips of the Sources pane; these are the element names below each output in a
// scene.
const char* const kInputSceneNames[28] = {
    "INPUT_LINE_LEFT", "INPUT_LINE_RIGHT", "INPUT_DIG_LEFT", "INPUT_DIG_RIGHT", "INPUT_ADAT_1",
    "INPUT_ADAT_2",    "INPUT_ADAT_3",     "INPUT_ADAT_4",   "INPUT_ADAT_5",    "INPUT_ADAT_6",
    "INPUT_ADAT_7",    "INPUT_ADAT_8",     "INPUT_QSLOT_1",  "INPUT_QSLOT_2",   "INPUT_QSLOT_3",
    "INPUT_QSLOT_4",   "INPUT_QSLOT_5",    "INPUT_QSLOT_6",  "INPUT_QSLOT_7",   "INPUT_QSLOT_8",
    "INPUT_QSLOT_9",   "INPUT_QSLOT_10",   "INPUT_QSLOT_11", "INPUT_QSLOT_12",  "INPUT_QSLOT_13",
    "INPUT_QSLOT_14",  "INPUT_QSLOT_15",   "INPUT_QSLOT_16"};

}  // namespace routing

using namespace routing;

namespace {

constexpr int kPaneHeight = 268;
// Lowest fader positions in dB. On a digital fader the floor stands for off, while
// sliderValueChanged keeps an analog one a step above off.
constexpr double kDigitalFloor = -72.0;
constexpr double kAnalogFloor = -96.0;

int ChannelOf(int strip) { return kOutputStripChannels[strip]; }

// The strip's left edge: the ADAT Out pairs start in the SPDIF Opt column.
int StripX(int strip) { return strip < 12 ? kStripWidth * strip : kStripWidth * strip - kPairWidth; }

// The two Master trims do not follow channel 31 directly: channel 32 sits at offset 36, four
// registers further on.
uint16_t TrimRegister(int channel) {
  return static_cast<uint16_t>(channel < 32 ? KEST_REG_OUTPUT_TRIM + channel : KEST_REG_OUTPUT_TRIM + 4 + channel);
}

// Eight channels share a register: channel 13 is bit 5 of the second one. Callers take the bit as
// channel mod 8, so Master channels 32 and 33 become bits 0 and 1 of their own register.
uint16_t MuteRegister(int channel) {
  return static_cast<uint16_t>(channel < 32 ? KEST_REG_OUTPUT_MUTE + channel / 8 : KEST_REG_MASTER_MUTE);
}

// Each output has a row of 32 registers; callers must keep both numbers below 32, or the address
// falls into another row or past the table.
uint16_t MixerRegister(int output, int input) { return static_cast<uint16_t>(KEST_REG_MIXER + 32 * output + input); }

uint16_t RouteRegister(int output, int input) {
  return static_cast<uint16_t>(KEST_REG_ROUTE + 4 * output + input / 8);
}

bool Bit(const CMidiDevice& device, uint16_t address, int bit) { return ((device.GetRegister(address) >> bit) & 1) != 0; }

// A trim byte as tenths: 24 is 0.0 dB, each step 0.5 dB down; bytes below 24 read 0.
int TrimLevel(uint8_t byte) { return byte >= 24 ? (24 - byte) * 5 : 0; }

// An analog volume byte as tenths: 192 is 0.0 dB, 0 is off.
int VolumeLevel(uint8_t byte) { return 5 * byte - 960; }

// Sets or clears one bit of a register through the image and sends the register.
void WriteBit(CMidiDevice& device, uint16_t address, int bit, bool set) {
  // The register is read first so that the other seven bits, which can belong to other channels,
  // keep their state.
  const uint8_t value = device.GetRegister(address);
  device.WriteRegister(address, static_cast<uint8_t>(set ? value | (1u << bit) : value & ~(1u << bit)));
}

// Clears `ready` for one gesture and puts the previous state back afterwards.
class Busy {
 public:
  explicit Busy(bool& flag) : flag(flag), before(flag) { flag = false; }
  ~Busy() { flag = before; }

 private:
  bool& flag;
  // Restoring the earlier state rather than plain true lets gestures nest: an inner one that ends
  // does not release the refresh while the outer one still runs.
  bool before;
};

}  // namespace

MonitorSourceOutputs::MonitorSourceOutputs(MonitorSource* page) : MixerPane(page, kOutputStrips) {
  showQSlot = page != nullptr && page->ShowsQSlot();
  // No real level equals this value, so the first ShowLevel of each strip does write its text.
  shownTenths.fill(std::numeric_limits<int>::min());
  // Pairs 1 and 2, Monitor Out and Phones, start in analog mode. This must be set before the loop,
  // which picks fader ranges and mode buttons by it.
  analogMode[1] = analogMode[2] = 1;
  for (int m = 0; m < kOutputStrips; ++m) {
    const size_t i = static_cast<size_t>(m);
    const int p = m / 2;
    const int x0 = StripX(m);
    const bool master = p == kMasterPair;
    const bool analog = analogMode[static_cast<size_t>(p)] != 0;
    valueLabels[i] = AddValueLabel(m, {x0 + 6, 6, 40, 19});
    // The Master pair gets no meter, which is why the meter loop in Refresh stops before it.
    if (!master) meters[i] = AddMeter(m, {x0 + 6, 29, 14, 152});
    faders[i] = AddFader(m, {x0 + (master ? 15 : 24), 26, 24, 177}, analog ? kAnalogFloor : kDigitalFloor, 0.0,
                         !analog);
    if ((m & 1) != 0 && analog) {
      auto* mode = Own(std::make_unique<VornButton>(juce::String(), juce::String()));
      mode->setButtonText("Analog");
      mode->setToggleState(true, juce::dontSendNotification);
      const std::pair<int, juce::uint32> colours[] = {
          {0x1000100, 0xff205e7b}, {0x1000104, 0xff194c64}, {0x1000106, 0xff397390}, {0x1000107, 0xff26576f},
          {0x1000102, 0xff92ddff}, {0x1000101, 0xfff0f0f0}, {0x1000105, 0xffa0a0a0}, {0x1000108, 0xffffffff},
          {0x1000109, 0xffa0a0a0}, {0x1000103, 0xff202020}};
      for (const auto& [id, argb] : colours) mode->setColour(id, juce::Colour(argb));
      mode->setExplicitFocusOrder(kModeTag + p);
      mode->setBounds(x0 - 45, 204, 93, 18);
      mode->addListener(this);
      modeButtons[static_cast<size_t>(p)] = mode;
      AddToPair(p, mode);
    }
    muteButtons[i] = AddMuteButton(m, {x0 + ((m & 1) != 0 ? 14 : 4), 224, 33, 18}, {});
    if ((m & 1) == 0) continue;
    AddLinkButton(p, {x0 - 10, 224, 23, 18});
    Indicator* label = AddPairLabel(p, {x0 - 45, 244, 93, 22}, kOutputPairLabels[p]);
    // The labels act as radio buttons: switching one on switches the others off, so SelectPair
    // never has to clear the old label.
    label->setRadioGroupId(1);
    // Gives the label a tag that buttonClicked recognises, so that a click on it selects the pair.
    label->setExplicitFocusOrder(kPairLabelTag + p);
    label->addListener(this);
    pairLabels[static_cast<size_t>(p)] = label;
  }
  // SPDIF Opt and the first ADAT Out pair occupy the same column, so just one of the two blocks
  // may be visible.
  ShowStripPair(10, !opticalAdat);
  ShowPairs(6, 9, opticalAdat);
  // Without optical ADAT one SPDIF pair takes the place of four ADAT pairs, so everything to the
  // right moves three columns left.
  MovePairs(10, kMasterPair, opticalAdat ? 3 : -3);
  ShowPairs(10, 17, showQSlot);
  ShowPairs(kMasterPair, kMasterPair, masterShown);
  pairLabels[0]->setToggleState(true, juce::dontSendNotification);
  faders[0]->SetSelected(true);
  faders[1]->SetSelected(true);
  UpdateWidth(true);
  setBounds(getX(), getY(), visibleStrips * kStripWidth + 3, kPaneHeight);
  // A click on a fader (which takes no focus itself) gives the focus to the pane, so its keys
  // work after a fader was moved.
  setWantsKeyboardFocus(true);
  // Until this is set, Refresh leaves the faders, level texts and mute buttons alone.
  ready = true;
}

MonitorSourceOutputs::~MonitorSourceOutputs() = default;

void MonitorSourceOutputs::ShowPairs(int first, int last, bool visible) {
  for (int p = first; p <= last; ++p) ShowStripPair(2 * p, visible);
}

void MonitorSourceOutputs::MovePairs(int first, int last, int pairColumns) {
  for (int p = first; p <= last; ++p) MoveStripPair(2 * p, pairColumns);
}

void MonitorSourceOutputs::SelectPair(int pair) {
  // The Master pair cannot be selected: its channels 32 and 33 lie outside the 32 outputs of the
  // input mixer.
  if (pair == kMasterPair || pair == selectedPair || pair < 0 || pair >= kOutputPairs) return;
  // The old pair's faders have to be released before selectedPair is overwritten, as it is the
  // only record of which they are.
  faders[static_cast<size_t>(2 * selectedPair)]->SetSelected(false);
  faders[static_cast<size_t>(2 * selectedPair + 1)]->SetSelected(false);
  selectedPair = static_cast<uint16_t>(pair);
  pairLabels[static_cast<size_t>(pair)]->setToggleState(true, juce::dontSendNotification);
  faders[static_cast<size_t>(2 * pair)]->SetSelected(true);
  faders[static_cast<size_t>(2 * pair + 1)]->SetSelected(true);
  // This only stores the channel; the Sources strips show the new pair's gains at their next
  // refresh.
  if (source != nullptr && source->GetInputs() != nullptr)
    source->GetInputs()->SetSelectedOutput(ChannelOf(2 * pair));
  // The highlight behind the selected pair is drawn by paint, so it moves only with a repaint.
  repaint();
}

void MonitorSourceOutputs::ShowStrip(int strip, double decibels, int tenths) {
  faders[static_cast<size_t>(strip)]->SetValueAndRepaint(decibels, juce::dontSendNotification);
  ShowLevel(strip, tenths);
}

void MonitorSourceOutputs::ShowLevel(int strip, int tenths) {
  const size_t i = static_cast<size_t>(strip);
  // Refresh comes through here for each strip, so the text is set only when the level differs from
  // the one last shown.
  if (shownTenths[i] == tenths) return;
  shownTenths[i] = tenths;
  valueLabels[i]->setButtonText(FormatDecibels(tenths));
}

void MonitorSourceOutputs::sliderValueChanged(juce::Slider* slider) {
  const int tag = slider->getExplicitFocusOrder();
  const int s = IndexOf(tag);
  if (KindOf(tag) != kFaderTag || s >= kOutputStrips) return;
  Busy busy(ready);
  const int p = s / 2;
  const bool analog = analogMode[static_cast<size_t>(p)] != 0;
  // Moving a Master fader changes its trim but leaves the selection where it is.
  if (p != selectedPair && p != kMasterPair) {
    SelectPair(p);
    // The first movement of a fader of another analog pair only selects that pair.
    if (analog) return;
  }
  const double v = slider->getValue();
  int t = TenthsOf(v);
  // In VolumeLevel's scale -955 is byte 1, the lowest step above byte 0. A digital fader at or
  // below -72.0 dB means off, not a trim of -72 dB.
  if (analog)
    t = std::max(t, -955);  // the analog volume is never off
  else if (t <= -720)
    t = kOffTenths;
  ShowStrip(s, v, t);
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  const int partner = Partner(s);
  if (analog) {
    // Both faders of an analog pair drive the one volume register.
    if (device != nullptr) device->SetVolume(ChannelOf(s), t);
    ShowStrip(partner, v, t);
    return;
  }
  if (device != nullptr) device->SetOutputTrim(ChannelOf(s), t);
  const Modifiers held = CurrentModifiers();
  if (held.shift || IsLinked(p) || held.mouseButtons == 2) {
    if (device != nullptr) device->SetOutputTrim(ChannelOf(partner), t);
    ShowStrip(partner, v, t);
  }
  // Ctrl carries the level to all strips but the Master pair, whether they are shown or not, and a
  // Master fader does not start it.
  if (held.ctrl && p != kMasterPair) {
    for (int i = 0; i < 2 * kMasterPair; ++i) {
      if (i == s) continue;
      if (device != nullptr) device->SetOutputTrim(ChannelOf(i), t);
      // Analog pairs have their trim written as well, but their faders stand for the volume
      // register, so they are not redrawn with the trim.
      if (analogMode[static_cast<size_t>(i / 2)] == 0) ShowStrip(i, v, t);
    }
  }
}

void MonitorSourceOutputs::buttonClicked(juce::Button* button) {
  const int tag = button->getExplicitFocusOrder();
  const int index = IndexOf(tag);
  Busy busy(ready);
  const Modifiers held = CurrentModifiers();
  switch (KindOf(tag)) {
    case kMuteTag:
      if (index < kOutputStrips) ClickMute(index, held);
      break;
    case kModeTag:
      // Only pairs that were built in analog mode have a mode button.
      if (index < kOutputPairs && modeButtons[static_cast<size_t>(index)] != nullptr) {
        SelectPair(index);
        SetAnalogMode(index, !button->getToggleState());
      }
      break;
    case kLinkTag:
      if (index < kOutputPairs) ClickLink(index, held);
      break;
    case kPairLabelTag:
      if (index < kOutputPairs) SelectPair(index);
      break;
    default:
      break;
  }
}

void MonitorSourceOutputs::ClickMute(int strip, const Modifiers& held) {
  const int p = strip / 2;
  SelectPair(p);
  // The clicked button decides the new state for all strips involved, so a mixed set of mutes ends
  // up uniform. Unlike in the Sources pane, the buttons change at once instead of at the next
  // refresh.
  const bool muted = !muteButtons[static_cast<size_t>(strip)]->getToggleState();
  const bool partner = held.shift || IsLinked(p);
  const bool all = held.ctrl || held.mouseButtons == 3;
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  // The loop covers the Master strips too, so an all click mutes them along with the rest.
  for (int i = 0; i < kOutputStrips; ++i) {
    if (i != strip && !(partner && i == Partner(strip)) && !all) continue;
    muteButtons[static_cast<size_t>(i)]->setToggleState(muted, juce::dontSendNotification);
    if (device != nullptr) device->SetMute(ChannelOf(i), muted);
  }
}

void MonitorSourceOutputs::ClickLink(int pair, const Modifiers& held) {
  SelectPair(pair);
  // An analog pair drives one register from both faders: it stays linked.
  const bool state = analogMode[static_cast<size_t>(pair)] != 0 || !linkButtons[static_cast<size_t>(pair)]->getToggleState();
  SetLinked(pair, state);
  if (held.ctrl || held.mouseButtons == 3)
    for (int q = 0; q < kOutputPairs; ++q)
      if (q != pair) SetLinked(q, state);
}

// Nothing is sent to the converter. The mode decides which register StripLevel reads, so the next
// refresh brings the faders to the level that belongs to the new mode.
void MonitorSourceOutputs::SetAnalogMode(int pair, bool analog) {
  const size_t p = static_cast<size_t>(pair);
  analogMode[p] = analog ? 1 : 0;
  modeButtons[p]->setToggleState(analog, juce::dontSendNotification);
  modeButtons[p]->setButtonText(analog ? "Analog" : "Digital");
  // Both faders now stand for one register, so the pair must be linked; going back to digital
  // leaves the link as it is.
  if (analog) SetLinked(pair, true);
  for (int s = 2 * pair; s <= 2 * pair + 1; ++s) {
    SliderFaderBitmap* fader = faders[static_cast<size_t>(s)];
    SetReturnsToZero(fader, !analog);
    fader->setRange(analog ? kAnalogFloor : kDigitalFloor, 0.0, 0.5);
  }
}

int MonitorSourceOutputs::NextShownPair(int step) const {
  for (int i = 1; i < kOutputPairs; ++i) {
    // The remainder is taken twice because it can be negative in C++: from pair 0 a step of -1
    // gives -1, then 18. That is the Master pair, which is skipped, so the search goes on to pair
    // 17.
    const int q = ((selectedPair + step * i) % kOutputPairs + kOutputPairs) % kOutputPairs;
    if (q != kMasterPair && IsPairShown(q)) return q;
  }
  // Reached when no other pair is shown; the selection then stays.
  return selectedPair;
}

bool MonitorSourceOutputs::keyPressed(const juce::KeyPress& key) {
  const juce::ModifierKeys mods = key.getModifiers();
  const bool shift = mods.isShiftDown(), other = mods.isCtrlDown() || mods.isAltDown();
  const bool plain = !shift && !other;
  const int code = key.getKeyCode();
  auto nudge = [this](double decibels) {
    SliderFaderBitmap* fader = faders[static_cast<size_t>(2 * selectedPair)];
    // The synchronous notification sends a key press through sliderValueChanged just like a drag,
    // so register writes and the link rule apply. The slider's range stops the value at either
    // end.
    fader->SetValueAndRepaint(fader->getValue() + decibels, juce::sendNotificationSync);
    return true;
  };
  // Tab is tested before the plain-key check because Shift+Tab has to step backwards.
  if (code == juce::KeyPress::tabKey && !other) {
    SelectPair(NextShownPair(shift ? -1 : 1));
    return true;
  }
  // Returning false hands the key on, so combinations with modifiers stay available to the parent
  // components.
  if (!plain) return false;
  if (code == juce::KeyPress::rightKey) {
    SelectPair(NextShownPair(1));
    return true;
  }
  if (code == juce::KeyPress::leftKey) {
    SelectPair(NextShownPair(-1));
    return true;
  }
  if (code == juce::KeyPress::upKey) return nudge(0.5);
  if (code == juce::KeyPress::downKey) return nudge(-0.5);
  if (code == juce::KeyPress::pageUpKey) return nudge(3.0);
  if (code == juce::KeyPress::pageDownKey) return nudge(-3.0);
  if (code == 'M' || code == 'm') {
    // Acts as a click on the left strip's mute button; the right strip follows when the pair is
    // linked.
    buttonClicked(muteButtons[static_cast<size_t>(2 * selectedPair)]);
    return true;
  }
  return false;
}

int MonitorSourceOutputs::StripLevel(const CMidiDevice& device, int strip) const {
  const int ch = ChannelOf(strip);
  if (analogMode[static_cast<size_t>(strip / 2)] != 0) {
    // Both strips of the pair read the same register, so their faders stay together in analog
    // mode.
    if (ch == 4 || ch == 5) return VolumeLevel(device.GetRegister(KEST_REG_MONITOR_VOLUME));
    if (ch == 2 || ch == 3) return VolumeLevel(device.GetRegister(KEST_REG_PHONES_VOLUME));
    return 0;
  }
  if (ch > 33) return 0;
  return TrimLevel(device.GetRegister(TrimRegister(ch)));
}

bool MonitorSourceOutputs::ChannelMuted(const CMidiDevice& device, int channel) const {
  return Bit(device, MuteRegister(channel), channel % 8);
}

void MonitorSourceOutputs::RefreshStrips(const CMidiDevice& device) {
  for (int s = 0; s < kOutputStrips; ++s) {
    const int t = StripLevel(device, s);
    ShowFaderValue(faders[static_cast<size_t>(s)], t / 10.0);
    ShowLevel(s, t);
    ShowToggle(muteButtons[static_cast<size_t>(s)], ChannelMuted(device, ChannelOf(s)));
  }
}

void MonitorSourceOutputs::Refresh() {
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  if (device == nullptr) return;
  for (int s = 0; s < 2 * kMasterPair; ++s) {
    LevelMeter* meter = meters[static_cast<size_t>(s)];
    // The output levels start 64 registers after the input levels, two registers apart: channel 4
    // is at offset 64 + 8 = 72.
    if (meter->isVisible()) ShowMeter(meter, *device, static_cast<uint16_t>(KEST_REG_LEVELS + 64 + 2 * ChannelOf(s)));
  }
  bool changed = false;
  const bool phones = Bit(*device, KEST_REG_OUTPUT_FLAGS, 2);
  if (phones != phonesShown) {
    phonesShown = phones;
    ShowPairs(2, 2, phones);
    // Moves are relative, so each must happen just once per change; comparing with the stored flag
    // ensures that. Hiding the Phones pair closes its column by shifting all later pairs one to
    // the left.
    MovePairs(3, kMasterPair, phones ? 1 : -1);
    changed = true;
  }
  const bool optical = Bit(*device, KEST_REG_DIGITAL_IO, 3);
  if (optical != opticalAdat) {
    opticalAdat = optical;
    ShowPairs(5, 5, !optical);
    ShowPairs(6, 9, optical);
    // Three columns is the difference between the four ADAT pairs and the single SPDIF Opt pair
    // they replace.
    MovePairs(10, kMasterPair, optical ? 3 : -3);
    changed = true;
  }
  bool upperChanged = false;
  if (device->GetRegister(KEST_REG_MODULE) == kModuleUsb) {
    const bool upper = Bit(*device, KEST_REG_UNIT_FLAGS, 3);
    if (upper != upperQSlotShown) {
      upperQSlotShown = upper;
      upperChanged = true;
    }
  }
  const bool view = source->ShowsQSlot();
  if (upperChanged || view != showQSlot) {
    showQSlot = view;
    // Hiding Record pairs needs no move of other pairs, since only the Master pair stands to their
    // right and PlaceMasterPair sets its column afterwards.
    ShowPairs(10, 13, showQSlot);
    ShowPairs(14, 17, showQSlot && upperQSlotShown);
    changed = true;
  }
  const bool master = Bit(*device, KEST_REG_MASTER_OUT, 0);
  if (master != masterShown) {
    masterShown = master;
    ShowPairs(kMasterPair, kMasterPair, master);
    changed = true;
  }
  if (masterShown) {
    // The Master pair may move although no flag changed in this call, for instance right after it
    // appears, so its position is compared before and after.
    const int before = muteButtons[2 * kMasterPair]->getX();
    PlaceMasterPair();
    changed = changed || muteButtons[2 * kMasterPair]->getX() != before;
  }
  if (!MouseHeld() && ready) RefreshStrips(*device);
  UpdateWidth(false);
  if (changed) repaint();
}

void MonitorSourceOutputs::PlaceMasterPair() {
  // Counts the strips to the left of the Master pair. Ten are the Line, Monitor, AES, Coax and Opt
  // pairs; optical ADAT replaces 2 strips by 8, hence 6 more. With phones, no optical ADAT and the
  // full Record block the column is 10 + 2 + 16 = 28.
  const int column = 10 + (phonesShown ? 2 : 0) + (opticalAdat ? 6 : 0) +
                     (showQSlot ? (upperQSlotShown ? 16 : 8) : 0);
  // The left mute button sits 4 pixels inside its strip, so taking that off gives the strip column
  // exactly.
  const int current = (muteButtons[2 * kMasterPair]->getX() - 4) / kStripWidth;
  if (current != column) MoveMasterPair(column);
}

// Sets absolute positions, so earlier relative moves do not matter. The offsets repeat those of
// the constructor, the right strip's being 48 pixels larger, and must be changed together with
// them.
void MonitorSourceOutputs::MoveMasterPair(int column) {
  const int x = kStripWidth * column;
  auto place = [](juce::Component* c, int left) { c->setTopLeftPosition(left, c->getY()); };
  const size_t l = 2 * kMasterPair, r = l + 1;
  place(valueLabels[l], x + 6);
  place(valueLabels[r], x + 54);
  place(faders[l], x + 15);
  place(faders[r], x + 63);
  place(muteButtons[l], x + 4);
  place(muteButtons[r], x + 62);
  place(linkButtons[kMasterPair], x + 38);
  place(pairLabels[kMasterPair], x + 3);
}

void MonitorSourceOutputs::UpdateWidth(bool noResize) {
  // Two of the 38 strips are never counted, as SPDIF Opt and ADAT Out exclude each other. Without
  // optical ADAT 8 strips go and 2 return, hence 6. With phones alone, and neither Record nor
  // Master, 36 - 6 - 16 - 2 = 12 strips remain.
  int visible = kOutputStrips - 2;
  if (!phonesShown) visible -= 2;
  if (!opticalAdat) visible -= 6;
  if (!showQSlot)
    visible -= 16;
  else if (!upperQSlotShown)
    visible -= 8;
  if (!masterShown) visible -= 2;
  // Runs on every tick, so the page lays out again only when the number of strips has changed.
  if (visible == visibleStrips) return;
  visibleStrips = static_cast<uint16_t>(visible);
  if (noResize) return;
  setSize(visibleStrips * kStripWidth + 3, getHeight());
  if (source != nullptr) source->UpdateLayout();
}

void MonitorSourceOutputs::paint(juce::Graphics& g) {
  PaintFrame(g, visibleStrips, 0, 0);
  g.setColour(juce::Colour(0xff606060));
  // Fills the column of the selected pair over the frame; the controls are child components and
  // are drawn on top of it.
  g.fillRect(pairLabels[selectedPair]->getX(), 2, 93, getHeight() - 4);
}

void MonitorSourceOutputs::SaveScene(juce::XmlElement& element) {
  juce::XmlElement* pane = element.createNewChildElement("OutputsPane");
  pane->createNewChildElement("Link")->setAttribute("Value", GetLinkMask());
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  // The link mask is stored even without a converter; the levels and mutes need its register
  // image.
  if (device == nullptr) return;
  pane->createNewChildElement("MONITOR_ANALOG")
      ->setAttribute("Volume", VolumeLevel(device->GetRegister(KEST_REG_MONITOR_VOLUME)));
  pane->createNewChildElement("PHONES_ANALOG")
      ->setAttribute("Volume", VolumeLevel(device->GetRegister(KEST_REG_PHONES_VOLUME)));
  // Hidden pairs are saved too. Channels 8 to 11 appear twice, once under their SPDIF names and
  // once under the ADAT ones.
  for (int i = 0; i < 36; ++i) {
    const int ch = ChannelOf(i);
    juce::XmlElement* output = pane->createNewChildElement(kOutputSceneNames[i]);
    output->setAttribute("Volume", TrimLevel(device->GetRegister(TrimRegister(ch))));
    output->setAttribute("Mute", ChannelMuted(*device, ch) ? 1 : 0);
    for (int j = 0; j < 28; ++j) {
      const int in = kInputStripChannels[j];
      const bool named = ch < 32 && in < 32;
      juce::XmlElement* input = output->createNewChildElement(kInputSceneNames[j]);
      input->setAttribute("Volume", named ? 120 - 5 * device->GetRegister(MixerRegister(ch, in)) : 0);
      input->setAttribute("Mute", named && Bit(*device, RouteRegister(ch, in), in % 8) ? 1 : 0);
    }
  }
}

void MonitorSourceOutputs::RestoreScene(const juce::XmlElement& element) {
  const juce::XmlElement* pane = element.getChildByName("OutputsPane");
  if (pane == nullptr) return;
  // The links are restored before the device check, so they load even without a converter. A scene
  // without a mask links all pairs.
  SetLinkMask(ReadSceneLinkMask(pane));
  CMidiDevice* device = source != nullptr ? source->GetDevice() : nullptr;
  if (device == nullptr) return;
  // A missing or unreadable level leaves its register as it is.
  int v = 0;
  const std::pair<const char*, uint16_t> volumes[] = {{"MONITOR_ANALOG", KEST_REG_MONITOR_VOLUME},
                                                      {"PHONES_ANALOG", KEST_REG_PHONES_VOLUME}};
  for (const auto& [name, address] : volumes) {
    const juce::XmlElement* e = pane->getChildByName(name);
    // The inverse of VolumeLevel, with the level limited first so that the byte stays within 0 to
    // 192: -200 becomes -40 + 192 = 152.
    if (e != nullptr && ReadSceneInteger(*e, "Volume", &v))
      device->WriteRegister(address, static_cast<uint8_t>(std::clamp(v, -960, 0) / 5 + 192));
  }
  // Where two names share a channel, the later one wins: an ADAT_1 to ADAT_4 element overwrites
  // what the SPDIF element wrote. Missing outputs leave their registers untouched.
  for (int i = 0; i < 36; ++i) {
    const juce::XmlElement* output = pane->getChildByName(kOutputSceneNames[i]);
    if (output == nullptr) continue;
    const int ch = ChannelOf(i);
    // The inverse of TrimLevel: -50 gives 24 + 10 = 34. The limit of -960 gives 216, so the result
    // fits a byte.
    if (ReadSceneInteger(*output, "Volume", &v))
      device->WriteRegister(TrimRegister(ch), static_cast<uint8_t>(24 - std::clamp(v, -960, 0) / 5));
    // Unlike a missing level, a missing mute attribute does change the converter: it counts as not
    // muted.
    WriteBit(*device, MuteRegister(ch), ch % 8, output->getBoolAttribute("Mute", false));
    for (int j = 0; j < 28; ++j) {
      const juce::XmlElement* input = output->getChildByName(kInputSceneNames[j]);
      const int in = kInputStripChannels[j];
      if (input == nullptr || ch >= 32 || in >= 32) continue;
      // Crosspoints may go up to +12.0 dB, so the upper limit here is 120, which gives byte 0;
      // outputs stop at 0.0 dB.
      if (ReadSceneInteger(*input, "Volume", &v))
        device->WriteRegister(MixerRegister(ch, in), static_cast<uint8_t>(24 - std::clamp(v, -960, 120) / 5));
      WriteBit(*device, RouteRegister(ch, in), in % 8, input->getBoolAttribute("Mute", false));
    }
  }
}
