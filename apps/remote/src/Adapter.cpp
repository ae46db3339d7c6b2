/*
 * Mirrors the converter's register image in a column of controls and turns gestures on them into
 * register writes. The constructor builds the controls and tags those that take gestures with a
 * command id, which the two listener callbacks read to choose what to write. Refresh goes the
 * other way, and for many controls compares with the value last shown so that only changes are
 * drawn. It sets controls without notification, so showing a value does not write it back. The
 * converter is asked from the page each time, and without one nothing is written.
 */
#include "Adapter.h"

#include <cstdio>

#include <MidiDevice.h>
#include <widgets/InterfaceFont.h>

#include "MonitorSource.h"

namespace adapter_pane {

const char* const kClockSourceNames[5] = {"Internal", "Word Clock", "Digital In", "ADAT In", "QSlot"};

// Only Dante gives a source that can be chosen. A code outside these cases keeps the general name
// and stays disabled.
FifthSource FifthSourceFor(uint8_t hostInterface) {
  switch (hostInterface) {
    case kModuleTb:
    case kModuleTb3:
      return {"Thunderbolt", false};
    case kModuleDante:
      return {"Dante", true};
    case kModuleUsb:
      return {"USB", false};
    default:
      return {kClockSourceNames[4], false};
  }
}

juce::String MeasuredRateText(uint32_t rate) {
  char text[32];
  if (rate == 0) return "Not Present";
  if (rate <= 1000) {
    std::snprintf(text, sizeof text, "%lu Hz", static_cast<unsigned long>(rate));
  } else if (rate <= 1000000) {
    std::snprintf(text, sizeof text, "%3.1lf kHz", static_cast<double>((rate + 50) / 100 * 100) / 1000.0);
  } else {
    // The sum is made in 64 bits because adding 50000 to a rate near the 32-bit limit would wrap.
    // For example, 12288000 rounds to 12300000 and reads "12.3 MHz".
    const uint64_t rounded = (static_cast<uint64_t>(rate) + 50000) / 100000 * 100000;
    std::snprintf(text, sizeof text, "%3.1lf MHz", static_cast<double>(rounded) / 1000000.0);
  }
  return text;
}

// Bit 0 wins over bit 1, and both win over the progress bits, so a locked status reads "Locked"
// whatever else is set.
LockStatus LockStatusFor(uint8_t status) {
  if (status & 0x01) return {"Locked", 0xff008000, 0xff00ff00, 0xff000000, 0.9999};
  if (status & 0x02) return {"Range", 0xff8b0000, 0xffff0000, 0xffffffff, 0.0};
  // Clock recovery at work: the highest progress bit set shows how far it got.
  static constexpr double kSteps[4] = {0.2, 0.4, 0.6, 0.8};
  // The loop runs upward, so a higher bit overwrites a lower one: 0x0c has bits 2 and 3 set and
  // gives 0.4. With none of bits 2 to 5 set the value stays negative, which tells ShowLockStatus
  // to leave the bar where it is.
  double progress = -1.0;
  for (int bit = 2; bit <= 5; ++bit)
    if (status & (1u << bit)) progress = kSteps[bit - 2];
  return {"Working", 0xffb8860b, 0xffffff00, 0xff000000, progress};
}

}  // namespace adapter_pane

using namespace adapter_pane;

namespace {

constexpr juce::uint32 kGreyText = 0xffaeaeae;
constexpr int kRowLeft = 4;
constexpr int kControlLeft = 111;
constexpr int kColumnWidth = 105;
constexpr int kRowHeight = 20;
constexpr int kClockTop = 125;
constexpr int kClockPitch = 21;

const char* const kReferenceLevels[8] = {"+24dBu", "+22dBu", "+20dBu", "+18dBu", "+6dBV", "+4dBV", "+2dBV", "+0dBV"};

juce::Rectangle<int> ControlAt(int y) { return {kControlLeft, y, kColumnWidth, kRowHeight}; }

bool Bit(uint8_t value, int bit) { return ((value >> bit) & 1u) != 0; }

}  // namespace

