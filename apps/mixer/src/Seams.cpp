/*
 * Binds each seam to its real implementation and keeps the set in one static struct built on the
 * first GetSeams call. A seam assigned through that reference takes effect at its next call.
 * ResetSeams builds fresh defaults and assigns them over the same object, so references from
 * GetSeams stay valid.
 */
#include "Seams.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <cstdio>
#include <cstdlib>

#include <client/SystemHelpers.h>
#include <dialogs/ProgramWindows.h>

namespace vorn::mixer {
namespace {

Seams Defaults() {
  Seams seams;
  seams.alert = [](const juce::String& title, const juce::String& message) {
    // Checked at each alert, since a message box needs an X display; the call returns before any
    // window is made.
    if (!HasDisplay()) {
      std::fprintf(stderr, "%s: %s\n", title.toRawUTF8(), message.toRawUTF8());
      return;
    }
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, "OK");
  };
  seams.glVersion = [] {
    const GLubyte* text = juce::gl::glGetString(juce::gl::GL_VERSION);
    // glGetString gives null without a current context; that becomes an empty string.
    return text == nullptr ? juce::String() : juce::String(reinterpret_cast<const char*>(text));
  };
  seams.milliseconds = [] { return juce::Time::getMillisecondCounter(); };
  seams.requestQuit = [] {
    // Without a running application the request does nothing.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
  };
  seams.setReturnValue = [](int value) {
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->setApplicationReturnValue(value);
  };
  seams.showMenu = [](const juce::PopupMenu& menu, juce::Component* target) {
    // showMenu is not const; the menu is copied for it.
    juce::PopupMenu copy(menu);
    return copy.showMenu(juce::PopupMenu::Options().withTargetComponent(target));
  };
  seams.chooseFile = [](const juce::String& title, bool save) {
    return vorn::programs::ChooseSceneFile(title, save, "*.vms");
  };
  seams.runDialog = &vorn::programs::RunModalDialog;
  seams.restart = [] { return RestartComputer(); };
  return seams;
}

}  // namespace

Seams& GetSeams() {
  static Seams seams = Defaults();
  return seams;
}

void ResetSeams() { GetSeams() = Defaults(); }

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace vorn::mixer
