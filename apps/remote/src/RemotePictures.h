// The remote program's own pictures, drawn by the program on first use and kept for the run (a
// cache of shared images): the menu button and the eight connection-status icons. Each is named
// by its picture file name.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorn::remote {

// "ButtonRoundMenu.png", "ConnectionOFF.png", and per transport "Connection<kind>ON.png" and
// "Connection<kind>OFF.png" (kind Thunderbolt, USB, Dante, WiFi); 24 by 24 pixels. An unknown name
// gives an invalid image.
juce::Image GetPicture(const juce::String& name);

// The status icon and tooltip of a transport kind (0 Thunderbolt, 1 USB, 2 Dante, 3 TCP/IP).
const char* ConnectionIconName(int kind, bool connected);
const char* ConnectionTooltip(int kind, bool connected);

}  // namespace vorn::remote
