// What the two GUI programs show the same way: their modal dialogs (the about box, the adapter
// settings, the remote program's connection dialog) and the file chooser of their scene files.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vorn::programs {

// Shows content in a modal dialog window titled `title`, centred on owner, background 0xff3f3f3f,
// the framework's own title bar, not resizable, Escape or the close button ending it; returns its
// result. The content goes with the window.
int RunModalDialog(std::unique_ptr<juce::Component> content, const juce::String& title, juce::Component* owner);

// The framework's file chooser starting in the user's Documents folder with this filter: the
// chosen file, or a default File when cancelled. Saving warns before overwriting.
juce::File ChooseSceneFile(const juce::String& title, bool save, const juce::String& filter);

}  // namespace vorn::programs
