// What the remote program asks of its surroundings that tests replace: the clocks, the OpenGL
// version string, the application's quit request, popup menus, modal dialogs, file choosers, the
// modifier keys, the restart request and the transports a scan builds.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include <platform/wintypes.h>

class CTransportFactory;

namespace vorn::remote {

struct Seams {
  // juce::Time::getMillisecondCounter.
  std::function<juce::uint32()> milliseconds;
  // juce::Time::getMillisecondCounterHiRes.
  std::function<double()> highResolutionMs;
  // The OpenGL version string of the current context (glGetString(GL_VERSION)); empty when none.
  // Called on the OpenGL render thread.
  std::function<juce::String()> glVersion;
  // The application's quit request.
  std::function<void()> requestQuit;
  // Shows a popup menu at the mouse position and waits for the choice: the item id, 0 when
  // dismissed.
  std::function<int(const juce::PopupMenu& menu)> showMenu;
  // Shows a popup menu below a component and waits for the choice: the item id, 0 when dismissed.
  std::function<int(const juce::PopupMenu& menu, juce::Component* target)> showMenuAt;
  // The framework's file chooser starting in Documents with the filter "*.krs": the chosen file,
  // or a default File when cancelled. Saving warns before overwriting.
  std::function<juce::File(const juce::String& title, bool save)> chooseFile;
  // Shows content in a modal dialog window (title, centred on owner, background 0xff3f3f3f,
  // Escape or the close button ends it) and returns its result; the content goes with it.
  std::function<int(std::unique_ptr<juce::Component> content, const juce::String& title, juce::Component* owner)>
      runDialog;
  // The modifier keys and mouse buttons held now.
  std::function<juce::ModifierKeys()> modifiers;
  // Enables the shutdown privilege, asks for a restart when that worked, disables it again: 0
  // when the restart was asked for.
  std::function<ULONG()> restart;
  // The transports of a scan; null builds the machine's own.
  CTransportFactory* transportFactory = nullptr;
};

// The seams in use; tests assign their own and put back the defaults with ResetSeams.
Seams& GetSeams();
void ResetSeams();

// Whether an X display is named (DISPLAY set and not empty).
bool HasDisplay();

}  // namespace vorn::remote