// Controls start in the state that the "shown" fields start with, because Refresh skips a value
// that equals its field. Changing one start value means changing the other.
Adapter::Adapter(MonitorSource* owner) : page(owner) {
  AddHeader("Sample Clock", 6);
  AddRowLabel("Current Source:", 27);
  currentSourceDisplay = std::make_unique<Indicator>(juce::String(), juce::String());
  currentSourceDisplay->setColour(juce::TextButton::textColourOffId, juce::Colour(kGreyText));
  currentSourceDisplay->setBounds(ControlAt(27));
  addAndMakeVisible(*currentSourceDisplay);

  AddRowLabel("Measured Rate:", 48);
  rateDisplays[0] = std::make_unique<Indicator>(juce::String(), juce::String());
  rateDisplays[0]->setBounds(ControlAt(48));
  addAndMakeVisible(*rateDisplays[0]);

  cadenzoButton = std::make_unique<VornButton>(juce::String(), juce::String());
  cadenzoButton->setButtonText("Cadenzo");
  cadenzoButton->setBounds(kRowLeft, 69, kColumnWidth, kRowHeight);
  SetCommand(*cadenzoButton, kCadenzo);
  addAndMakeVisible(*cadenzoButton);
  cadenzoButton->addListener(this);

  // The bar is tied to the lockProgress field itself, so ShowLockStatus moves it by assigning that
  // field.
  lockStatusBar = std::make_unique<LockStatusBar>(lockProgress);
  lockStatusBar->setBounds(ControlAt(69));
  SetLockBar("Unknown", 0xff2f2f2f, 0xff202020, kGreyText);
  addAndMakeVisible(*lockStatusBar);

  AddHeader("Preferred Clock Source", 104);
  for (int i = 0; i < 5; ++i) {
    const int y = kClockTop + kClockPitch * i;
    auto& button = clockButtons[static_cast<size_t>(i)];
    button = std::make_unique<VornButton>(juce::String(), juce::String());
    button->setButtonText(kClockSourceNames[i]);
    // The shared group id makes the five buttons exclusive: switching one on switches the others
    // off.
    button->setRadioGroupId(1, juce::dontSendNotification);
    button->setBounds(kRowLeft, y, kColumnWidth, kRowHeight);
    SetCommand(*button, kClockFirst + i);
    addAndMakeVisible(*button);
    button->addListener(this);
    // Internal has no rate display in its row; display 0 is the "Measured Rate" one made above.
    // Rows 1 to 4 use the display of their own index.
    if (i == 0) continue;
    rateDisplays[static_cast<size_t>(i)] = std::make_unique<Indicator>(juce::String(), juce::String());
    rateDisplays[static_cast<size_t>(i)]->setBounds(ControlAt(y + 1));
    addAndMakeVisible(*rateDisplays[static_cast<size_t>(i)]);
  }
  clockButtons[4]->setEnabled(false);
  // Sets the name for the present host interface and enables the button if that source can be
  // chosen.
  ShowFifthSource(Device());

  AddHeader("Analog Reference Level", 244);
  struct BoxRow {
    std::unique_ptr<VornComboBox>* box;
    const char* label;
    int y;
    int command;
  };
  const BoxRow rows[] = {{&lineInTrimBox, "Line In Trim:", 265, kLineInTrim},
                         {&lineOutTrimBox, "Line Out Trim:", 286, kLineOutTrim},
                         {&opticalOutBox, "Optical Out Mode:", 342, kOpticalOut},
                         {&digitalInBox, "Digital In Source:", 363, kDigitalIn}};
  for (const BoxRow& row : rows) {
    // The second group's header goes in just before its first row, so the table must keep Optical
    // Out ahead of Digital In.
    if (row.command == kOpticalOut) AddHeader("Digital I/O Settings", 321);
    AddRowLabel(row.label, row.y);
    *row.box = std::make_unique<VornComboBox>(juce::String());
    VornComboBox& box = **row.box;
    box.setBounds(ControlAt(row.y));
    SetCommand(box, row.command);
    addAndMakeVisible(box);
  }
  // Item ids are the level plus one, since a combo box uses id 0 for no selection: level 0,
  // "+24dBu", is id 1.
  for (VornComboBox* box : {lineInTrimBox.get(), lineOutTrimBox.get()})
    for (int i = 0; i < 8; ++i) box->addItem(kReferenceLevels[i], i + 1);
  opticalOutBox->addItem("SPDIF", 1);
  opticalOutBox->addItem("ADAT", 2);
  // shownOptical starts at 0, so a first refresh that finds SPDIF skips this box; without this
  // selection it would stay blank.
  opticalOutBox->setSelectedId(1, juce::dontSendNotification);
  digitalInBox->addItem("AES", 1);
  digitalInBox->addItem("SPDIF Coax", 2);
  digitalInBox->addItem("SPDIF Opt", 3);
  // Listeners are added after the items and the first selection, so filling the boxes reports no
  // gesture.
  for (const BoxRow& row : rows) (*row.box)->addListener(this);

  AddRowLabel("SRC Mode:", 384);
  srcButton = std::make_unique<VornButton>(juce::String(), juce::String());
  srcButton->setButtonText("On");
  // shownSrc starts at 1, matching the "On" text; a first refresh that finds SRC on leaves the
  // button alone.
  srcButton->setToggleState(shownSrc != 0, juce::dontSendNotification);
  srcButton->setBounds(ControlAt(384));
  SetCommand(*srcButton, kSrcMode);
  addAndMakeVisible(*srcButton);
  srcButton->addListener(this);

  masterOutButton = std::make_unique<VornButton>(juce::String(), juce::String());
  masterOutButton->setButtonText("Master Out");
  masterOutButton->setBounds(56, 426, kColumnWidth, kRowHeight);
  SetCommand(*masterOutButton, kMasterOut);
  addAndMakeVisible(*masterOutButton);
  masterOutButton->addListener(this);

  setSize(kWidth, kHeight);
}

