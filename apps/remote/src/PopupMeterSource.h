// The content of the "RTA Meter Source" dialog: one toggle button per named analyser source, the
// panel's current source lit. A click ends the dialog with the source's id; the panel writes it to
// the converter. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// What the popup asks of the panel that opens it: the current analyser source (0-31).
class MeterSelector
{
public:
    virtual ~MeterSelector() = default;
    virtual int GetMeterSource() = 0;
};

class PopupMeterSource : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kButtons = 16;

    // selector may be none (the popup then starts on "Line Out").
    explicit PopupMeterSource(MeterSelector* selector);
    ~PopupMeterSource() override;

    // Lights the button of the selected source without notification; ids 16 and above light none.
    void ShowSelection();

    int GetSelectedSource() const { return selectedSource; }
    // Whether a source button was clicked (a dialog closed with Escape or its close button ends
    // with result 0 without one).
    bool WasChosen() const { return chosen; }
    // The button of source id 0-15.
    juce::TextButton* GetSourceButton(int id) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    MeterSelector* selector;
    int selectedSource = 2;
    bool chosen = false;
    std::array<std::unique_ptr<juce::TextButton>, kButtons> buttons;  // by source id
    juce::GroupComponent adatInFrame;
    juce::GroupComponent adatOutFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupMeterSource)
};

// The colours of the analyser's text buttons (panel and popup).
void SetRtaButtonColours(juce::TextButton& button);
