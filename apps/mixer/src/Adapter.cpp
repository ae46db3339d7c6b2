/*
 * Builds a panel of clock controls for one audio adapter and keeps it in step with the card. The
 * constructor turns the model id into feature flags, then stacks the rows from top to bottom, each
 * builder taking the next free y and returning the one after its last row. Buttons carry a command
 * number, which buttonClicked turns into a control write through Set. State comes back the other
 * way: Update takes a block of shared controls and refreshes the widgets, caching some shown
 * values so that unchanged ones are not redrawn. A row the card lacks leaves its slot null, so
 * slot numbers keep matching source numbers.
 */
#include "Adapter.h"

#include <cstdio>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>
#include <widgets/InterfaceFont.h>

namespace adapter {

// The order is part of the contract: an entry's index is the source number the card reports, the
// clock button slot and the offset from the first command. BuildSrcRows also relies on "Digital In
// 1" being entry 4. The list is built on first call and lives until exit, so the returned
// reference can be kept.
const juce::StringArray& GeneralSources() {
  static const juce::StringArray list{"Internal",     "External",     "Header",       "Vlink",        "Digital In 1",
                                      "Digital In 2", "Digital In 3", "Digital In 4", "Digital In 5", "Digital In 6",
                                      "Digital In 7", "Digital In 8", "AES50"};
  return list;
}
const juce::StringArray& DezuSources() {
  static const juce::StringArray list{"Internal", "External", "Header", "Digital In 1", "Digital In 2"};
  return list;
}
const juce::StringArray& ThunderboltSources() {
  static const juce::StringArray list{"Internal", "External", "External/2", "External/4", "AES A", "AES B"};
  return list;
}
const juce::StringArray& VestraNSources() {
  static const juce::StringArray list{"Internal",    "Word clock",    "AES In 1-2",
                                      "AES In 9-10", "Optical In 1", "Optical In 2"};
  return list;
}
const juce::StringArray& RateNames() {
  static const juce::StringArray list{"44.1 kHz", "48.0 kHz", "88.2 kHz", "96.0 kHz", "176.4 kHz", "192.0 kHz"};
  return list;
}

// Judges by the low byte of the model id alone, so the high byte may differ between cards that
// pass.
bool IsThunderbolt(USHORT model) {
  const int low = model & 0xFF;
  return low == 0x14 || low == 0x16;
}

// Turns a measured rate into a steady number for display. A reading inside a window becomes that
// window's nominal rate, so 44103 gives 44100. Any other reading is cut down to a step that grows
// with the rate.
ULONG SnapSampleRate(ULONG f) {
  struct Window {
    ULONG low, high, rate;
  };
  static constexpr Window kWindows[] = {
      {7975, 8025, 8000},       {9975, 10025, 10000},     {11000, 11050, 11025},    {15975, 16025, 16000},
      {19975, 20025, 20000},    {22025, 22075, 22050},    {24975, 25025, 25000},    {31975, 32025, 32000},
      {44040, 44070, 44056},    {44090, 44120, 44100},    {44130, 44160, 44144},    {47927, 47972, 47952},
      {47975, 48025, 48000},    {48028, 48073, 48048},    {49975, 50025, 50000},    {88087, 88137, 88112},
      {88175, 88225, 88200},    {88263, 88313, 88288},    {95975, 96025, 96000},    {176199, 176249, 176224},
      {176375, 176425, 176400}, {176551, 176601, 176576}, {191975, 192025, 192000}, {199975, 200025, 200000},
  };
  // The windows do not overlap, so their order in the table does not affect the result.
  for (const Window& w : kWindows)
    if (f >= w.low && f <= w.high) return w.rate;
  // Integer division drops the remainder, so this rounds down: 101999 becomes 101000, and in the
  // 250 Hz band below, 43210 becomes 43000.
  if (f > 100000) return f / 1000 * 1000;
  if (f > 50000) return f / 500 * 500;
  if (f > 25000) return f / 250 * 250;
  if (f > 12500) return f / 125 * 125;
  // Doubling first gives steps of 62.5 Hz in integer arithmetic: 8100 doubles to 16200, is cut to
  // 16125, and halves to 8062.
  return (2 * f / 125 * 125) / 2;
}

namespace {
void Colours(juce::Component* c, juce::uint32 button, juce::uint32 bottom, juce::uint32 text) {
  c->setColour(juce::TextButton::buttonColourId, juce::Colour(button));
  c->setColour(VornButtonColourIds::gradientBottomColourId, juce::Colour(bottom));
  c->setColour(juce::TextButton::textColourOffId, juce::Colour(text));
}
void Dark(juce::Component* c) { Colours(c, 0xff2f2f2f, 0xff202020, 0xffaeaeae); }
void Green(juce::Component* c) { Colours(c, 0xff00ff00, 0xff008000, 0xff000000); }
}  // namespace

// Shows a measured rate as text. Up to and including 2500 counts as no signal, up to 1000000 is
// shown in Hz after snapping, and more is shown in MHz. A null indicator is accepted, so Update
// can pass slots that were never built. With recolour false the colours stay as they are, for
// displays whose colour reports something other than the rate.
void SetRateIndicator(Indicator* indicator, ULONG f, bool recolour) {
  if (indicator == nullptr) return;
  char text[64];
  if (f <= 2500) {
    indicator->setButtonText("Not Present");
    if (recolour) Dark(indicator);
    return;
  }
  if (f <= 1000000) {
    std::snprintf(text, sizeof text, "%lu Hz", static_cast<unsigned long>(SnapSampleRate(f)));
  } else {
    // Rounded to 100 kHz in integers, then shown in MHz with its tenth.
    const unsigned long rounded = (static_cast<unsigned long>(f) + 50000UL) / 100000UL * 100000UL;
    // 24576000 plus 50000 is 24626000, which is cut to 24600000 and printed as "24.6 MHz".
    std::snprintf(text, sizeof text, "%3.1lf MHz", static_cast<double>(rounded) / 1e6);
  }
  indicator->setButtonText(text);
  if (recolour) Green(indicator);
}

}  // namespace adapter

