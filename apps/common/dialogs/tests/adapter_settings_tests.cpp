// The adapter settings dialog against a fake mixer device: how it reads the cards into its list,
// what it writes on Save, Restart and with Ctrl held, and the converter's identify pulse.
#include "dialogs/AdapterSettings.h"

#include "dialog_test_support.h"

#include <optional>

namespace {

// The word a card holds once Save has run with Ctrl held. A card that already holds it is not
// written again.
constexpr ULONG kNoWord = 0xFFFFFFFF;
// The low byte is the major number and the high byte the minor: 0x0B0C is 0x0C = 12 and 0x0B = 11.
constexpr ULONG kDigraeWordFirmware = 0x0B0C;  // 12.11: the first Digrae firmware with a word
constexpr ULONG kDigraeNoWordFirmware = 0x0A0C;  // 12.10

#if VORN_REMOTE_BUILD
// The remote build adds the bus number to the Thunderbolt text, so the expected entries differ
// between the builds; the cards using it sit on bus 7.
const char* const kThunderboltBus = "Thunderbolt (7)";
#else
const char* const kThunderboltBus = "Thunderbolt";
#endif

// Tests add cards to the fake device first and then build the dialog, which reads them on
// construction. They then call the dialog's methods or its click handler directly, without a
// window or message loop, and check the records, the buttons or the set-control requests in the
// device's log.
class AdapterSettingsTest : public DialogTest
{
protected:
    void TearDown() override
    {
        // The modifier keys are global to the process, so a Ctrl left set here would change what
        // Save writes in the next test.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // The identify test installs a clock that refers to its own local variables; it must be
        // gone before another dialog can call it.
        AdapterSettings::SetMillisecondCounter(nullptr);
    }

    // A card as the driver reports it: identity, firmware and its configuration word (none: the
    // read fails).
    void AddAdapter(USHORT adapter, USHORT model, ULONG firmware, std::optional<ULONG> word, USHORT bus = 5,
                    ULONG slot = 0)
    {
        // The model goes in twice, once for the adapter information request and once as the
        // device-id control, so both sources agree on it.
        AddCard(adapter, model, bus, slot);
        Set(adapter, LINE_ADAPTER, CONTROL_DEVICEID, model);
        Set(adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV, firmware);
        if (word)
            Set(adapter, LINE_ADAPTER, CONTROL_DRV_CARDID, *word);
        else
            FailControl(adapter, LINE_ADAPTER, CONTROL_DRV_CARDID);
    }

    // The visible position entries, as "position: text".
    static std::vector<std::string> Listed(AdapterSettings& dialog)
    {
        // The number at the front of an entry's text counts from 1 while the button index counts
        // from 0: the card at position 2 reads "3: ...".
        std::vector<std::string> out;
        for (int p = 0; p < AdapterSettings::kAdapters; ++p)
            if (dialog.PositionButton(p).isVisible())
                out.push_back(dialog.PositionButton(p).getButtonText().toStdString());
        return out;
    }

    static std::vector<int> VisibleModes(AdapterSettings& dialog)
    {
        // In button order, so an index passed to ChannelModeButton can be read off here: 2 is 8
        // channels, 3 is 16 and 5 is 32.
        static const int modes[] = {2, 4, 8, 16, 24, 32};
        std::vector<int> out;
        for (int i = 0; i < 6; ++i)
            if (dialog.ChannelModeButton(i).isVisible())
                out.push_back(modes[i]);
        return out;
    }

