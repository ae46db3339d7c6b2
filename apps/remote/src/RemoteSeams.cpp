#include "RemoteSeams.h"

#include <juce_opengl/juce_opengl.h>

#include <cstdlib>

#include <client/SystemHelpers.h>

namespace vorn::remote {
namespace {

Seams Defaults() {
  Seams seams;
  seams.milliseconds = [] { return juce::Time::getMillisecondCounter(); };
  seams.highResolutionMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
  seams.glVersion = [] {
    const GLubyte* text = juce::gl::glGetString(juce::gl::GL_VERSION);
    return text == nullptr ? juce::String() : juce::String(reinterpret_cast<const char*>(text));
  };
  seams.requestQuit = [] {
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
  };
  seams.showMenu = [](const juce::PopupMenu& menu) {
    juce::PopupMenu copy(menu);
    return copy.showMenu(juce::PopupMenu::Options());
  };
  seams.showMenuAt = [](const juce::PopupMenu& menu, juce::Component* target) {
    juce::PopupMenu copy(menu);
    return copy.showMenu(juce::PopupMenu::Options().withTargetComponent(target));
  };
  seams.chooseFile = [](const juce::String& title, bool save) {
    juce::FileChooser chooser(title, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), "*.krs",
                              false);
    if (save) return chooser.browseForFileToSave(true) ? chooser.getResult() : juce::File();
    return chooser.browseForFileToOpen() ? chooser.getResult() : juce::File();
  };
  seams.runDialog = [](std::unique_ptr<juce::Component> content, const juce::String& title,
                       juce::Component* owner) {
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = juce::Colour(0xff3f3f3f);
    options.componentToCentreAround = owner;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    return options.runModal();
  };
  seams.modifiers = [] { return juce::ModifierKeys::getCurrentModifiersRealtime(); };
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

}  // namespace vorn::remote
