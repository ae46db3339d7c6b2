/*
 * Edits the settings that the driver keeps for each card in one 32-bit word: place in the list,
 * channel mode and device channel mode. The constructor builds the controls and then reads each
 * card into records, where the word is unpacked into fields. Moves and mode choices change only
 * those fields, through selectedRecord, which SelectPosition must have set first. Save and Restart
 * pack the fields again and write the words that differ from what the card holds now, while Cancel
 * writes nothing. Choosing a list entry is the one edit-time action that reaches the hardware,
 * because it also flashes the converter's lamps.
 */
#include "dialogs/AdapterSettings.h"

#include <cstdio>
#include <cstring>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>

#include "dialogs/ProgramServices.h"

namespace {

// The index is the toggle's place in modeToggles and, plus one, in modeButtons, whose entry 0 is
// Auto. The value 0 must stay out of this table, since SetChannelMode takes 0 to mean Auto.
constexpr int kChannelModes[6] = {2, 4, 8, 16, 24, 32};
constexpr int kDeviceChannelModes[2] = {2, 8};
// Stands for a card without a configuration word, both when reading and when writing. PackCardId
// leaves bit 31 clear, so packed settings can't collide with it.
constexpr ULONG kNoConfigWord = 0xFFFFFFFF;

namespace models = vorn::models;

const juce::Colour kBackground(0xff3f3f3f);
const juce::Colour kOutline(0x66ffffff);
const juce::Colour kButton(0xff4b4b4b);

// Compares the low byte alone, so the full ULONG read from the driver and the USHORT from
// GetDeviceId give the same answer.
bool IsThunderbolt(ULONG deviceId)
{
    const ULONG bridge = deviceId & 0xFF;
    return bridge == models::kKcTb || bridge == models::kKcTb3;
}

// Digrae cards keep a word from firmware 12.11; every Thunderbolt-attached model and the PCIe
// analog cards keep one.
bool KeepsConfigWord(ULONG id, ULONG firmware)
{
    if (id == models::kDigrae || id == models::kDigraeSrc || id == models::kRovide50)
    {
        // The major version is in the low byte and the minor in the 16 bits above it. Firmware
        // 12.11 arrives as 0x0B0C, giving major 12 and minor 11, which passes; 12.10 is 0x0A0C and
        // does not.
        const ULONG major = firmware & 0xFF;
        const ULONG minor = (firmware >> 8) & 0xFFFF;
        return major > 12 || (major == 12 && minor > 10);
    }
    return IsThunderbolt(id) || id == models::kDezu4 || id == models::kDezu2 || id == models::kPcieAnalog35;
}

// The result caps the modes that SelectPosition shows: 16 hides the 24 and 32 channel toggles, and
// a model not listed here gets all six.
int ChannelCountOf(USHORT deviceId)
{
    switch (deviceId)
    {
        case models::kDezu4:
        case models::kDezu2:
        case models::kPcieAnalog35:
        case models::kVestra8Tb:
        case models::kKestTb:
        case models::kKestTb3:
            return 16;
        default:
            return 32;
    }
}

// A static inside the function is built on first use, so the counter can be replaced or read at
// any point of start-up.
std::function<juce::uint32()>& MillisecondCounter()
{
    static std::function<juce::uint32()> counter = [] { return juce::Time::getMillisecondCounter(); };
    return counter;
}

void StyleTextButton(juce::TextButton& b)
{
    b.setColour(juce::TextButton::buttonColourId, kButton);
    b.setColour(juce::TextButton::buttonOnColourId, kButton);
    b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
}

void StyleGroup(juce::GroupComponent& g)
{
    g.setColour(juce::GroupComponent::outlineColourId, kOutline);
    g.setColour(juce::GroupComponent::textColourId, juce::Colours::white);
}

// Group 0 leaves the toggle independent. In a non-zero group a click on a lit toggle leaves it lit
// and lighting one clears its siblings, so the list, the channel modes and the device modes each
// need their own number.
void StyleToggle(juce::ToggleButton& t, int radioGroup)
{
    t.setColour(juce::ToggleButton::textColourId, juce::Colours::white);
    if (radioGroup != 0)
        t.setRadioGroupId(radioGroup, juce::dontSendNotification);
}

}  // namespace

// An empty function brings back JUCE's clock. A replacement must advance between calls, because
// Identify loops until 32 ms have passed on it.
void AdapterSettings::SetMillisecondCounter(std::function<juce::uint32()> counter)
{
    MillisecondCounter() = counter ? std::move(counter) : [] { return juce::Time::getMillisecondCounter(); };
}

