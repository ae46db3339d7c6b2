/*
 * Tries companion programs from a list of candidate paths and words the message that follows.
 * StartCompanions walks the list from CompanionPaths for each flagged class, and its result serves
 * as HandOffMessage's anyFailed. ShellStart fits the start parameter.
 */
#include "HandOff.h"

#include <cstdint>

#include <platform/registry.h>
#include <platform/win32/shell.h>

namespace vorn::mixer {

juce::StringArray CompanionPaths(const juce::String& program, const juce::File& ownFolder) {
  juce::StringArray paths;
  if (ownFolder != juce::File()) paths.add(ownFolder.getChildFile(program).getFullPathName());
  paths.add("C:\\Program Files\\Vorn Audio Works\\" + program);
  if (program == "Orbiq.exe") paths.add("C:\\Vorn\\" + program);
  return paths;
}

bool StartCompanions(const HandOffClasses& classes, const juce::File& ownFolder,
                     const std::function<bool(const juce::String&)>& start) {
  bool anyFailed = false;
  auto startOne = [&](bool flagged, const char* program) {
    if (!flagged) return;
    // The first path that starts ends the search, so a class fails only when each of its paths was
    // refused.
    for (const juce::String& path : CompanionPaths(program, ownFolder))
      if (start(path)) return;
    anyFailed = true;
  };
  startOne(classes.tb3Converter, "Orbiq.exe");
  startOne(classes.kestConverter, "KestRemote.exe");
  startOne(classes.olderCard, "QMixer.exe");
  return anyFailed;
}

juce::String HandOffMessage(const HandOffClasses& flagged, bool anyFailed, bool stateWord) {
  // If only KestRemote or QMixer fails, the last line decides, and stateWord silences its text.
  if (flagged.Any() && !anyFailed) return {};
  if (anyFailed && flagged.tb3Converter) return "Please use Orbiq with the Vestra(n)-TB3.";
  return stateWord ? juce::String() : juce::String("Unable to locate a Vorn audio device.");
}

bool ShellStart(const juce::String& path) {
  const std::u16string wide = vorn::registry::FromUtf8(path.toStdString());
  HINSTANCE result = ShellExecuteW(nullptr, nullptr, wide.c_str(), u"", nullptr, SW_SHOWDEFAULT);
  // ShellExecuteW signals success by a value above 32; the result is not a real handle.
  return reinterpret_cast<intptr_t>(result) > 32;
}

}  // namespace vorn::mixer