using namespace adapter;
namespace models = vorn::models;

namespace {
constexpr int kHeadingWidth = kPanelWidth - 6;
constexpr juce::uint32 kRowColour = 0xffaeaeae;
// Indexed by command - 0x1021, so the order must follow the SRC buttons made in BuildSrcRows:
// command 0x1024 picks entry 3, CONTROL_DIO4_SRC_MODE.
constexpr USHORT kSrcModeControls[8] = {CONTROL_DIO1_SRC_MODE, CONTROL_DIO2_SRC_MODE, CONTROL_DIO3_SRC_MODE,
                                        CONTROL_DIO4_SRC_MODE, CONTROL_DIO5_SRC_MODE, CONTROL_DIO6_SRC_MODE,
                                        CONTROL_DIO7_SRC_MODE, CONTROL_DIO8_SRC_MODE};
juce::String TrimLabel(bool input, int first, int last) {
  return juce::String("Analog ") + (input ? "In " : "Out ") + juce::String(first) + "-" + juce::String(last);
}
void TrimColours(VornButton* b) {
  b->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff205e7b));
  b->setColour(VornButtonColourIds::gradientBottomOnColourId, juce::Colour(0xff194c64));
  b->setColour(VornButtonColourIds::bevelTopOnColourId, juce::Colour(0xff397390));
  b->setColour(VornButtonColourIds::bevelSideOnColourId, juce::Colour(0xff26576f));
  b->setColour(juce::TextButton::textColourOnId, juce::Colour(0xff92ddff));
}
// Reads the number AddButton stored. A component without the property yields 0, which matches no
// branch in buttonClicked.
int CommandOf(const juce::Component* c) { return static_cast<int>(c->getProperties()["cmdid"]); }
}  // namespace