// The slot owns the component; the returned pointer is a borrowed one, good for as long as the
// slot keeps it. The button arrays hold such pointers.
template <typename C>
C* AdapterSettings::Add(std::unique_ptr<C>& slot, std::unique_ptr<C> component)
{
    slot = std::move(component);
    addAndMakeVisible(*slot);
    return slot.get();
}

AdapterSettings::AdapterSettings()
{
    if (auto* services = ProgramServices::Current())
        api = services->GetDriverClient();

    auto* listGroup = Add(adapterListGroup, std::make_unique<juce::GroupComponent>(juce::String(), "Adapter List"));
    listGroup->setBounds(0, 4, 330, 234);
    StyleGroup(*listGroup);

    for (int k = 0; k < kAdapters; ++k)
    {
        // Toggle k stands for list position k, not for adapter k. The text given here is a
        // placeholder that UpdateAdapterButtons replaces for each occupied position.
        auto* t = Add(positionToggles[static_cast<size_t>(k)],
                      std::make_unique<juce::ToggleButton>("Adapter " + juce::String(k)));
        t->setBounds(15, 20 + 26 * k, 300, 24);
        StyleToggle(*t, 1);
        t->addListener(this);
        positionButtons[static_cast<size_t>(k)] = t;
    }

    Add(moveUpButton, std::make_unique<juce::TextButton>("Move Up"))->setBounds(239, 354, 85, 24);
    Add(moveDownButton, std::make_unique<juce::TextButton>("Move Down"))->setBounds(239, 384, 85, 24);
    for (auto* b : {moveUpButton.get(), moveDownButton.get()})
    {
        StyleTextButton(*b);
        b->addListener(this);
    }

    auto* modeGroup = Add(channelModeGroup, std::make_unique<juce::GroupComponent>(juce::String(), "Channel Mode"));
    modeGroup->setBounds(0, 240, 330, 106);
    StyleGroup(*modeGroup);

    auto* autoButton = Add(autoToggle, std::make_unique<juce::ToggleButton>("Auto"));
    autoButton->setBounds(15, 260, 97, 24);
    // Auto stays outside the radio groups so that a second click can turn it off and lighting it
    // doesn't clear the chosen channel mode.
    StyleToggle(*autoButton, 0);
    autoButton->addListener(this);
    modeButtons[0] = autoButton;

    for (int i = 0; i < 6; ++i)
    {
        auto* t = Add(modeToggles[static_cast<size_t>(i)],
                      std::make_unique<juce::ToggleButton>(juce::String(kChannelModes[i]) + "-Channel"));
        // Fills two columns of three from top to bottom: i = 4, the 24-channel toggle, lands at x
        // 223 and y 260 + 26 = 286.
        t->setBounds(i < 3 ? 119 : 223, 260 + 26 * (i % 3), 97, 24);
        StyleToggle(*t, 2);
        t->addListener(this);
        modeButtons[static_cast<size_t>(i) + 1] = t;
    }

    auto* deviceGroup =
        Add(deviceModeGroup, std::make_unique<juce::GroupComponent>(juce::String(), "Device Channel Mode"));
    deviceGroup->setBounds(0, 352, 230, 56);
    StyleGroup(*deviceGroup);

    for (int i = 0; i < 2; ++i)
    {
        auto* t = Add(deviceModeToggles[static_cast<size_t>(i)],
                      std::make_unique<juce::ToggleButton>(juce::String(kDeviceChannelModes[i]) + "-Channel"));
        t->setBounds(i == 0 ? 15 : 119, 372, 97, 24);
        StyleToggle(*t, 3);
        t->addListener(this);
        deviceModeButtons[static_cast<size_t>(i)] = t;
    }

    // A read-only editor with its frame and background made transparent serves as a label that
    // wraps over several lines.
    auto* message = Add(restartMessage, std::make_unique<juce::TextEditor>());
    message->setMultiLine(true, true);
    message->setReadOnly(true);
    message->setCaretVisible(false);
    message->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    message->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    message->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    message->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    message->setText("The computer must be restarted for these changes to take effect.", false);
    message->setBounds(15, 408, 309, 40);

    Add(cancelButton, std::make_unique<juce::TextButton>("Cancel"))->setBounds(19, 446, 85, 24);
    Add(saveButton, std::make_unique<juce::TextButton>("Save"))->setBounds(123, 446, 85, 24);
    Add(restartButton, std::make_unique<juce::TextButton>("Restart"))->setBounds(227, 446, 85, 24);
    for (auto* b : {cancelButton.get(), saveButton.get(), restartButton.get()})
    {
        StyleTextButton(*b);
        b->addListener(this);
    }

    setSize(kWidth, kHeight);
    // Must come last, since it sets the state of the list, mode and move buttons made above.
    ReadAdapters();
}

