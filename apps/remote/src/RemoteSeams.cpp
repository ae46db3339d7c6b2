/*
 * Supplies the real implementations behind the seams. GetSeams holds one object for the whole
 * process, filled from Defaults on first use, and callers go through its members at each call, so
 * an assigned replacement takes effect at once.
 */
#include "RemoteSeams.h"

#include <juce_opengl/juce_opengl.h>

#include <cstdlib>

#include <client/SystemHelpers.h>
#include <dialogs/ProgramWindows.h>

namespace vorn::remote {
namespace {

Seams Defaults() {
  // transportFactory is not set below and keeps its null initialiser.
  Seams seams;
  seams.milliseconds = [] { return juce::Time::getMillisecondCounter(); };
  seams.highResolutionMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
  seams.glVersion = [] {
    // glGetString gives null when no context is current, and a juce::String must not be built from
    // that.
    const GLubyte* text = juce::gl::glGetString(juce::gl::GL_VERSION);
    return text == nullptr ? juce::String() : juce::String(reinterpret_cast<const char*>(text));
  };
  seams.requestQuit = [] {
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
  };
  seams.showMenu = [](const juce::PopupMenu& menu) {
    // showMenu is not a const member, so it runs on a copy.
    juce::PopupMenu copy(menu);
    return copy.showMenu(juce::PopupMenu::Options());
  };
  seams.showMenuAt = [](const juce::PopupMenu& menu, juce::Component* target) {
    juce::PopupMenu copy(menu);
    return copy.showMenu(juce::PopupMenu::Options().withTargetComponent(target));
  };
  seams.chooseFile = [](const juce::String& title, bool save) {
    return vorn::programs::ChooseSceneFile(title, save, "*.krs");
  };
  seams.runDialog = &vorn::programs::RunModalDialog;
  seams.modifiers = [] { return juce::ModifierKeys::getCurrentModifiersRealtime(); };
  seams.restart = [] { return RestartComputer(); };
  return seams;
}

}  // namespace

Seams& GetSeams() {
  static Seams seams = Defaults();
  return seams;
}

// Assigns into the same object, so references from GetSeams stay valid.
void ResetSeams() { GetSeams() = Defaults(); }

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace vorn::remote