    // Reads what the fake device now holds, not what the dialog shows. A control without a value
    // also gives 0, so compare it with a nonzero word.
    ULONG Word(USHORT adapter) { return device->ControlValue(Own(adapter, LINE_ADAPTER, CONTROL_DRV_CARDID)).value_or(0); }
};

TEST_F(AdapterSettingsTest, TheLayoutIsTheTable)
{
    AdapterSettings dialog;
    EXPECT_EQ(dialog.getWidth(), 332);
    EXPECT_EQ(dialog.getHeight(), 478);
    // Fatal on a mismatch because the loop below dereferences children by index, up to 25.
    ASSERT_EQ(dialog.getNumChildComponents(), 26);

    struct Row
    {
        int index;
        const char* text;
        juce::Rectangle<int> bounds;
    };
    // Child index, text and bounds. Rows left out follow the pattern of their neighbours: the
    // adapter entries are 26 apart, so Adapter 7 lies at 20 + 7 * 26 = 202.
    const Row rows[] = {
        {0, "Adapter List", {0, 4, 330, 234}},        {1, "Adapter 0", {15, 20, 300, 24}},
        {8, "Adapter 7", {15, 202, 300, 24}},          {9, "Move Up", {239, 354, 85, 24}},
        {10, "Move Down", {239, 384, 85, 24}},         {11, "Channel Mode", {0, 240, 330, 106}},
        {12, "Auto", {15, 260, 97, 24}},               {13, "2-Channel", {119, 260, 97, 24}},
        {15, "8-Channel", {119, 312, 97, 24}},         {16, "16-Channel", {223, 260, 97, 24}},
        {18, "32-Channel", {223, 312, 97, 24}},        {19, "Device Channel Mode", {0, 352, 230, 56}},
        {20, "2-Channel", {15, 372, 97, 24}},          {21, "8-Channel", {119, 372, 97, 24}},
        {22, "The computer must be restarted for these changes to take effect.", {15, 408, 309, 40}},
        {23, "Cancel", {19, 446, 85, 24}},             {24, "Save", {123, 446, 85, 24}},
        {25, "Restart", {227, 446, 85, 24}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        auto* child = dialog.getChildComponent(row.index);
        // Stays empty for a child that is none of the three kinds, so a wrong component type fails
        // on the text.
        juce::String text;
        if (auto* b = dynamic_cast<juce::Button*>(child))
            text = b->getButtonText();
        else if (auto* g = dynamic_cast<juce::GroupComponent*>(child))
            text = g->getText();
        else if (auto* e = dynamic_cast<juce::TextEditor*>(child))
            text = e->getText();
        EXPECT_EQ(text, juce::String(row.text));
        EXPECT_EQ(child->getBounds(), row.bounds);
    }
    EXPECT_EQ(dialog.PositionButton(3).getRadioGroupId(), 1);
    // Group 0 means no radio group: Auto switches on and off by itself and does not clear the
    // channel mode buttons, which form group 2.
    EXPECT_EQ(dialog.AutoButton().getRadioGroupId(), 0);
    EXPECT_EQ(dialog.ChannelModeButton(5).getRadioGroupId(), 2);
    EXPECT_EQ(dialog.DeviceModeButton(1).getRadioGroupId(), 3);
    EXPECT_EQ(dialog.SaveButton().findColour(juce::TextButton::buttonColourId).getARGB(), 0xff4b4b4bu);
    EXPECT_EQ(dialog.ChannelModeGroup().findColour(juce::GroupComponent::outlineColourId).getARGB(), 0x66ffffffu);
}

TEST_F(AdapterSettingsTest, TheListShowsEachCardAtThePositionItsWordAsksFor)
{
    struct Card
    {
        USHORT adapter, model;
        ULONG firmware;
        std::optional<ULONG> word;
        USHORT bus;
        ULONG slot;
    };
    // record is the adapter number, which does not change, while position is the place in the list
    // that the card's word asks for.
    struct Expected
    {
        int position, record, channelMode, deviceChannelMode;
        bool selectable, autoMode, supported;
    };
    struct Case
    {
        const char* what;
        std::vector<Card> cards;
        std::vector<std::string> listed;
        std::vector<Expected> records;
    };
    const std::string tb = kThunderboltBus;
    // In a word, bits 0-7 are the position, bits 8-15 the channel mode, bits 16-19 the device mode
    // code, and bit 20 marks a fixed mode. So 0x00121001 is position 1, 16 channels, code 2
    // (8-channel device mode) and Auto off. The firmware without a word ignores its 0x2000 and
    // shows adapter number 2 and 16 channels instead.
    const std::vector<Case> cases = {
        {"two words with the same position: the lower adapter number",
         {{0, 0x28, kDigraeWordFirmware, 0x2002u, 5, 0}, {1, 0x34, 2, 0x1002u, 3, 0}},
         {"3: Vorn Digrae via PCIe (5)"},
         {{2, 0, 32, 2, false, false, true}, {2, 1, 16, 2, false, false, true}}},
        {"a position of 8 or more is not listed",
         {{0, 0x28, kDigraeWordFirmware, 0x2008u, 5, 0}, {1, 0x34, 2, 0x1000u, 0, 3}},
         {"1: Vorn Dezu2 via PCI Slot 3"},
         {{8, 0, 32, 2, false, false, true}, {0, 1, 16, 2, false, false, true}}},
        {"firmware without a word: listed at its adapter number",
         {{2, 0x28, kDigraeNoWordFirmware, 0x2000u, 5, 0}},
         {"3: Vorn Digrae via PCIe (5)"},
         {{2, 2, 16, 2, false, false, false}}},
        {"a Thunderbolt converter with a fixed mode and the 8-channel device mode",
         {{0, 0x2614, 6, 0x00121001u, 7, 0}},
         {"2: Vestra 16 via " + tb},
         {{1, 0, 16, 8, true, false, true}}},
        {"a failed word read shows as the word 0",
         {{0, 0x3114, 6, std::nullopt, 7, 0}},
         {"1: Kest-TB via " + tb},
         {{0, 0, 0, 2, true, true, true}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The device outlives each case, so cards and armed failures from the case before must go
        // before the new ones are added.
        for (USHORT a = 0; a < 8; ++a)
            device->RemoveCard(a);
        device->ClearFailures();
        CMixerAPI client;  // a fresh model-id cache
        ASSERT_EQ(client.Open(), 0);
        // The dialog gets its client through the program, so this has to be set before the dialog
        // is built.
        program.client = &client;
        for (const Card& card : c.cards)
            AddAdapter(card.adapter, card.model, card.firmware, card.word, card.bus, card.slot);

        AdapterSettings dialog;
        EXPECT_EQ(Listed(dialog), c.listed);
        for (const Expected& e : c.records)
        {
            const auto& r = dialog.Record(e.record);
            EXPECT_EQ(r.present, 1);
            EXPECT_EQ(r.position, e.position);
            EXPECT_EQ(r.channelMode, e.channelMode);
            EXPECT_EQ(r.deviceChannelMode, e.deviceChannelMode);
            EXPECT_EQ(r.channelModeSelectable != 0, e.selectable);
            EXPECT_EQ(r.autoMode != 0, e.autoMode);
            EXPECT_EQ(r.cardWordSupported != 0, e.supported);
        }
        // The case's client is destroyed at the end of this pass; the program must not keep
        // pointing at it.
        program.client = &api;
    }
}

TEST_F(AdapterSettingsTest, ModesFollowTheModelAndTheDriverVersion)
{
    AddAdapter(0, 0x33, 2, 0x1000u);  // Dezu4, 16 channels
    Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x03000000);
    AdapterSettings dialog;
    // The Dezu4 stops at 16 channels, so the 24 and 32 buttons are hidden rather than disabled.
    EXPECT_EQ(VisibleModes(dialog), (std::vector<int>{2, 4, 8, 16}));
    EXPECT_FALSE(dialog.AutoButton().isEnabled());
    EXPECT_TRUE(dialog.ChannelModeButton(3).getToggleState());  // 16
    EXPECT_TRUE(dialog.DeviceModeGroup().isVisible());          // version 3, mode 16
    EXPECT_FALSE(dialog.MoveUpButton().isEnabled());
    EXPECT_TRUE(dialog.MoveDownButton().isEnabled());

    dialog.SetDeviceChannelMode(8);
    EXPECT_TRUE(dialog.DeviceModeButton(1).getToggleState());
    dialog.SetChannelMode(4);  // below 8: the device mode goes back to 2 and hides
    EXPECT_FALSE(dialog.DeviceModeGroup().isVisible());
    EXPECT_FALSE(dialog.DeviceModeButton(0).isVisible());
    EXPECT_EQ(dialog.Record(0).deviceChannelMode, 2);
    EXPECT_TRUE(dialog.ChannelModeButton(1).getToggleState());
    // Going back to 16 shows the group again but does not bring back the earlier 8: the record was
    // reset to 2, so button 0 is the one selected.
    dialog.SetChannelMode(16);
    EXPECT_TRUE(dialog.DeviceModeGroup().isVisible());
    EXPECT_TRUE(dialog.DeviceModeButton(0).getToggleState());

    // A driver before version 3 offers no device mode and leaves the record as it is.
    Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x02010000);
    // The same two calls under version 3 reset the device mode to 2 above. Here the record keeps
    // 8, so the open dialog has to notice the changed version rather than rely on the one it
    // opened with.
    dialog.SetDeviceChannelMode(8);
    dialog.SetChannelMode(4);
    EXPECT_FALSE(dialog.DeviceModeGroup().isVisible());
    EXPECT_EQ(dialog.Record(0).deviceChannelMode, 8);
}

TEST_F(AdapterSettingsTest, AutoTogglesTheModeButtonsOfASelectableModel)
{
    AddAdapter(0, 0x2614, 6, 0x00002000u, 7);  // Vestra 16 on a bridge, Auto (bit 20 clear)
    AdapterSettings dialog;
    EXPECT_TRUE(dialog.AutoButton().isEnabled());
    EXPECT_TRUE(dialog.AutoButton().getToggleState());
    EXPECT_FALSE(dialog.ChannelModeButton(5).isEnabled());
    // 0 is not stored as a mode: it toggles Auto. The 32 from the word (0x20 in bits 8-15) stays
    // in the record, so its button is selected as soon as Auto goes off.
    dialog.SetChannelMode(0);
    EXPECT_FALSE(dialog.AutoButton().getToggleState());
    EXPECT_TRUE(dialog.ChannelModeButton(5).isEnabled());
    EXPECT_TRUE(dialog.ChannelModeButton(5).getToggleState());  // its mode, 32
    dialog.SetChannelMode(0);
    EXPECT_TRUE(dialog.AutoButton().getToggleState());
    EXPECT_FALSE(dialog.ChannelModeButton(5).isEnabled());
}

TEST_F(AdapterSettingsTest, MovingSwapsWithTheNeighbourOrMovesIntoAGap)
{
    AddAdapter(0, 0x28, kDigraeWordFirmware, 0x2000u);
    AddAdapter(1, 0x34, 2, 0x1001u);
    AdapterSettings dialog;
    EXPECT_EQ(dialog.SelectedRecord(), 0);
    dialog.MoveDown();  // swaps with adapter 1
    EXPECT_EQ(dialog.Record(0).position, 1);
    EXPECT_EQ(dialog.Record(1).position, 0);
    // The selection follows the card, not the place: record 0 is still selected, now at position
    // 1.
    EXPECT_TRUE(dialog.PositionButton(1).getToggleState());
    EXPECT_EQ(Listed(dialog), (std::vector<std::string>{"1: Vorn Dezu2 via PCIe (5)", "2: Vorn Digrae via PCIe (5)"}));
    dialog.MoveDown();  // into the gap at 2: the other stays
    EXPECT_EQ(dialog.Record(0).position, 2);
    EXPECT_EQ(dialog.Record(1).position, 0);
    EXPECT_FALSE(dialog.PositionButton(1).isVisible());
    // Five steps take the card from position 2 to 7, the last place in the list.
    for (int i = 0; i < 5; ++i)
        dialog.MoveDown();
    EXPECT_EQ(dialog.Record(0).position, 7);
    EXPECT_FALSE(dialog.MoveDownButton().isEnabled());
}

TEST_F(AdapterSettingsTest, SaveWritesOnlyWordsThatChangeAndNeverAbsentOrUnreadOnes)
{
    // Only a word that packs to something different is written. 0x0F002000 loses bits 24-27 and
    // becomes 0x00002000; 0x00102001 loses bit 20, because this model has no Auto, and becomes
    // 0x00002001.
    AddAdapter(0, 0x28, kDigraeWordFirmware, 0x0F002000u);  // bits 24-27 set: packs differently
    AddAdapter(1, 0x28, kDigraeWordFirmware, 0x00102001u);  // a fixed mode flag on a model without Auto
    AddAdapter(2, 0x34, 2, 0x1002u);                        // packs to itself
    AddAdapter(3, 0x28, kDigraeNoWordFirmware, 0x2003u);    // keeps no word
    AddAdapter(4, 0x2614, 6, std::nullopt, 7);              // its word could not be read
    AddCard(5, 0x34);                                        // information request fails: not listed
    Set(5, LINE_ADAPTER, CONTROL_DEVICEID, 0x34);
    Set(5, LINE_ADAPTER, CONTROL_FIRMWAREREV, 2);
    Set(5, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x1005u);
    // Only the information request fails for card 5; its controls are readable and its word is
    // valid, so that request alone keeps it off the list.
    FakeMixerDevice::Match infoOf5;
    infoOf5.code = IOCTL_MIXER_GET_ADAPTER_INFO;
    infoOf5.adapter = 5;
    device->Fail(infoOf5, STATUS_INVALID_PARAMETER);

    AdapterSettings dialog;
    EXPECT_EQ(dialog.Record(5).present, 0);
    // The failed read comes good by Save and a card appears after opening: neither is written.
    Set(4, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00102001u);
    // With the failure lifted, adapter 4 could now be read and written. Only what the dialog noted
    // on opening holds the write back.
    device->ClearFailures();
    AddAdapter(6, 0x34, 2, 0x1006u);

    device->ClearLog();
    dialog.buttonClicked(&dialog.SaveButton());
    EXPECT_EQ(dialog.ExitCode(), AdapterSettings::kExitSave);
    EXPECT_EQ(Sets(), (std::vector<SetRequest>{{0, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00002000u},
                                               {1, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00002001u}}));
    EXPECT_EQ(Word(4), 0x00102001u);
    EXPECT_EQ(Word(5), 0x1005u);
    EXPECT_EQ(Word(6), 0x1006u);
}

TEST_F(AdapterSettingsTest, EditsAreWrittenOnRestartAndNothingOnCancel)
{
    AddAdapter(0, 0x2614, 6, 0x00002000u, 7);  // Auto
    AddAdapter(1, 0x28, kDigraeWordFirmware, 0x2001u);
    Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x03000000);
    {
        AdapterSettings dialog;
        // Each edit lands in its own field of 0x00002000: Auto off sets bit 20, 8 channels puts
        // 0x08 in bits 8-15, and the 8-channel device mode puts code 2 in bits 16-19. Position 0
        // stays, giving 0x00120800.
        dialog.SetChannelMode(0);   // Auto off: the fixed mode flag
        dialog.SetChannelMode(8);
        dialog.SetDeviceChannelMode(8);
        device->ClearLog();
        dialog.buttonClicked(&dialog.CancelButton());
        EXPECT_EQ(dialog.ExitCode(), AdapterSettings::kExitCancel);
        EXPECT_TRUE(Sets().empty());

        // Cancel leaves the edits in the records, so the same dialog can still write them here.
        // Adapter 1 was not edited and packs to its own word, so it gets no request.
        dialog.buttonClicked(&dialog.RestartButton());
        EXPECT_EQ(dialog.ExitCode(), AdapterSettings::kExitRestart);
        EXPECT_EQ(Sets(), (std::vector<SetRequest>{{0, LINE_ADAPTER, CONTROL_DRV_CARDID, 0x00120800u}}));
    }
    // Ctrl held: no configuration word for every card that has one.
    Set(1, LINE_ADAPTER, CONTROL_DRV_CARDID, kNoWord);
    // A new dialog, since the words are read on opening. Adapter 1 already holds the no-word
    // value, so only adapter 0 is written.
    AdapterSettings dialog;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    device->ClearLog();
    dialog.buttonClicked(&dialog.SaveButton());
    EXPECT_EQ(Sets(), (std::vector<SetRequest>{{0, LINE_ADAPTER, CONTROL_DRV_CARDID, kNoWord}}));
}

TEST_F(AdapterSettingsTest, ClickingAVestraEntrySendsIdentifyForThirtyTwoMilliseconds)
{
    AddAdapter(0, 0x28, kDigraeWordFirmware, 0x2000u);
    Set(0, LINE_VESTRA, CONTROL_DEVICEID, 38);   // a Vestra 16 behind the Digrae
    AddAdapter(1, 0x34, 2, 0x1001u);
    AdapterSettings dialog;

    // The clock moves 5 ms a look; each look notes the identify writes sent so far.
    juce::uint32 now = 1000;
    // Pairs of the time returned and the number of set requests already sent, which ties the two
    // identify writes to the clock.
    std::vector<std::pair<juce::uint32, size_t>> looks;
    AdapterSettings::SetMillisecondCounter([&] {
        looks.emplace_back(now, Sets().size());
        now += 5;
        // Returns the time before the step, the same value that was noted, so the first look gives
        // 1000 and the second 1005.
        return looks.back().first;
    });

    device->ClearLog();
    // The handler is called by hand, so the toggle a real click would make is set first, without a
    // notification that could run the handler as well.
    dialog.PositionButton(1).setToggleState(true, juce::dontSendNotification);
    dialog.buttonClicked(&dialog.PositionButton(1));  // the Dezu2: no converter
    EXPECT_EQ(Sets(), std::vector<SetRequest>{});
    EXPECT_TRUE(looks.empty());
    EXPECT_EQ(dialog.SelectedRecord(), 1);

    dialog.PositionButton(0).setToggleState(true, juce::dontSendNotification);
    dialog.buttonClicked(&dialog.PositionButton(0));
    EXPECT_EQ(Sets(), (std::vector<SetRequest>{{0, LINE_VESTRA, CONTROL_IDENTIFY, 1},
                                               {0, LINE_VESTRA, CONTROL_IDENTIFY, 0}}));
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front().second, 1u);  // the clock was read after 1 went out
    EXPECT_EQ(looks.back().second, 1u);   // ... and 0 went out only after it
    // The wait ends at the first look that is 32 ms or more after the first one: with 5 ms steps
    // that is 1035, and the look before it, 1030, is still too early.
    EXPECT_GE(looks.back().first - looks.front().first, 32u);
    EXPECT_LT(looks[looks.size() - 2].first - looks.front().first, 32u);

}

