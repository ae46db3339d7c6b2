/*
 * Lays out a fixed-size panel of source buttons and hands the id of the clicked one back as the
 * result of the dialog around it. One table indexed by source id supplies text and position, and
 * the same id indexes the button array, so the two must keep the same order. The constructor
 * builds the buttons, sizes the panel and lights the selector's current source. A click then
 * stores the new id, moves the light and ends the parent's modal state.
 */
#include "PopupMeterSource.h"

namespace {

struct SourceButton
{
    const char* text;
    int x, y, w, h;
};

// By source id.
constexpr SourceButton kSourceButtons[PopupMeterSource::kButtons] = {
    {"Line In", 16, 26, 100, 35},      {"Digital In", 16, 65, 100, 35},
    {"Line Out", 120, 26, 100, 35},    {"Monitor Out", 120, 65, 100, 35},
    {"AES Out", 120, 143, 100, 35},    {"SPDIF Coax", 120, 182, 100, 35},
    {"SPDIF Opt", 120, 221, 100, 35},  {"Phones", 120, 104, 100, 35},
    {"1&2", 237, 26, 55, 35},          {"3&4", 237, 64, 55, 35},
    {"5&6", 237, 101, 55, 35},         {"7&8", 237, 138, 55, 35},
    {"1&2", 325, 26, 55, 35},          {"3&4", 325, 64, 55, 35},
    {"5&6", 325, 101, 55, 35},         {"7&8", 325, 138, 55, 35},
};

// Ids from here up stand inside the two ADAT frames and get their bounds in resized(); the
// constructor places the lower ids.
constexpr int kFirstAdat = 8;

void Place(juce::Component& c, const SourceButton& b)
{
    c.setBounds(b.x, b.y, b.w, b.h);
}

void SetFrameColours(juce::GroupComponent& frame)
{
    frame.setColour(juce::GroupComponent::outlineColourId, juce::Colours::white);
    frame.setColour(juce::GroupComponent::textColourId, juce::Colours::white);
}

}  // namespace

void SetRtaButtonColours(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff555555));
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff00ff00));
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xfff5f5f5));
}

PopupMeterSource::PopupMeterSource(MeterSelector* selector)
    : selector(selector), adatInFrame({}, "ADAT In"), adatOutFrame({}, "ADAT Out")
{
    // The buttons in the order they stand on the popup.
    static constexpr int kOrder[kButtons] = {0, 1, 2, 3, 7, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int id : kOrder)
    {
        auto button = std::make_unique<juce::TextButton>(kSourceButtons[id].text);
        SetRtaButtonColours(*button);
        button->setRadioGroupId(1);
        button->addListener(this);
        if (id < kFirstAdat)
            Place(*button, kSourceButtons[id]);
        addAndMakeVisible(*button);
        buttons[static_cast<size_t>(id)] = std::move(button);
    }

    SetFrameColours(adatInFrame);
    SetFrameColours(adatOutFrame);
    adatInFrame.setBounds(226, 10, 79, 174);
    adatOutFrame.setBounds(309, 10, 88, 174);
    addAndMakeVisible(adatInFrame);
    addAndMakeVisible(adatOutFrame);
    // The frames were added last and would lie over the ADAT buttons, so they go behind them.
    adatInFrame.toBack();
    adatOutFrame.toBack();

    // Growing from an empty size calls resized() at once, which dereferences the ADAT buttons, so
    // they must exist by now.
    setSize(407, 268);
    selectedSource = selector != nullptr ? selector->GetMeterSource() : 2;
    ShowSelection();
}

PopupMeterSource::~PopupMeterSource() = default;

juce::TextButton* PopupMeterSource::GetSourceButton(int id) const
{
    return id >= 0 && id < kButtons ? buttons[static_cast<size_t>(id)].get() : nullptr;
}

void PopupMeterSource::ShowSelection()
{
    // The radio group switches the previously lit button off. An id without a button, such as 20,
    // has nothing to light, so the other branch clears them all by hand.
    if (auto* button = GetSourceButton(selectedSource))
        button->setToggleState(true, juce::dontSendNotification);
    else
        for (auto& b : buttons)
            b->setToggleState(false, juce::dontSendNotification);
}

void PopupMeterSource::buttonClicked(juce::Button* button)
{
    for (int id = 0; id < kButtons; ++id)
    {
        if (buttons[static_cast<size_t>(id)].get() != button)
            continue;
        selectedSource = id;
        // Set before the modal state ends, because source 0 gives the same result as a dismissed
        // dialog.
        chosen = true;
        ShowSelection();
        if (auto* parent = getParentComponent())
            parent->exitModalState(selectedSource);
        return;
    }
}

void PopupMeterSource::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff3f3f3f));
}

void PopupMeterSource::resized()
{
    for (int id = kFirstAdat; id < kButtons; ++id)
        Place(*buttons[static_cast<size_t>(id)], kSourceButtons[id]);
}