Adapter::~Adapter() {
  // The bar reads lockProgress while it animates: it goes first.
  lockStatusBar.reset();
}

juce::Label* Adapter::AddHeader(const juce::String& text, int y) {
  auto label = std::make_unique<juce::Label>(juce::String(), text);
  label->setFont(InterfaceFont::Get());
  label->setJustificationType(juce::Justification::centred);
  label->setColour(juce::Label::textColourId, juce::Colours::white);
  label->setBounds(kRowLeft, y, 212, kRowHeight);
  addAndMakeVisible(*label);
  labels.push_back(std::move(label));
  return labels.back().get();
}

juce::Label* Adapter::AddRowLabel(const juce::String& text, int y) {
  auto label = std::make_unique<juce::Label>(juce::String(), text);
  label->setFont(InterfaceFont::Get());
  label->setJustificationType(juce::Justification::centredRight);
  label->setColour(juce::Label::textColourId, juce::Colour(kGreyText));
  label->setBounds(kRowLeft, y, kColumnWidth, kRowHeight);
  addAndMakeVisible(*label);
  labels.push_back(std::move(label));
  return labels.back().get();
}

// The callbacks find a control's role by this property alone. A control without it reads as 0,
// which is no command id.
void Adapter::SetCommand(juce::Component& control, int command) { control.getProperties().set("cmdid", command); }

// Looks at direct children only, so a tagged control must be added to the pane itself to be found.
juce::Component* Adapter::FindCommand(int command) const {
  for (auto* child : getChildren())
    if (static_cast<int>(child->getProperties().getWithDefault("cmdid", 0)) == command) return child;
  return nullptr;
}

// Callers ask again for each action and must handle null, which comes back without a page or when
// the page has no converter.
CMidiDevice* Adapter::Device() const { return page != nullptr ? page->GetDevice() : nullptr; }

// Without a converter the name is looked up for host interface 0.
void Adapter::ShowFifthSource(const CMidiDevice* device) {
  const FifthSource fifth = FifthSourceFor(device != nullptr ? device->GetRegister(KEST_REG_MODULE) : 0);
  VornButton& button = *clockButtons[4];
  button.setButtonText(fifth.text);
  if (button.isEnabled() != fifth.selectable) button.setEnabled(fifth.selectable);
}

void Adapter::SetLockBar(const juce::String& text, juce::uint32 background, juce::uint32 foreground,
                         juce::uint32 textColour) {
  lockStatusBar->Show(text, juce::Colour(background), juce::Colour(foreground), juce::Colour(textColour));
}

