/*
 * Draws the faces of two text buttons from the colours stored on each component. The constructors
 * set a default for every colour id, and paintButton looks the ids up again on each paint, so an
 * owner can restyle a button with setColour. Both painters work from back to front: frame lines,
 * then the gradient face, then the label. The highlighted and down flags are ignored, so hovering
 * or pressing alone does not change the drawing.
 */
#include "widgets/Buttons.h"

#include "widgets/Drawing.h"
#include "widgets/InterfaceFont.h"

namespace {

using juce::Colour;
using widget_drawing::HLine;
using widget_drawing::VLine;

// Fills a rectangle with a vertical gradient from (x0, yTop) to (x0, yBottom); a gradient whose
// ends meet is a plain fill in the top colour.
void FillVerticalGradient(juce::Graphics& g, Colour top, Colour bottom, float x0, float yTop,
                          float yBottom, juce::Rectangle<int> area)
{
    // Both callers pass 2 and h - 4, so the ends meet at a height of 6, where a gradient would
    // have no direction. Small whole numbers are exact in float, which makes the plain comparison
    // enough.
    if (yTop == yBottom)
        g.setColour(top);
    else
        g.setGradientFill(juce::ColourGradient(top, x0, yTop, bottom, x0, yBottom, false));
    g.fillRect(area);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Indicator

Indicator::Indicator(const juce::String& name, const juce::String& tooltip)
    : juce::TextButton(name, tooltip)
{
    setColour(buttonColourId, Colour(0xff2f2f2f));
    setColour(buttonOnColourId, Colour(0xff00ff00));
    setColour(textColourOffId, Colour(0xffffffff));
    setColour(textColourOnId, Colour(0xff000000));
    setColour(gradientBottomColourId, Colour(0xff202020));
    setColour(gradientBottomOnColourId, Colour(0xff008000));
}

Indicator::~Indicator() = default;

// Nothing is cached from the size, since paintButton reads width and height each time.
void Indicator::resized() {}

void Indicator::paintButton(juce::Graphics& g, bool, bool)
{
    const int w = getWidth();
    const int h = getHeight();
    const bool on = getToggleState();

    g.fillAll(Colour(0xff000000));
    // At h = 20 the well puts its inner bottom line at y = 17, and the face below fills y = 2 to
    // 16, just short of it.
    widget_drawing::DrawWell(g, w, 1, h);

    FillVerticalGradient(g, findColour(on ? buttonOnColourId : buttonColourId),
                         findColour(on ? gradientBottomOnColourId : gradientBottomColourId), 2.0f,
                         2.0f, static_cast<float>(h - 4), {2, 2, w - 4, h - 5});

    g.setColour(findColour(on ? textColourOnId : textColourOffId));
    g.setFont(InterfaceFont::Get());
#if VORN_REMOTE_BUILD
    g.drawFittedText(getButtonText(), 2, 2, w - 4, h - 6, juce::Justification::centred, 1);
#else
    // The final false cuts an overlong label off without an ellipsis.
    g.drawText(getButtonText(), 2, 2, w - 4, h - 6, juce::Justification::centred, false);
#endif
}

// ---------------------------------------------------------------------------------------------
// VornButton

VornButton::VornButton(const juce::String& name, const juce::String& tooltip)
    : juce::TextButton(name, tooltip)
{
    setColour(buttonColourId, Colour(0xff4b4b4b));
    setColour(buttonOnColourId, Colour(0xff205e7b));
    setColour(textColourOffId, Colour(0xffaeaeae));
    setColour(textColourOnId, Colour(0xff92ddff));
    setColour(gradientBottomColourId, Colour(0xff3b3b3b));
    setColour(gradientBottomOnColourId, Colour(0xff194c64));
    setColour(bevelTopColourId, Colour(0xff484848));
    setColour(bevelSideColourId, Colour(0xff3e3e3e));
    setColour(bevelTopOnColourId, Colour(0xff397390));
    setColour(bevelSideOnColourId, Colour(0xff26576f));
#if VORN_REMOTE_BUILD
    setColour(buttonDisabledColourId, Colour(0xff3e3e3e));
    setColour(textColourDisabledId, Colour(0xff6f6f6f));
#endif
}

VornButton::~VornButton() = default;

void VornButton::paintButton(juce::Graphics& g, bool, bool)
{
    const int w = getWidth();
    const int h = getHeight();
    const bool on = getToggleState();

    // Outer frame; the four outermost corner pixels stay transparent.
    g.setColour(Colour(0xff222222));
    // The end is excluded: at w = 20 this covers x = 2 to 17, leaving x = 1 and 18 to the corner
    // pixels further down.
    HLine(g, 0, 2, w - 2);
    VLine(g, 0, 2, h - 2);
    VLine(g, w - 1, 2, h - 2);

    g.setColour(Colour(0xff181818));
    HLine(g, h - 1, 2, w - 2);

    g.setColour(findColour(on ? bevelTopOnColourId : bevelTopColourId));
    HLine(g, 1, 2, w - 2);

    g.setColour(findColour(on ? bevelSideOnColourId : bevelSideColourId));
    VLine(g, 1, 2, h - 2);
    VLine(g, w - 2, 2, h - 2);
    HLine(g, h - 2, 2, w - 2);

    // Softened corners.
    g.setColour(Colour(0xff303030));
    // Each corner takes three pixels, one in the outermost row and two in the row next to it,
    // filling the gap where the frame and bevel lines stop short.
    g.fillRect(1, 0, 1, 1);
    g.fillRect(0, 1, 2, 1);
    g.fillRect(w - 2, 0, 1, 1);
    g.fillRect(w - 2, 1, 2, 1);
    g.fillRect(0, h - 2, 2, 1);
    g.fillRect(1, h - 1, 1, 1);
    g.fillRect(w - 2, h - 2, 2, 1);
    g.fillRect(w - 2, h - 1, 1, 1);

    Colour top = findColour(on ? buttonOnColourId : buttonColourId);
    Colour bottom = findColour(on ? gradientBottomOnColourId : gradientBottomColourId);
#if VORN_REMOTE_BUILD
    const bool enabled = isEnabled();  // false when this button or any parent is disabled
    // Disabled overrides the toggle state: equal ends make the face flat. The bevel lines above
    // still follow the toggle state.
    if (!enabled)
        top = bottom = findColour(buttonDisabledColourId);
#endif
    // One row taller than Indicator's face, because the bevel's bottom line is at h - 2.
    FillVerticalGradient(g, top, bottom, 2.0f, 2.0f, static_cast<float>(h - 4), {2, 2, w - 4, h - 4});

    const juce::String text = getButtonText();

    // A one-letter label gets a larger dark copy behind it, which shows as a rim.
    if (text.length() == 1)
    {
        // This copy must come before the label, which is centred in the same area and covers its
        // middle.
        g.setColour(Colour(0xff101010));
#if VORN_REMOTE_BUILD
        g.setFont(juce::Font(16.0f, juce::Font::bold));
        g.drawFittedText(text, 0, 0, w, h, juce::Justification::centred, 1);
#else
        g.setFont(juce::Font(15.5f, juce::Font::bold));
        g.drawText(text, 0, 0, w, h, juce::Justification::centred, true);
#endif
    }

#if VORN_REMOTE_BUILD
    // The ids come from different enums, so the casts give both branches one type.
    const int textId = !enabled ? static_cast<int>(textColourDisabledId)
                                : static_cast<int>(on ? textColourOnId : textColourOffId);
    g.setColour(findColour(textId));
    g.setFont(InterfaceFont::Get());
    g.drawFittedText(text, 0, 0, w, h, juce::Justification::centred, 1);
#else
    g.setColour(findColour(on ? textColourOnId : textColourOffId));
    g.setFont(InterfaceFont::Get());
    g.drawText(text, 0, 0, w, h, juce::Justification::centred, true);
#endif
}