// The flags must be set before any row is built, because the builders read them. HasVlAdat is
// asked just for cards that are neither Thunderbolt nor Dezu.
Adapter::Adapter(CMixerAPI* api, USHORT adapter) : api_(api), adapter_(adapter) {
  model_ = api_->GetDeviceId(adapter_);
  hasAes50_ = model_ == models::kRovide50;
  hasSrc_ = model_ == models::kDigraeSrc || model_ == models::kRovide50;
  trimChannels_ = model_ == models::kVestra16Tb ? 16 : model_ == models::kVestra8Tb ? 8 : 0;
  srcRows_ = model_ == models::kDezu4 ? 2 : 8;
  vestraN_ = model_ == models::kVestraNTb;
  thunderbolt_ = IsThunderbolt(model_);
  dezu_ = model_ == models::kDezu4 || model_ == models::kDezu2;
  vlinkAdat_ = !thunderbolt_ && !dezu_ && api_->HasVlAdat(adapter_);

  const juce::Justification centred = juce::Justification::centred;
  const juce::Justification right = juce::Justification::centredRight;
  AddLabel("Sample Clock", {4, 6, kHeadingWidth, 20}, centred, juce::Colours::white);
  AddLabel("Current Source:", {4, 27, 105, 20}, right, juce::Colour(kRowColour));
  currentSource_ = std::make_unique<Indicator>(juce::String(), juce::String());
  currentSource_->setBounds(111, 27, 105, 20);
  currentSource_->setColour(juce::TextButton::textColourOffId, juce::Colour(kRowColour));
  addAndMakeVisible(*currentSource_);
  AddLabel("Measured Rate:", {4, 48, 105, 20}, right, juce::Colour(kRowColour));
  rateLock_.reset(AddButton("Rate Lock", {4, 69, 105, 20}, 0x1001));
  cadenzo_.reset(AddButton("Cadenzo", {4, 90, 105, 20}, 0x1002));
  lockStatusBar_ = std::make_unique<LockStatusBar>(lockProgress_);
  lockStatusBar_->setBounds(111, 90, 105, 20);
  addAndMakeVisible(*lockStatusBar_);
  AddLabel("Preferred Clock Source", {4, 125, kHeadingWidth, 20}, centred, juce::Colours::white);

  // From here y is handed from builder to builder. With 13 clock rows it goes from 146 to 419, the
  // gap makes it 433, and eight converter rows after that end at 642.
  int y = BuildClockButtons(146);
  if (!vestraN_) y += 14;
  if (hasSrc_) y = BuildSrcRows(y);
  if (thunderbolt_ && api_->HasAnalogTrim(adapter_)) y = BuildConverterTrims(y);
  if (vestraN_) {
    identify_.reset(AddButton("Identify", {56, y + 14, 105, 20}, 0x1039));
    // Covers the gap of 14 above the Identify button plus one row of 21.
    y += 35;
  }
  if (dezu_) y = BuildCardTrims(y);
  // The height is known only now, since the number of rows depends on the model and on what the
  // card answered.
  setSize(kPanelWidth, y);
}

Adapter::~Adapter() {
  // The bar reads lockProgress_ while it animates: it goes first.
  lockStatusBar_.reset();
}

// The panel owns the label through labels_, and the returned pointer is borrowed. It stays valid
// when labels_ grows, because the vector moves the unique_ptrs and not the labels. Labels let
// mouse clicks through.
juce::Label* Adapter::AddLabel(const juce::String& text, juce::Rectangle<int> bounds, juce::Justification j,
                               juce::Colour colour) {
  auto label = std::make_unique<juce::Label>(juce::String(), text);
  label->setFont(InterfaceFont::Get());
  label->setJustificationType(j);
  label->setColour(juce::Label::textColourId, colour);
  label->setBounds(bounds);
  label->setInterceptsMouseClicks(false, false);
  addAndMakeVisible(*label);
  labels_.push_back(std::move(label));
  return labels_.back().get();
}

// Returns a button the caller must take into a unique_ptr, since adding a child to a JUCE
// component does not transfer ownership. The command goes into the "cmdid" property, and this
// single listener uses it to tell the buttons apart.
VornButton* Adapter::AddButton(const juce::String& text, juce::Rectangle<int> bounds, int command) {
  auto* button = new VornButton(text, juce::String());
  button->setButtonText(text);
  button->setBounds(bounds);
  button->getProperties().set("cmdid", command);
  button->addListener(this);
  addAndMakeVisible(*button);
  return button;
}

// Ownership passes to the caller as with AddButton, but there is no command and no listener, so a
// click on a display does nothing here.
Indicator* Adapter::AddDisplay(juce::Rectangle<int> bounds) {
  auto* display = new Indicator(juce::String(), juce::String());
  display->setBounds(bounds);
  addAndMakeVisible(*display);
  return display;
}