// Cadenzo's status counts only while Cadenzo runs or the source is Internal (0); otherwise the bar
// reads "Disabled". A clock code that names no source is not 0 either, so it also gives "Disabled"
// when Cadenzo is off.
void Adapter::ShowLockStatus(const CMidiDevice& device, int source) {
  const bool cadenzo = Bit(device.GetRegister(KEST_REG_CLOCK), 3);
  if (!cadenzo && source != 0) {
    SetLockBar("Disabled", 0xff2f2f2f, 0xff202020, kGreyText);
    lockProgress = 0.9999;
    lockStatusBar->Refresh();
    disabledShown = true;
    return;
  }
  const uint8_t status = device.GetRegister(KEST_REG_CLOCK_STATUS);
  // The flag matters when the status byte has not changed: with 0x01 shown, Cadenzo switched off
  // and on again leaves 0x01 in the register, and comparing the byte alone would leave "Disabled"
  // on the bar.
  if (status == shownLockStatus && !disabledShown) return;
  shownLockStatus = status;
  disabledShown = false;
  const LockStatus shown = LockStatusFor(status);
  SetLockBar(shown.text, shown.background, shown.foreground, shown.textColour);
  // A negative progress keeps the earlier position, so only the text and colours change.
  if (shown.progress >= 0.0) lockProgress = shown.progress;
  lockStatusBar->Refresh();
}

// The shown rates start at 0xffffffff, so a first rate of 0 still differs and "Not Present" is
// drawn.
void Adapter::ShowMeasuredRate(size_t i, uint32_t rate) {
  // Refreshes come with every meter reply; the text and colours change only with the rate.
  if (shownRates[i] == rate) return;
  shownRates[i] = rate;
  Indicator& display = *rateDisplays[i];
  const bool present = rate != 0;
  display.setColour(juce::TextButton::buttonColourId, juce::Colour(present ? 0xff00ff00 : 0xff2f2f2f));
  display.setColour(Indicator::gradientBottomColourId, juce::Colour(present ? 0xff008000 : 0xff202020));
  display.setColour(juce::TextButton::textColourOffId, juce::Colour(present ? 0xff000000 : kGreyText));
  display.setButtonText(MeasuredRateText(rate));
}

// Register values count from 0 and item ids from 1, hence the added one. The caller's field
// remembers the value, so an unchanged register does not touch the box.
void Adapter::ShowChoice(VornComboBox& box, uint8_t value, uint8_t& shown) {
  if (value == shown) return;
  shown = value;
  box.setSelectedId(value + 1, juce::dontSendNotification);
}

