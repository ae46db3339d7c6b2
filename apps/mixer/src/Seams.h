// What the mixer program asks of its surroundings that tests replace: the modal alert, the
// OpenGL version string, the millisecond counter, the application's quit request, the popup
// menus, the file choosers, the modal dialogs and the restart request.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include <platform/wintypes.h>

namespace vorn::mixer {

struct Seams {
  // A modal warning alert with one "OK" button. Without a display the text goes to stderr.
  std::function<void(const juce::String& title, const juce::String& message)> alert;
  // The OpenGL version string of the current context (glGetString(GL_VERSION)); empty when none.
  // Called on the OpenGL render thread.
  std::function<juce::String()> glVersion;
  // juce::Time::getMillisecondCounter.
  std::function<juce::uint32()> milliseconds;
  // The application's quit request (VornMixerApplication::systemRequestedQuit when one runs).
  std::function<void()> requestQuit;
  // The application's return value (JUCEApplicationBase::setApplicationReturnValue).
  std::function<void(int)> setReturnValue;
  // Shows a popup menu at a component and waits for the choice: the item id, 0 when dismissed.
  std::function<int(const juce::PopupMenu& menu, juce::Component* target)> showMenu;
  // The framework's own file chooser (not a desktop helper), starting in Documents with the
  // filter "*.vms": the chosen file, or a default File when cancelled. Saving warns before
  // overwriting.
  std::function<juce::File(const juce::String& title, bool save)> chooseFile;
  // Shows content in a modal dialog window (title, centred on owner, background 0xff3f3f3f,
  // Escape or the close button ends it) and returns its result; the content goes with it.
  std::function<int(std::unique_ptr<juce::Component> content, const juce::String& title,
                    juce::Component* owner)>
      runDialog;
  // Restarts the computer (the shutdown privilege enabled for the request): 0 when asked.
  std::function<ULONG()> restart;
};

// The seams in use; tests assign their own and put back the defaults with ResetSeams.
Seams& GetSeams();
void ResetSeams();

// Whether an X display is named (DISPLAY set and not empty).
bool HasDisplay();

}  // namespace vorn::mixer