// Builds one row for each source the card has and returns the y below the last one. Slot i stands
// for source i even when earlier sources are missing; y moves on only for rows that are built. On
// a Vestra N card without the AES bit, slots 0 and 1 are filled, slots 2 to 5 stay null, and 146
// becomes 188.
int Adapter::BuildClockButtons(int y) {
  const juce::StringArray* names = &GeneralSources();
  int count = 13, first = 0x1003, x = 4;
  std::array<bool, 13> built{};
  built.fill(true);
  if (model_ == models::kDezu2) {
    names = &DezuSources(), count = 4, first = 0x101C;
  } else if (model_ == models::kDezu4) {
    names = &DezuSources(), count = 5, first = 0x101C;
  } else if (vestraN_) {
    names = &VestraNSources(), count = 6, first = 0x1016, x = 56;
    const bool aes = api_->IsNInfoBit10Set(adapter_);
    ULONG info = 0;
    // The optical inputs need the AES bit, a successful read (result 0) and bit 0 of the info
    // word. A failed read hides them.
    const bool optical =
        aes && api_->GetControl(adapter_, LINE_VESTRA, LINE_NO_SOURCE, CONTROL_N_INFO, 0, &info, sizeof info) == 0 &&
        (info & 1) != 0;
    built[2] = built[3] = aes;
    built[4] = built[5] = optical;
  } else if (thunderbolt_) {
    names = &ThunderboltSources(), count = 6, first = 0x1010, x = 56;
  } else {
    built[12] = hasAes50_;
  }
  const bool displays = !thunderbolt_;
  for (int i = 0; i < count; ++i) {
    if (!built[static_cast<size_t>(i)]) continue;
    VornButton* b = AddButton((*names)[i], {x, y, 105, 20}, first + i);
    // All clock buttons share one radio group, so switching one on makes JUCE switch the others
    // off. buttonClicked and Update depend on this and never clear the old choice themselves.
    b->setRadioGroupId(1);
    clockButtons_[static_cast<size_t>(i)].reset(b);
    // Thunderbolt cards get a display for slot 0 alone, which matches the single counter Update
    // reads for them.
    if (displays || i == 0) rateDisplays_[static_cast<size_t>(i)].reset(AddDisplay({111, y, 105, 20}));
    y += 21;
  }
  // The first source's display serves as the "Measured Rate:" field, so it moves up beside that
  // label and leaves its own row with just the button.
  if (rateDisplays_[0] != nullptr) rateDisplays_[0]->setBounds(111, 48, 105, 20);
  return y;
}

// Adds an enable button and a ratio display for each of srcRows_ inputs. Update dereferences these
// slots without a null check whenever hasSrc_ is set, so every row up to srcRows_ must be built.
int Adapter::BuildSrcRows(int y) {
  AddLabel("Sample Rate Converter", {4, y, kHeadingWidth, 20}, juce::Justification::centred, juce::Colours::white);
  AddLabel("SRC Enable", {4, y + 20, 105, 20}, juce::Justification::centred, juce::Colour(kRowColour));
  AddLabel("SRC Ratio", {111, y + 20, 105, 20}, juce::Justification::centred, juce::Colour(kRowColour));
  y += 41;
  for (int n = 1; n <= srcRows_; ++n, y += 21) {
    const size_t i = static_cast<size_t>(n - 1);
    // Row 1 takes entry 4, "Digital In 1", and command 0x1021, the first of the range
    // buttonClicked maps to the SRC mode controls.
    srcButtons_[i].reset(AddButton(GeneralSources()[3 + n], {4, y, 105, 20}, 0x1020 + n));
    srcDisplays_[i].reset(AddDisplay({111, y, 105, 20}));
  }
  return y;
}