TEST_F(AdapterSettingsTest, WithoutADriverClientNoAdapterIsListed)
{
    // The card is on the device, so an empty list can only come from the missing client.
    AddAdapter(0, 0x28, kDigraeWordFirmware, 0x2000u);
    program.client = nullptr;  // the remote program has not made its client yet
    AdapterSettings dialog;
    EXPECT_TRUE(Listed(dialog).empty());
    EXPECT_EQ(dialog.Record(0).present, 0);
    device->ClearLog();
    dialog.buttonClicked(&dialog.SaveButton());
    EXPECT_EQ(dialog.ExitCode(), AdapterSettings::kExitSave);
    // Save must still close with its usual exit code, but without a client nothing may reach the
    // device.
    EXPECT_EQ(device->RequestCount(), 0u);
}

// Packing and unpacking are static and need neither a dialog nor a device, hence no fixture.
TEST(AdapterSettingsWord, PackAndUnpackKeepTheFiveFields)
{
    AdapterSettings::AdapterRecord r{};
    // Read from the low end: 0x1B is the position, 0xA8 the channel mode, 2 the device mode code,
    // 3 the fixed mode flag, and the 7 comes from bits 28-30 of the top 0xF. Unpacking takes the
    // fields as they are, even a position beyond the list.
    AdapterSettings::UnpackCardId(0xFF32A81Bu, &r);
    EXPECT_EQ(r.position, 0x1B);
    EXPECT_EQ(r.channelMode, 0xA8);
    EXPECT_EQ(r.deviceModeCode, 0x2);
    EXPECT_EQ(r.fixedModeFlag, 0x3);
    EXPECT_EQ(r.wordBits28To30, 0x7);
    EXPECT_EQ(AdapterSettings::PackCardId(r), 0x7032A81Bu);  // bits 24-27 and 31 written as 0
}

}  // namespace
