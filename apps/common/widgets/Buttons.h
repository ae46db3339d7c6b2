// The programs' own text buttons. Indicator is a status lamp: a bevelled rectangle with a vertical
// gradient, grey when off and green when its toggle state is on, with centred text. VornButton is
// the flat dark push or toggle button of the strips and panels, with a bevel and softened corners
// drawn pixel by pixel and a blue gradient when on. Both keep every juce::Button behaviour (clicks,
// toggle state, radio groups, listeners) and only set default colours and draw. They draw in
// paintButton, so juce::Button::paint keeps running the release handling of flashed clicks.
// Labels use InterfaceFont. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Colour ids the two buttons add to juce::TextButton's buttonColourId (0x1000100),
// buttonOnColourId (0x1000101), textColourOffId (0x1000102) and textColourOnId (0x1000103).
struct VornButtonColourIds
{
    enum VornColourIds
    {
        gradientBottomColourId = 0x1000104,    // gradient bottom, off
        gradientBottomOnColourId = 0x1000105,  // gradient bottom, on
        bevelTopColourId = 0x1000106,          // inner top line, off (VornButton)
        bevelSideColourId = 0x1000107,         // inner side and bottom lines, off (VornButton)
        bevelTopOnColourId = 0x1000108,        // inner top line, on (VornButton)
        bevelSideOnColourId = 0x1000109,       // inner side and bottom lines, on (VornButton)
#if VORN_REMOTE_BUILD
        buttonDisabledColourId = 0x100010a,    // both gradient colours while disabled (VornButton)
        textColourDisabledId = 0x100010b,      // text while disabled (VornButton)
#endif
    };
};

class Indicator : public juce::TextButton, public VornButtonColourIds
{
public:
    Indicator(const juce::String& name, const juce::String& tooltip);
    ~Indicator() override;

    void resized() override;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Indicator)
};

class VornButton : public juce::TextButton, public VornButtonColourIds
{
public:
    VornButton(const juce::String& name, const juce::String& tooltip);
    ~VornButton() override;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VornButton)
};