// Explicit resets are needed for this order, as members left to themselves are destroyed in
// reverse order of declaration.
AdapterSettings::~AdapterSettings()
{
    // The children go in the order they were made.
    adapterListGroup.reset();
    for (auto& t : positionToggles)
        t.reset();
    moveUpButton.reset();
    moveDownButton.reset();
    channelModeGroup.reset();
    autoToggle.reset();
    for (auto& t : modeToggles)
        t.reset();
    deviceModeGroup.reset();
    for (auto& t : deviceModeToggles)
        t.reset();
    restartMessage.reset();
    cancelButton.reset();
    saveButton.reset();
    restartButton.reset();
}

void AdapterSettings::paint(juce::Graphics& g)
{
    g.fillAll(kBackground);
}

// Nothing to lay out: the constructor gives each child fixed bounds.
void AdapterSettings::resized() {}

// Clears the value before asking, so callers that ignore the result see 0 when there is no driver
// client. True means the driver returned 0; the remote client's call takes no source line, index
// or size.
bool AdapterSettings::GetValue(USHORT adapter, USHORT line, USHORT control, ULONG* value)
{
    *value = 0;
    if (api == nullptr)
        return false;
#if VORN_REMOTE_BUILD
    return api->GetControl(adapter, line, control, value) == 0;
#else
    return api->GetControl(adapter, line, LINE_NO_SOURCE, control, 0, value, sizeof *value) == 0;
#endif
}

bool AdapterSettings::SetValue(USHORT adapter, USHORT line, USHORT control, ULONG value)
{
    if (api == nullptr)
        return false;
#if VORN_REMOTE_BUILD
    return api->SetControl(adapter, line, control, value) == 0;
#else
    return api->SetControl(adapter, line, LINE_NO_SOURCE, control, 0, value) == 0;
#endif
}

// Bits 0-7 hold the position, 8-15 the channel mode, 16-19 the device mode code, 20-23 the fixed
// mode flag and 28-30 a field carried through unchanged. Position 2, mode 16, code 2 and flag 1
// give 0x00121002. Bits 24-27 and 31 come out as 0.
ULONG AdapterSettings::PackCardId(const AdapterRecord& r)
{
    return static_cast<ULONG>(r.position) | static_cast<ULONG>(r.channelMode) << 8 |
           static_cast<ULONG>(r.deviceModeCode & 0xF) << 16 | static_cast<ULONG>(r.fixedModeFlag & 0xF) << 20 |
           static_cast<ULONG>(r.wordBits28To30 & 7) << 28;
}

// The inverse of PackCardId; the two must change together. 0x00121002 gives position 2, mode 0x10
// = 16, device code 2 and flag 1.
void AdapterSettings::UnpackCardId(ULONG word, AdapterRecord* r)
{
    r->position = static_cast<UCHAR>(word & 0xFF);
    r->channelMode = static_cast<UCHAR>((word >> 8) & 0xFF);
    r->deviceModeCode = static_cast<UCHAR>((word >> 16) & 0xF);
    r->fixedModeFlag = static_cast<UCHAR>((word >> 20) & 0xF);
    r->wordBits28To30 = static_cast<UCHAR>((word >> 28) & 7);
}

// Returns 0 when the word was read and 1 otherwise. The two failures differ in what they leave
// behind: an unsupported card or an index out of range leaves kNoConfigWord, while a failed driver
// read leaves 0, because GetValue clears its output.
USHORT AdapterSettings::ReadCardId(USHORT adapter, ULONG* word)
{
    *word = kNoConfigWord;
    ULONG id = 0, firmware = 0;
    GetValue(adapter, LINE_ADAPTER, CONTROL_DEVICEID, &id);
    GetValue(adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV, &firmware);
    // The bounds test comes before the record is touched. Once set, the support flag stays set, so
    // a later failure to read the id or firmware doesn't withdraw it.
    if (adapter < kAdapters && KeepsConfigWord(id, firmware))
        records[adapter].cardWordSupported = 1;
    if (adapter >= kAdapters || records[adapter].cardWordSupported == 0)
        return 1;
    return GetValue(adapter, LINE_ADAPTER, CONTROL_DRV_CARDID, word) ? 0 : 1;
}