// Slots 0 to 3 are inputs and 4 to 7 outputs, four channels each: j = 5 gives first = 5 and
// "Analog Out 5-8". The same j offsets the control id, the command and the converterTrim entry in
// Update, so it must not be renumbered. With fewer than 8 trim channels nothing is added and y
// comes back unchanged.
int Adapter::BuildConverterTrims(int y) {
  if (trimChannels_ < 8) return y;
  AddLabel("Analog Trim", {4, y, kHeadingWidth, 20}, juce::Justification::centred, juce::Colours::white);
  y += 21;
  for (int j = 0; j < 8; ++j) {
    // An 8-channel card has two groups per direction, so slots 2, 3, 6 and 7 stay null and take no
    // space.
    if (trimChannels_ == 8 && (j % 4) >= 2) continue;
    const size_t i = static_cast<size_t>(j);
    const int first = 4 * (j % 4) + 1;
    trimLabels_[i] = AddLabel(TrimLabel(j < 4, first, first + 3), {4, y, 115, 20}, juce::Justification::centredLeft,
                              juce::Colour(kRowColour));
    VornButton* b = AddButton("+4 dBu", {121, y, 95, 20}, 0x1029 + j);
    TrimColours(b);
    // Starting from 0 means that a read which writes nothing shows "+4 dBu".
    ULONG value = 0;
    api_->GetControl(adapter_, LINE_VESTRA, LINE_NO_SOURCE, static_cast<USHORT>(CONTROL_TRIM_AIN_1_4 + j), 0, &value,
                     sizeof value);
    b->setToggleState(value != 0, juce::dontSendNotification);
    b->setButtonText(value != 0 ? "-10 dBV" : "+4 dBu");
    trimButtons_[i].reset(b);
    y += 21;
  }
  return y;
}

// Slots 0 to 2 are input pairs and 3 to 5 output pairs: k = 4 gives first = 3 and "Analog Out
// 3-4". It fills the same trimButtons_ and trimLabels_ arrays as BuildConverterTrims, and
// cardTrims_ tells Update to refresh them with the card texts.
int Adapter::BuildCardTrims(int y) {
  cardTrims_ = true;
  AddLabel("Analog Trim", {4, y, kHeadingWidth, 20}, juce::Justification::centred, juce::Colours::white);
  y += 21;
  for (int k = 0; k < 6; ++k) {
    ULONG value = 0;
    // A control the card does not answer gets no row. Its slot stays null and the next row closes
    // the gap.
    if (api_->GetControl(adapter_, LINE_ADAPTER, LINE_NO_SOURCE, static_cast<USHORT>(CONTROL_AIN12_TRIM + k), 0,
                         &value, sizeof value) != 0)
      continue;
    const size_t i = static_cast<size_t>(k);
    const int first = 2 * (k % 3) + 1;
    trimLabels_[i] = AddLabel(TrimLabel(k < 3, first, first + 1), {4, y, 115, 20}, juce::Justification::centredLeft,
                              juce::Colour(kRowColour));
    VornButton* b = AddButton("+20 dBu FS", {121, y, 95, 20}, 0x103A + k);
    TrimColours(b);
    b->setToggleState(value != 0, juce::dontSendNotification);
    b->setButtonText(value != 0 ? "Variable" : "+20 dBu FS");
    trimButtons_[i].reset(b);
    y += 21;
  }
  return y;
}

// Searches the direct children and returns a borrowed pointer, or null if no button has the
// command. The check for the property keeps buttons without a command from matching 0.
juce::Button* Adapter::FindCommand(int command) const {
  for (auto* child : getChildren())
    if (auto* button = dynamic_cast<juce::Button*>(child))
      if (button->getProperties().contains("cmdid") && CommandOf(button) == command) return button;
  return nullptr;
}

// Tests the families in the same order as BuildClockButtons, so the names agree with the buttons
// even for a model that sets more than one flag.
const juce::StringArray& Adapter::SourceList() const {
  if (dezu_) return DezuSources();
  if (vestraN_) return VestraNSources();
  if (thunderbolt_) return ThunderboltSources();
  return GeneralSources();
}

// The result of the write is not reported to the caller. The button shows what was asked for, and
// a later Update brings in what the card reports.
void Adapter::Set(USHORT destination, USHORT control, ULONG value) {
  api_->SetControl(adapter_, destination, LINE_NO_SOURCE, control, 0, value);
}

// Fills the panel as soon as it is shown. If the read fails, the widgets keep what they had.
void Adapter::visibilityChanged() {
  if (!isVisible()) return;
  SharedControlsBlock block{};
  if (api_->GetControl(adapter_, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS, 0, &block,
                       sizeof block) == 0)
    Update(block);
}

