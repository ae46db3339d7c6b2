// AdapterSettings: the modal "Adapter Settings" dialog. It lists the cards the driver reports (up
// to eight) at the positions their configuration words ask for, lets the user reorder them, pick a
// fixed channel mode or Auto for the Thunderbolt-attached models and a device channel mode where
// the driver supports it, and writes each card's configuration word (CONTROL_DRV_CARDID on
// LINE_ADAPTER) on Save or Restart. The driver reads the word when the card starts, so changes take
// effect after a restart. Clicking an entry makes an attached Vestra converter identify itself.
//
// The dialog borrows the program's driver client (ProgramServices) and ends the modal state of the
// DialogWindow it sits in with 1 (Cancel), 2 (Save) or 3 (Restart). Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

#include <platform/wintypes.h>

class CMixerAPI;

class AdapterSettings : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kAdapters = 8;
    static constexpr int kWidth = 332;
    static constexpr int kHeight = 478;
    static constexpr int kExitCancel = 1;
    static constexpr int kExitSave = 2;
    static constexpr int kExitRestart = 3;

    // One driver adapter number's entry.
    struct AdapterRecord
    {
        UCHAR present;                // the driver reported this adapter
        UCHAR cardWordSupported;      // the model keeps a configuration word
        UCHAR position;               // word byte 0: the adapter number the card asks for
        UCHAR channelMode;            // word byte 1: 2, 4, 8, 16, 24 or 32
        UCHAR deviceModeCode;         // word bits 16-19
        UCHAR fixedModeFlag;          // word bits 20-23
        UCHAR wordBits28To30;         // word bits 28-30, written back unchanged
        UCHAR channelModeSelectable;  // Thunderbolt-attached with a word: Auto is offered
        UCHAR autoMode;               // channel mode Auto is chosen
        UCHAR deviceChannelMode;      // 2 or 8
        UCHAR channelCount;           // 16 or 32: the largest channel mode offered
        UCHAR wordUnknown;            // the word of a supported model could not be read
        char modelName[256];
        char busText[256];
    };

    // Reads every adapter, fills the list and selects the first adapter found.
    AdapterSettings();
    ~AdapterSettings() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // The configuration word's five fields, as the dialog reads and writes them.
    static ULONG PackCardId(const AdapterRecord& record);
    static void UnpackCardId(ULONG word, AdapterRecord* record);

    // Reads the adapter's configuration word into *word: 0 ok, 1 failed or the model keeps none
    // (*word = 0xFFFFFFFF then; 0 after a failed read).
    USHORT ReadCardId(USHORT adapter, ULONG* word);
    void WriteAllCardIds();
    void Identify(USHORT adapter);
    void UpdateAdapterButtons();
    void SelectPosition(int position);
    void SetChannelMode(int mode);  // 0 toggles Auto
    void SetDeviceChannelMode(int mode);
    void MoveUp();
    void MoveDown();
    // The record listed at the position, or -1.
    int FindByPosition(int position) const;

    // For tests and the programs' callers.
    const AdapterRecord& Record(int adapter) const { return records[static_cast<size_t>(adapter)]; }
    USHORT SelectedRecord() const { return selectedRecord; }
    juce::ToggleButton& PositionButton(int position) { return *positionButtons[static_cast<size_t>(position)]; }
    juce::ToggleButton& AutoButton() { return *modeButtons[0]; }
    // Mode buttons in the order 2, 4, 8, 16, 24, 32.
    juce::ToggleButton& ChannelModeButton(int index) { return *modeButtons[static_cast<size_t>(index) + 1]; }
    juce::ToggleButton& DeviceModeButton(int index) { return *deviceModeButtons[static_cast<size_t>(index)]; }
    juce::GroupComponent& ChannelModeGroup() { return *channelModeGroup; }
    juce::GroupComponent& DeviceModeGroup() { return *deviceModeGroup; }
    juce::TextButton& MoveUpButton() { return *moveUpButton; }
    juce::TextButton& MoveDownButton() { return *moveDownButton; }
    juce::TextButton& CancelButton() { return *cancelButton; }
    juce::TextButton& SaveButton() { return *saveButton; }
    juce::TextButton& RestartButton() { return *restartButton; }
    // The code the dialog ended with (0 while it runs).
    int ExitCode() const { return exitCode; }

    // The millisecond counter Identify waits on (JUCE's by default).
    static void SetMillisecondCounter(std::function<juce::uint32()> counter);

private:
    void ReadAdapters();
    void ReadAdapter(USHORT adapter);
    bool GetValue(USHORT adapter, USHORT line, USHORT control, ULONG* value);
    bool SetValue(USHORT adapter, USHORT line, USHORT control, ULONG value);
    void Exit(int code);

    template <typename C>
    C* Add(std::unique_ptr<C>& slot, std::unique_ptr<C> component);

    CMixerAPI* api = nullptr;
    USHORT selectedRecord = 0;
    std::array<AdapterRecord, kAdapters> records{};
    std::array<juce::ToggleButton*, kAdapters> positionButtons{};
    std::array<juce::ToggleButton*, 7> modeButtons{};  // Auto, then 2 ... 32
    std::array<juce::ToggleButton*, 2> deviceModeButtons{};
    int exitCode = 0;

    // The owned children, in creation order.
    std::unique_ptr<juce::GroupComponent> adapterListGroup;
    std::array<std::unique_ptr<juce::ToggleButton>, kAdapters> positionToggles;
    std::unique_ptr<juce::TextButton> moveUpButton;
    std::unique_ptr<juce::TextButton> moveDownButton;
    std::unique_ptr<juce::GroupComponent> channelModeGroup;
    std::unique_ptr<juce::ToggleButton> autoToggle;
    std::array<std::unique_ptr<juce::ToggleButton>, 6> modeToggles;
    std::unique_ptr<juce::GroupComponent> deviceModeGroup;
    std::array<std::unique_ptr<juce::ToggleButton>, 2> deviceModeToggles;
    std::unique_ptr<juce::TextEditor> restartMessage;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> restartButton;

    JUCE_DECLARE_NON_COPYABLE(AdapterSettings)
};