// Uses api without a check, so the caller must have made sure that it isn't null.
void AdapterSettings::ReadAdapter(USHORT j)
{
    AdapterRecord& r = records[j];
    const USHORT deviceId = api->GetDeviceId(j);
    if (api->GetAdapterName(j, r.modelName, nullptr, r.busText) != 0)
        return;  // the adapter information request failed: not listed
    r.present = 1;
#if !VORN_REMOTE_BUILD
    // The list names every Thunderbolt-attached model's bus plainly.
    if (IsThunderbolt(deviceId))
        std::snprintf(r.busText, sizeof r.busText, "Thunderbolt");
#endif

    ULONG word = kNoConfigWord;
    // Tells a real read failure from a card that simply keeps no word; only the first one blocks
    // writing later.
    const bool readFailed = ReadCardId(j, &word) != 0 && r.cardWordSupported != 0;
    if (word == kNoConfigWord)
    {
        // Without a word the card takes its own index as position, so it still gets a list entry,
        // with 16 channels and no Auto choice.
        r.position = static_cast<UCHAR>(j);
        r.channelMode = 16;
        r.deviceModeCode = 0;
        r.fixedModeFlag = 0;
        r.channelModeSelectable = 0;
        r.autoMode = 0;
        r.deviceChannelMode = 2;
    }
    else
    {
        UnpackCardId(word, &r);
        r.channelModeSelectable = IsThunderbolt(deviceId) ? 1 : 0;
        // Bit 20 is the low bit of fixedModeFlag: clear means Auto, and only for models that offer
        // the choice. Bit 17, tested next, is the value 2 within deviceModeCode. WriteAllCardIds
        // sets these same two bits.
        r.autoMode = (r.channelModeSelectable != 0 && (word & (1u << 20)) == 0) ? 1 : 0;
        r.deviceChannelMode = (word & (1u << 17)) != 0 ? 8 : 2;
    }
    // A word that could not be read shows as the word 0, but is never written back over the
    // card's real one.
    r.wordUnknown = readFailed ? 1 : 0;
    r.channelCount = static_cast<UCHAR>(ChannelCountOf(deviceId));
}

void AdapterSettings::ReadAdapters()
{
    int first = -1;
    if (api != nullptr)
    {
        for (USHORT j = 0; j < kAdapters; ++j)
        {
            ReadAdapter(j);
            if (first < 0 && records[j].present != 0)
                first = j;
        }
    }
    UpdateAdapterButtons();
    if (first >= 0)
    {
        // Selection goes by position, not by adapter index: if adapter 0 is the first one present
        // and its word says position 3, entry 3 is selected.
        SelectPosition(records[static_cast<size_t>(first)].position);
    }
    else
    {
        // Nothing to edit: no entry, and no mode to choose.
        for (auto* b : modeButtons)
            b->setEnabled(false);
        deviceModeGroup->setVisible(false);
        for (auto* b : deviceModeButtons)
            b->setVisible(false);
        moveUpButton->setEnabled(false);
        moveDownButton->setEnabled(false);
    }
}

// Returns a record index, or -1 for an empty position. Adapters that aren't present are skipped,
// and if two share a position the lower index is found.
int AdapterSettings::FindByPosition(int position) const
{
    for (int j = 0; j < kAdapters; ++j)
    {
        const AdapterRecord& r = records[static_cast<size_t>(j)];
        if (r.present != 0 && r.position == position)
            return j;
    }
    return -1;
}

void AdapterSettings::UpdateAdapterButtons()
{
    for (int p = 0; p < kAdapters; ++p)
    {
        auto* button = positionButtons[static_cast<size_t>(p)];
        const int j = FindByPosition(p);
        if (j < 0)
        {
            // The other entries keep their bounds, so an unoccupied position shows as a blank row.
            button->setVisible(false);
            continue;
        }
        const AdapterRecord& r = records[static_cast<size_t>(j)];
        char text[600];
        // Positions count from 0 but are shown from 1. Text beyond the buffer is cut, still
        // terminated.
        std::snprintf(text, sizeof text, "%d: %s via %s", p + 1, r.modelName, r.busText);
        const juce::String label(text);
        if (button->getButtonText() != label)
            button->setButtonText(label);
        button->setVisible(true);
    }
}