// Each branch sets the new toggle state itself and then writes it to the card; b is the opposite
// of the state before the click. The toggles are set with dontSendNotification so that they do not
// call the listener again.
void Adapter::buttonClicked(juce::Button* button) {
  const int command = CommandOf(button);
  const bool b = !button->getToggleState();
  if (command == 0x1001) {
    button->setToggleState(b, juce::dontSendNotification);
    Set(LINE_ADAPTER, CONTROL_CLOCKRATE_LOCK, b);
  } else if (command == 0x1002) {
    bool on = b;
    if (vestraN_) {
      ULONG preferred = 0;
      api_->GetControl(adapter_, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, &preferred, sizeof preferred);
      // On a Vestra N card whose preferred source is 0, the click cannot switch Cadenzo off. Since
      // preferred starts at 0, a read that writes nothing has the same effect.
      if (preferred == 0) on = true;
    }
    button->setToggleState(on, juce::dontSendNotification);
    Set(LINE_ADAPTER, CONTROL_CADENZO_ENABLE, on);
    // Makes the next Update draw the lock status again even if the status word has not changed.
    shownLockStatus_ = kUnshown;
  } else if (command >= 0x1003 && command <= 0x1020) {
    // The written value is a family base plus the source's slot: 0x1005 gives 258, 0x1018 gives
    // 514 and 0x101E gives 770. The Thunderbolt and Vestra N ranges share the base 512.
    ULONG value;
    if (command <= 0x100F)
      value = 256 + static_cast<ULONG>(command - 0x1003);
    else if (command <= 0x1015)
      value = 512 + static_cast<ULONG>(command - 0x1010);
    else if (command <= 0x101B)
      value = 512 + static_cast<ULONG>(command - 0x1016);
    else
      value = 768 + static_cast<ULONG>(command - 0x101C);
    // Set to true and not to b: clicking the chosen source again must not leave the group without
    // a choice.
    button->setToggleState(true, juce::dontSendNotification);
    Set(LINE_ADAPTER, CONTROL_CLOCKSOURCE_PREFERRED, value);
  } else if (command >= 0x1021 && command <= 0x1028) {
    button->setToggleState(b, juce::dontSendNotification);
    Set(LINE_ADAPTER, kSrcModeControls[command - 0x1021], b);
  } else if (command >= 0x1029 && command <= 0x1030) {
    button->setToggleState(b, juce::dontSendNotification);
    button->setButtonText(b ? "-10 dBV" : "+4 dBu");
    Set(LINE_VESTRA, static_cast<USHORT>(CONTROL_TRIM_AIN_1_4 + (command - 0x1029)), b);
  } else if (command == 0x1039) {
    button->setToggleState(true, juce::dontSendNotification);
    Set(LINE_VESTRA, CONTROL_IDENTIFY, 1);
    // Starts the count that Update carries on. Pressing again while it runs starts it over.
    identifyCount_ = 1;
  } else if (command >= 0x103A && command <= 0x103F) {
    button->setToggleState(b, juce::dontSendNotification);
    button->setButtonText(b ? "Variable" : "+20 dBu FS");
    Set(LINE_ADAPTER, static_cast<USHORT>(CONTROL_AIN12_TRIM + (command - 0x103A)), b);
  }
}

// Sets the text and colours but not the fill. Callers set lockProgress_ themselves, and Update
// calls Refresh once both are settled.
void Adapter::ShowLockStatus(const juce::String& text, juce::uint32 background, juce::uint32 bar,
                             juce::uint32 textColour) {
  lockStatusText_ = text;
  lockStatusBar_->Show(text, juce::Colour(background), juce::Colour(bar), juce::Colour(textColour));
}

