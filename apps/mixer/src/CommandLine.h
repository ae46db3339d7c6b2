// The mixer program's command-line words. Each word is a whole argument, matched as written
// (upper case); OPEN and SAVE take the argument after them as a scene file.
//
//   KEST          show Kest converters here instead of handing them to the remote program
//   VESTRAN       show the Thunderbolt 3 models here instead of handing them off
//   SAVESTATE     write every card's controls to the state file, then end
//   RESTORESTATE  restore the state file to the cards, then end
//   OPEN <file>   restore a scene file, then start normally
//   SAVE <file>   write every card to a scene file, then start normally
#pragma once

#include <juce_core/juce_core.h>

namespace vorn::mixer {

enum class BatchAction { None, SaveState, RestoreState, Open, Save };

struct CommandLine {
  bool kest = false;
  bool vestraN = false;
  bool saveState = false;
  bool restoreState = false;
  juce::File openFile;  // absent: juce::File()
  juce::File saveFile;
  // One line per word whose file name is missing; such a word counts as absent.
  juce::StringArray problems;

  // The one batch action to run, by precedence: SAVESTATE, RESTORESTATE, OPEN, SAVE.
  BatchAction Batch() const;
  bool HasStateWord() const { return saveState || restoreState; }
};

// A file argument that is not an absolute path names a file in `documents`.
CommandLine ParseCommandLine(const juce::StringArray& arguments, const juce::File& documents);

}  // namespace vorn::mixer