// Also serves as the refresh after an edit, so it sets toggles without notification; otherwise
// buttonClicked would be entered again. An empty position leaves the current selection alone.
void AdapterSettings::SelectPosition(int position)
{
    const int j = FindByPosition(position);
    if (j < 0)
        return;
    selectedRecord = static_cast<USHORT>(j);
    AdapterRecord& r = records[static_cast<size_t>(j)];

    for (int k = 0; k < kAdapters; ++k)
        positionButtons[static_cast<size_t>(k)]->setToggleState(k == position, juce::dontSendNotification);
    moveUpButton->setEnabled(r.position != 0);
    moveDownButton->setEnabled(r.position != 7);

    modeButtons[0]->setEnabled(r.channelModeSelectable != 0);
    modeButtons[0]->setToggleState(r.autoMode != 0, juce::dontSendNotification);
    for (int i = 0; i < 6; ++i)
    {
        auto* b = modeButtons[static_cast<size_t>(i) + 1];
        b->setEnabled(r.autoMode == 0);
        // A mode read from the card that isn't in kChannelModes leaves all six toggles unlit.
        b->setToggleState(kChannelModes[i] == r.channelMode, juce::dontSendNotification);
        b->setVisible(kChannelModes[i] <= r.channelCount);
    }
    channelModeGroup->setVisible(true);

    ULONG version = 0;
    GetValue(selectedRecord, LINE_ADAPTER, CONTROL_DRV_VERSION, &version);
    // The top byte of the version must be at least 3. A failed read leaves version 0, which hides
    // the device modes.
    const bool driverHasDeviceModes = (version >> 24) >= 3;
    const bool showDeviceModes = driverHasDeviceModes && r.channelMode >= 8;
    if (showDeviceModes)
    {
        for (int i = 0; i < 2; ++i)
            deviceModeButtons[static_cast<size_t>(i)]->setToggleState(kDeviceChannelModes[i] == r.deviceChannelMode,
                                                                      juce::dontSendNotification);
    }
    else if (driverHasDeviceModes)
    {
        // Below 8 channels the 8-channel device mode is dropped, so going from 8 to 4 and back to
        // 8 ends with 2. With an older driver the value stays as read, and saving keeps it.
        r.deviceChannelMode = 2;
    }
    for (auto* b : deviceModeButtons)
        b->setVisible(showDeviceModes);
    deviceModeGroup->setVisible(showDeviceModes);
}

// Mode 0 flips Auto; any other value becomes the channel mode. The channel mode is kept while Auto
// is on, so turning Auto off returns to it.
void AdapterSettings::SetChannelMode(int mode)
{
    AdapterRecord& r = records[selectedRecord];
    if (mode == 0)
    {
        r.autoMode = r.autoMode != 0 ? 0 : 1;
        modeButtons[0]->setToggleState(r.autoMode != 0, juce::dontSendNotification);
        for (int i = 0; i < 6; ++i)
        {
            auto* b = modeButtons[static_cast<size_t>(i) + 1];
            b->setToggleState(r.autoMode == 0 && kChannelModes[i] == r.channelMode, juce::dontSendNotification);
            b->setEnabled(r.autoMode == 0);
        }
    }
    else
    {
        if (r.channelModeSelectable == 0)
        {
            modeButtons[0]->setToggleState(false, juce::dontSendNotification);
            modeButtons[0]->setEnabled(false);
        }
        r.channelMode = static_cast<UCHAR>(mode);
        for (int i = 0; i < 6; ++i)
            modeButtons[static_cast<size_t>(i) + 1]->setToggleState(kChannelModes[i] == mode,
                                                                    juce::dontSendNotification);
    }
    // The device mode group depends on the channel mode, so the whole selection is refreshed: with
    // a recent enough driver, choosing 4 hides the group and choosing 8 shows it.
    SelectPosition(r.position);
}

void AdapterSettings::SetDeviceChannelMode(int mode)
{
    records[selectedRecord].deviceChannelMode = static_cast<UCHAR>(mode);
    for (int i = 0; i < 2; ++i)
        deviceModeButtons[static_cast<size_t>(i)]->setToggleState(kDeviceChannelModes[i] == mode,
                                                                  juce::dontSendNotification);
}

// Swaps places with the neighbour, or moves into the gap if there is none. From position 2, the
// card at 1 gets 2 and this one gets 1. The neighbour must be looked up before this record's
// position changes, or the search could find this record itself.
void AdapterSettings::MoveUp()
{
    AdapterRecord& r = records[selectedRecord];
    const int c = r.position;
    // The position is an unsigned byte, so stepping up from 0 would wrap to 255.
    if (c == 0)
        return;
    const int other = FindByPosition(c - 1);
    if (other >= 0)
        records[static_cast<size_t>(other)].position = static_cast<UCHAR>(c);
    r.position = static_cast<UCHAR>(c - 1);
    UpdateAdapterButtons();
    SelectPosition(c - 1);
}