void Adapter::Refresh() {
  CMidiDevice* device = Device();
  if (device == nullptr) return;

  // 1. Current and preferred source. The fifth source belongs to the host interface, which a
  // converter found after the page was built reports only now.
  ShowFifthSource(device);
  // Comes after ShowFifthSource because source 4 takes its name from the fifth button's text,
  // which must already fit the host interface.
  const int source = device->GetClockSource();
  if (source >= 0 && source < 5) {
    currentSourceDisplay->setButtonText(source == 4 ? clockButtons[4]->getButtonText()
                                                    : juce::String(kClockSourceNames[source]));
    VornButton& button = *clockButtons[static_cast<size_t>(source)];
    // Switching this button on clears the others through the radio group. The branch below has no
    // button to switch on, so it clears each one itself.
    if (!button.getToggleState()) button.setToggleState(true, juce::dontSendNotification);
  } else {
    // A clock code that names no source.
    currentSourceDisplay->setButtonText("Unknown");
    for (auto& button : clockButtons)
      if (button->getToggleState()) button->setToggleState(false, juce::dontSendNotification);
  }

  // 2. Cadenzo.
  const bool cadenzo = Bit(device->GetRegister(KEST_REG_CLOCK), 3);
  if (cadenzoButton->getToggleState() != cadenzo) cadenzoButton->setToggleState(cadenzo, juce::dontSendNotification);

  // 3. Lock status.
  ShowLockStatus(*device, source);

  // 4. Measured rates: Word Clock input 1, Digital In input 2, ADAT In input 4 while an ADAT input
  // is present, the fifth source input 3.
  const bool adatIn = Bit(device->GetRegister(KEST_REG_CLOCK_STATUS), 7);
  ShowMeasuredRate(0, device->GetMeasuredRate(0));
  ShowMeasuredRate(1, device->GetMeasuredRate(1));
  ShowMeasuredRate(2, device->GetMeasuredRate(2));
  // Display 3 shows input 4 and display 4 shows input 3; the two are crossed on purpose of the
  // register order, not by index. Without an ADAT input the rate passed is 0, which reads "Not
  // Present".
  ShowMeasuredRate(3, adatIn ? device->GetMeasuredRate(4) : 0);
  ShowMeasuredRate(4, device->GetMeasuredRate(3));

  // 5. Reference levels and digital I/O.
  const uint8_t digitalIo = device->GetRegister(KEST_REG_DIGITAL_IO);
  // The digital I/O byte holds the input source in bits 0 and 1, SRC in bit 2 and the optical mode
  // in bit 3. For example, 0x0d means SPDIF Coax (1), SRC on and ADAT out.
  ShowChoice(*lineInTrimBox, device->GetReferenceLevel(0), shownLineIn);
  ShowChoice(*lineOutTrimBox, device->GetReferenceLevel(1), shownLineOut);
  ShowChoice(*opticalOutBox, Bit(digitalIo, 3) ? 1 : 0, shownOptical);
  ShowChoice(*digitalInBox, digitalIo & 3, shownDigitalIn);

  // 6. SRC.
  const uint8_t src = Bit(digitalIo, 2) ? 1 : 0;
  // The click handler sets shownSrc too, so a register that disagrees with the click is noticed
  // here and the button goes back.
  if (src != shownSrc) {
    shownSrc = src;
    srcButton->setButtonText(src ? "On" : "Off");
    srcButton->setToggleState(src != 0, juce::dontSendNotification);
  }

  // 7. Master Out.
  const uint8_t master = device->GetRegister(KEST_REG_MASTER_OUT) & 1;
  if (master != shownMaster) {
    shownMaster = master;
    masterOutButton->setToggleState(master != 0, juce::dontSendNotification);
  }
}

void Adapter::visibilityChanged() {
  // Brings the controls up to date when the pane appears, without waiting for the next refresh.
  if (isVisible()) Refresh();
}

void Adapter::buttonClicked(juce::Button* button) {
  const int command = button->getProperties().getWithDefault("cmdid", 0);
  // The state wanted is the opposite of the one shown, since the handler itself sets the toggle
  // state in each branch.
  const bool on = !button->getToggleState();
  CMidiDevice* device = Device();
  if (command == kCadenzo) {
    // Refused by a converter on USB or with its clock settings locked; the next refresh shows it.
    button->setToggleState(on, juce::dontSendNotification);
    if (device != nullptr) device->SetCadenzo(on ? 1 : 0);
  } else if (command >= kClockFirst && command < kClockFirst + 5) {
    // The clicked source is always switched on, so clicking the lit button does not clear it. The
    // id gives the source: 4101 is source 2, Digital In.
    button->setToggleState(true, juce::dontSendNotification);
    if (device != nullptr) device->SetClockSource(command - kClockFirst);
  } else if (command == kSrcMode) {
    button->setToggleState(on, juce::dontSendNotification);
    shownSrc = on ? 1 : 0;
    button->setButtonText(on ? "On" : "Off");
    if (device != nullptr) {
      const uint8_t value = device->GetRegister(KEST_REG_DIGITAL_IO);
      // Only bit 2 may change, because the byte also carries the input source and optical mode:
      // switching on turns 0x09 into 0x0d.
      device->WriteRegister(KEST_REG_DIGITAL_IO, static_cast<uint8_t>(on ? (value | 0x04) : (value & ~0x04)));
    }
  } else if (command == kMasterOut) {
    button->setToggleState(on, juce::dontSendNotification);
    shownMaster = on ? 1 : 0;
    // Writes the whole register as 0 or 1, while Refresh looks only at its bit 0.
    if (device != nullptr) device->WriteRegister(KEST_REG_MASTER_OUT, on ? 1 : 0);
  }
}

