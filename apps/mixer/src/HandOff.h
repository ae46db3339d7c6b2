// Handing cards to their companion programs when this program shows none of them: the
// Thunderbolt 3 program (Orbiq), the remote program (KestRemote) and the older mixer (QMixer).
// Each is looked for in this program's own folder first, then in its install folders, always by
// absolute path.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vorn::mixer {

struct HandOffClasses {
  bool tb3Converter = false;
  bool kestConverter = false;
  bool olderCard = false;
  bool Any() const { return tb3Converter || kestConverter || olderCard; }
};

// The paths tried for a program, in order.
juce::StringArray CompanionPaths(const juce::String& program, const juce::File& ownFolder);

// Starts one companion per flagged class (Thunderbolt 3, Kest, older card); `start` starts one
// path and says whether it started. True when some class could not be started.
bool StartCompanions(const HandOffClasses& classes, const juce::File& ownFolder,
                     const std::function<bool(const juce::String&)>& start);

// The start-up message after a hand-off, or empty for none.
juce::String HandOffMessage(const HandOffClasses& flagged, bool anyFailed, bool stateWord);

// Starts a program through the shell: true when it started.
bool ShellStart(const juce::String& path);

}  // namespace vorn::mixer