// The mirror of MoveUp, with the last position as its limit.
void AdapterSettings::MoveDown()
{
    AdapterRecord& r = records[selectedRecord];
    const int c = r.position;
    if (c >= kAdapters - 1)
        return;
    const int other = FindByPosition(c + 1);
    if (other >= 0)
        records[static_cast<size_t>(other)].position = static_cast<UCHAR>(c);
    r.position = static_cast<UCHAR>(c + 1);
    UpdateAdapterButtons();
    SelectPosition(c + 1);
}

void AdapterSettings::WriteAllCardIds()
{
    for (USHORT j = 0; j < kAdapters; ++j)
    {
        ULONG current = kNoConfigWord;
        // Reads the card again rather than trusting the word from start-up, so the comparison
        // below is with what the driver holds now.
        ReadCardId(j, &current);
        AdapterRecord& r = records[j];
        // Only what the list showed: an adapter that was not listed (its information request
        // failed, or it appeared later) or whose word was never read has nothing to write.
        if (r.cardWordSupported == 0 || r.present == 0 || r.wordUnknown != 0)
            continue;
        // Turns the edited choices back into the bits that ReadAdapter tests. A selectable card at
        // position 0 with Auto off, 8 channels and device mode 8 gets flag 1 and code 2, and packs
        // to 0x00120800.
        r.fixedModeFlag = (r.channelModeSelectable != 0 && r.autoMode == 0) ? 1 : 0;
        r.deviceModeCode = r.deviceChannelMode == 8 ? 2 : 0;
        ULONG word = PackCardId(r);
        // Ctrl is sampled while the click is handled and applies to each card that reaches this
        // point, replacing its settings.
        if (juce::ModifierKeys::currentModifiers.isCtrlDown())
            word = kNoConfigWord;  // the driver then keeps no configuration word for the card
        if (word != current)
            SetValue(j, LINE_ADAPTER, CONTROL_DRV_CARDID, word);
    }
}

void AdapterSettings::Identify(USHORT adapter)
{
    if (api == nullptr || !api->IsVestra(adapter))
        return;
    SetValue(adapter, LINE_VESTRA, CONTROL_IDENTIFY, 1);
    // The converter's lamps flash while the value is 1; the message thread waits.
    const auto& counter = MillisecondCounter();
    const juce::uint32 start = counter();
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 the difference is
    // still 32.
    while (counter() - start < 32)
        juce::Thread::yield();
    // Has to follow the wait, since the value 1 is what keeps the lamps flashing.
    SetValue(adapter, LINE_VESTRA, CONTROL_IDENTIFY, 0);
}

// The code is stored first, so it is set even when no DialogWindow encloses the component and
// there is no modal state to end.
void AdapterSettings::Exit(int code)
{
    exitCode = code;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(code);
}

void AdapterSettings::buttonClicked(juce::Button* button)
{
    for (int k = 0; k < kAdapters; ++k)
    {
        if (button == positionButtons[static_cast<size_t>(k)])
        {
            // Must precede Identify, which is given the selectedRecord that this call sets.
            SelectPosition(k);
            if (button->getToggleState())
                Identify(selectedRecord);
            return;
        }
    }
    if (button == moveUpButton.get())
        return MoveUp();
    if (button == moveDownButton.get())
        return MoveDown();
    if (button == modeButtons[0])
        return SetChannelMode(0);
    for (int i = 0; i < 6; ++i)
    {
        if (button == modeButtons[static_cast<size_t>(i) + 1])
            return SetChannelMode(kChannelModes[i]);
    }
    for (int i = 0; i < 2; ++i)
    {
        if (button == deviceModeButtons[static_cast<size_t>(i)])
            return SetDeviceChannelMode(kDeviceChannelModes[i]);
    }
    // Leaves without writing, so moves and mode changes end with the records.
    if (button == cancelButton.get())
        return Exit(kExitCancel);
    if (button == saveButton.get())
    {
        WriteAllCardIds();
        return Exit(kExitSave);
    }
    // Writes as Save does and differs only in the exit code; the restart itself is left to whoever
    // receives that code.
    if (button == restartButton.get())
    {
        WriteAllCardIds();
        return Exit(kExitRestart);
    }
}