void Adapter::comboBoxChanged(juce::ComboBox* box) {
  const int command = box->getProperties().getWithDefault("cmdid", 0);
  const int id = box->getSelectedId();
  CMidiDevice* device = Device();
  if (command == kLineInTrim || command == kLineOutTrim) {
    // Ids 1 to 8 become levels 0 to 7; an empty selection has id 0 and writes nothing. Side 0 is
    // Line In and side 1 is Line Out, as in Refresh.
    if (device != nullptr && id >= 1 && id <= 8) device->SetReferenceLevel(command == kLineInTrim ? 0 : 1, id - 1);
  } else if (command == kOpticalOut) {
    if (device != nullptr && id >= 1 && id <= 2) {
      const uint8_t value = device->GetRegister(KEST_REG_DIGITAL_IO);
      // Id 2 is ADAT and sets bit 3, id 1 clears it; the other bits are kept, so 0x05 becomes 0x0d
      // for ADAT.
      device->WriteRegister(KEST_REG_DIGITAL_IO, static_cast<uint8_t>(id == 2 ? (value | 0x08) : (value & ~0x08)));
    }
  } else if (command == kDigitalIn) {
    // Only an item the box offers; "SPDIF Opt" shares the optical input with an ADAT input that
    // is present.
    const bool adatIn = device != nullptr && Bit(device->GetRegister(KEST_REG_CLOCK_STATUS), 7);
    if (id < 1 || id > 3 || (id == 3 && adatIn)) {
      // A refused choice puts back the last shown one without notification, so this handler is not
      // called again.
      box->setSelectedId(shownDigitalIn + 1, juce::dontSendNotification);
      return;
    }
    if (device != nullptr) {
      const uint8_t value = device->GetRegister(KEST_REG_DIGITAL_IO);
      // Replaces the two source bits and keeps the rest: 0x0d with id 3 becomes 0x0c | 2, which is
      // 0x0e.
      device->WriteRegister(KEST_REG_DIGITAL_IO, static_cast<uint8_t>((value & 0xfc) | (id - 1)));
    }
    // Recording the choice here gives a later refused one the right item to return to, even before
    // the next refresh.
    shownDigitalIn = static_cast<uint8_t>((id - 1) & 3);
    box->setSelectedId(shownDigitalIn + 1, juce::dontSendNotification);
  }
}

// Adds no element without a converter, and RestoreScene then finds no pane to apply. Clock source,
// Cadenzo and Master Out are not stored.
void Adapter::SaveScene(juce::XmlElement& element) {
  CMidiDevice* device = Device();
  if (device == nullptr) return;
  juce::XmlElement* pane = element.createNewChildElement("AdapterPane");
  pane->createNewChildElement("LineInTrim")->setAttribute("Value", device->GetReferenceLevel(0));
  pane->createNewChildElement("LineOutTrim")->setAttribute("Value", device->GetReferenceLevel(1));
  // One value carries the input source, SRC and optical mode together, as the whole register byte.
  pane->createNewChildElement("DigIOLO")->setAttribute("Value", device->GetRegister(KEST_REG_DIGITAL_IO));
}

// Writes only to the converter; the controls follow at the next Refresh.
void Adapter::RestoreScene(const juce::XmlElement& element) {
  CMidiDevice* device = Device();
  const juce::XmlElement* pane = element.getChildByName("AdapterPane");
  if (device == nullptr || pane == nullptr) return;
  // A child without a readable value, or a level the boxes do not offer, leaves its register as
  // it is.
  int value = 0;
  for (int side = 0; side < 2; ++side) {
    const juce::XmlElement* trim = pane->getChildByName(side == 0 ? "LineInTrim" : "LineOutTrim");
    // The order of the tests matters: the range is checked only after a successful read, so a
    // value left from the other side is not used.
    if (trim != nullptr && ReadSceneInteger(*trim, "Value", &value) && value >= 0 && value <= 7)
      device->SetReferenceLevel(side, value);
  }
  const juce::XmlElement* digitalIo = pane->getChildByName("DigIOLO");
  // Only the low eight bits are written: a stored 269 (0x10d) gives 0x0d.
  if (digitalIo != nullptr && ReadSceneInteger(*digitalIo, "Value", &value))
    device->WriteRegister(KEST_REG_DIGITAL_IO, static_cast<uint8_t>(value & 0xff));
}
