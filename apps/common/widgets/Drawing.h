// Drawing pieces shared by the widgets (internal to the widget library).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace widget_drawing {

// 1-pixel lines from x1 to x2 (or y1 to y2), end excluded; nothing unless start < end.
inline void HLine(juce::Graphics& g, int y, int x1, int x2)
{
    g.drawHorizontalLine(y, static_cast<float>(x1), static_cast<float>(x2));
}

inline void VLine(juce::Graphics& g, int x, int y1, int y2)
{
    g.drawVerticalLine(x, static_cast<float>(y1), static_cast<float>(y2));
}

// The sunken frame of lamps, meters and clip boxes, across the full width w, from the top line at
// y = top down to the bottom edge at y = end - 1: a light line on top, dark sides and an inner
// bottom line, and a lighter outer bottom line.
inline void DrawWell(juce::Graphics& g, int w, int top, int end)
{
    g.setColour(juce::Colour(0xff464646));
    HLine(g, top, 1, w - 1);
    g.setColour(juce::Colour(0xff2c2c2c));
    VLine(g, 1, top + 1, end - 2);
    VLine(g, w - 2, top + 1, end - 2);
    HLine(g, end - 3, 1, w - 1);
    g.setColour(juce::Colour(0xff4e4e4e));
    HLine(g, end - 1, 0, w);
}

}  // namespace widget_drawing