// Brings the widgets in line with one block. Without bit 1 in the flags the block is ignored
// entirely, so the Identify count does not advance either. Toggles are set without notification,
// otherwise a refresh would be sent back to the card as a click.
void Adapter::Update(const SharedControlsBlock& block) {
  if ((block.flags & 2) == 0) return;

  // 1. The mixer lock enables every widget that sets something.
  const UCHAR lock = static_cast<UCHAR>(block.mixerLock);
  if (lock != shownMixerLock_) {
    shownMixerLock_ = lock;
    const bool enabled = lock == 0;
    rateLock_->setEnabled(enabled);
    cadenzo_->setEnabled(enabled);
    for (auto& b : clockButtons_)
      if (b) b->setEnabled(enabled);
    for (auto& b : trimButtons_)
      if (b) b->setEnabled(enabled);
    for (auto& b : srcButtons_)
      if (b) b->setEnabled(enabled);
  }

  // 2. Current source.
  const ULONG source = block.clockSource;
  const juce::StringArray& list = SourceList();
  // A source number beyond the list leaves the previous name in place.
  if (source < static_cast<ULONG>(list.size())) currentSource_->setButtonText(list[static_cast<int>(source)]);

  // 3. Preferred source, reported without its family base.
  ULONG p = block.clockSourcePreferred;
  if (p >= 300) p -= 300;
  if (p >= 200) p -= 200;
  if (p >= 100) p -= 100;
  if (p < 13) {
    // The slot may be null when this card has no such source. Switching this button on clears the
    // previous one through the radio group.
    VornButton* b = clockButtons_[p].get();
    if (b != nullptr && !b->getToggleState()) b->setToggleState(true, juce::dontSendNotification);
  }

  // 4. Rate lock.
  rateLock_->setToggleState(block.clockRateLock != 0, juce::dontSendNotification);

  // 5. Cadenzo.
  const ULONG e = block.cadenzoEnable, st = block.cadenzoStatus;
  if ((e != 0) != cadenzo_->getToggleState()) {
    cadenzo_->setToggleState(e != 0, juce::dontSendNotification);
    shownLockStatus_ = kUnshown;
  }
  // Source 0 is "Internal" in every list; with it, the status is still shown while Cadenzo is off.
  // For other sources, resetting shownLockStatus_ ensures that the status is drawn anew once
  // Cadenzo is enabled, even if the word is the same.
  if (e == 0 && source != 0) {
    ShowLockStatus("Disabled", 0xff2f2f2f, 0xff202020, 0xff808080);
    lockProgress_ = 0.0;
    shownLockStatus_ = kUnshown;
  } else if (st != shownLockStatus_) {
    shownLockStatus_ = st;
    // Vestra N cards count any nonzero status as locked. On the others bit 0 means locked, bit 1
    // out of range, and bits 2 to 5 give the progress.
    const bool locked = vestraN_ ? st != 0 : (st & 1) != 0;
    if (locked) {
      ShowLockStatus("Locked", 0xff008000, 0xff00ff00, 0xff000000);
      lockProgress_ = 0.9999;
    } else if (!vestraN_ && (st & 2) != 0) {
      ShowLockStatus("Out of range", 0xff2f2f2f, 0xff202020, 0xff808080);
      lockProgress_ = 0.0;
    } else {
      ShowLockStatus("Working", 0xffb8860b, 0xffffff00, 0xff000000);
      if (vestraN_) {
        lockProgress_ = 1.0;
      } else {
        static constexpr double kSteps[] = {0.2, 0.4, 0.6, 0.8};
        // The highest set bit wins because later passes overwrite earlier ones: 0x0C has bits 2
        // and 3 set and ends at 0.4. With none of the four set, the fill keeps its earlier value.
        for (int bit = 2; bit <= 5; ++bit)
          if (st & (1UL << bit)) lockProgress_ = kSteps[bit - 2];
      }
    }
  }
  lockStatusBar_->Refresh();

  // 6. The module on expansion port 2 behind the Vlink source.
  Indicator* vlinkDisplay = rateDisplays_[3].get();
  if (vlinkAdat_) {
    const ULONG module = block.vlinkModuleType[1];
    if (module != shownModule_) {
      shownModule_ = module;
      if (module == 0) {
        // Clearing the flag also stops step 7 from turning the display green again, so this step
        // has to come before the rates. Module types above 3 change neither the flag nor the
        // colour.
        vlinkPresent_ = false;
        if (vlinkDisplay) Dark(vlinkDisplay);
      } else if (module <= 3) {
        vlinkPresent_ = true;
      }
    }
    const ULONG lock1 = block.vlinkAdatInLock[2], lock2 = block.vlinkAdatInLock[3];
    if (lock1 != shownAdatLock1_ || lock2 != shownAdatLock2_) {
      shownAdatLock1_ = lock1;
      shownAdatLock2_ = lock2;
      if (vlinkDisplay)
        vlinkDisplay->setTooltip(juce::String("ADAT In 1: ") + (lock1 ? "Locked" : "Unlocked") +
                                 "\nADAT In 2: " + (lock2 ? "Locked" : "Unlocked"));
    }
  }

  // 7. Measured rates (counter k is frequencyCounter[k - 1]).
  auto counter = [&](int k) { return static_cast<ULONG>(block.frequencyCounter[k - 1]); };
  // May return null for a row that was not built; SetRateIndicator accepts that.
  auto display = [&](int i) { return rateDisplays_[static_cast<size_t>(i)].get(); };
  if (dezu_) {
    for (int i = 0; i < 3; ++i) SetRateIndicator(display(i), counter(i + 1), true);
    // Counters 4 and 5 are skipped so that "Digital In 1" reads counter 6, the same one the
    // general layout uses for it.
    SetRateIndicator(display(3), counter(6), true);
    SetRateIndicator(display(4), counter(7), true);
  } else if (thunderbolt_) {
    SetRateIndicator(display(0), counter(1), true);
  } else {
    for (int i = 0; i < 3; ++i) SetRateIndicator(display(i), counter(i + 1), true);
    SetRateIndicator(display(3), counter(4), vlinkPresent_);
    // Slot i reads counter i + 2, so slots 4 to 11 take counters 6 to 13 and counter 5 is not
    // shown.
    for (int i = 4; i <= 11; ++i) SetRateIndicator(display(i), counter(i + 2), true);
    // The colour is left alone because step 8 sets it from the status word.
    if (hasAes50_) SetRateIndicator(display(12), counter(14), false);
  }

  // 8. AES50 status (the driver leaves the word 0).
  if (hasAes50_ && block.reserved2 != shownAes50_) {
    shownAes50_ = block.reserved2;
    if (Indicator* d = display(12)) {
      char text[40];
      std::snprintf(text, sizeof text, "AES50 Status: %08lx", static_cast<unsigned long>(shownAes50_));
      d->setTooltip(text);
      // Green needs bits 22 and 23 set, and bits 20 and 12 to 15 clear; other bits do not matter,
      // so 0xC00F00 passes. Failing that, bit 20 alone decides between red and dark.
      if ((shownAes50_ & 0xD0F000) == 0xC00000)
        Green(d);
      else if (shownAes50_ & (1UL << 20))
        Colours(d, 0xffff0000, 0xff8b0000, 0xffffffff);
      else
        Dark(d);
    }
  }

  // 9. Rate converters of the digital inputs.
  if (hasSrc_) {
    for (int n = 0; n < srcRows_; ++n) {
      const bool mode = block.dioSrcMode[n] != 0;
      const ULONG r = block.dioSrcRatio[n];
      srcButtons_[static_cast<size_t>(n)]->setToggleState(mode, juce::dontSendNotification);
      Indicator* d = srcDisplays_[static_cast<size_t>(n)].get();
      // Both 0 and all ones stand for "no ratio". 0 reads "Unknown", while all ones reads "No
      // Input" or "SRC Off" depending on whether the converter is enabled.
      if (r == 0xFFFFFFFFUL || r == 0) {
        Dark(d);
        d->setButtonText(r == 0 ? "Unknown" : mode ? "No Input" : "SRC Off");
      } else {
        Green(d);
        char text[32];
        // The ratio is fixed point with 16 fraction bits: 0x18000 is 98304, and divided by 65536
        // it prints as "1.500 : 1".
        std::snprintf(text, sizeof text, "%1.3f : 1", r / 65536.0);
        d->setButtonText(text);
      }
    }
  }

  // 10. Converter trims: the text follows the card, the toggle is left.
  if (thunderbolt_)
    for (size_t j = 0; j < 8; ++j)
      if (trimButtons_[j]) trimButtons_[j]->setButtonText(block.converterTrim[j] ? "-10 dBV" : "+4 dBu");

  // 11. Identify lasts four slow refreshes.
  if (identifyCount_ >= 1 && identifyCount_ <= 3) {
    // The click sets 1, three refreshes raise it to 4, and the fourth releases the button and
    // writes 0 to the card. At 0 neither branch runs.
    ++identifyCount_;
  } else if (identifyCount_ == 4) {
    if (identify_) identify_->setToggleState(false, juce::dontSendNotification);
    Set(LINE_VESTRA, CONTROL_IDENTIFY, 0);
    identifyCount_ = 0;
  }

  // 12. Card trims.
  if (cardTrims_)
    for (size_t k = 0; k < 6; ++k)
      if (trimButtons_[k]) trimButtons_[k]->setButtonText(block.analogTrim[k] ? "Variable" : "+20 dBu FS");
}
