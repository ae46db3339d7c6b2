// What a converter page asks of the main component: the converter at the page's index in the main
// window's Kest list, looked up again at every refresh and gesture, and the main window the page
// takes its first size from.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CMidiDevice;

class KestListOwner
{
public:
    virtual ~KestListOwner() = default;

    // The Kest list's entry at index, or none when the index is not below the list's length.
    virtual CMidiDevice* GetKest(int index) = 0;
    // The program's main window, when there is one.
    virtual juce::Component* GetMainWindowComponent() { return nullptr; }
};
