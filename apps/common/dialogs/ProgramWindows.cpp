/*
 * Runs the programs' blocking dialogs: both functions return only once the user has answered,
 * while messages keep being dispatched.
 */
#include "dialogs/ProgramWindows.h"

namespace vorn::programs {

int RunModalDialog(std::unique_ptr<juce::Component> content, const juce::String& title, juce::Component* owner) {
  juce::DialogWindow::LaunchOptions options;
  options.content.setOwned(content.release());
  options.dialogTitle = title;
  options.dialogBackgroundColour = juce::Colour(0xff3f3f3f);
  options.componentToCentreAround = owner;
  options.escapeKeyTriggersCloseButton = true;
  options.useNativeTitleBar = false;
  options.resizable = false;
  // Escape or the close button yields 0, distinct from the codes 1 to 3 that AdapterSettings exits
  // with.
  return options.runModal();
}

juce::File ChooseSceneFile(const juce::String& title, bool save, const juce::String& filter) {
  // The final false selects JUCE's own file browser instead of the platform's native one.
  juce::FileChooser chooser(title, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), filter, false);
  if (save) return chooser.browseForFileToSave(true) ? chooser.getResult() : juce::File();
  return chooser.browseForFileToOpen() ? chooser.getResult() : juce::File();
}

}  // namespace vorn::programs
