/*
 * Turns the argument list into a CommandLine in one pass from left to right, and picks the single
 * batch action from the result. Arguments that match no word are skipped without a report.
 */
#include "CommandLine.h"

namespace vorn::mixer {
namespace {

bool IsWord(const juce::String& argument) {
  return argument == "KEST" || argument == "VESTRAN" || argument == "SAVESTATE" ||
         argument == "RESTORESTATE" || argument == "OPEN" || argument == "SAVE";
}

}  // namespace

BatchAction CommandLine::Batch() const {
  if (saveState) return BatchAction::SaveState;
  if (restoreState) return BatchAction::RestoreState;
  // A default-constructed file stands for an absent word, so a word reported as a problem starts
  // no action.
  if (openFile != juce::File()) return BatchAction::Open;
  if (saveFile != juce::File()) return BatchAction::Save;
  return BatchAction::None;
}

CommandLine ParseCommandLine(const juce::StringArray& arguments, const juce::File& documents) {
  CommandLine line;
  for (int i = 0; i < arguments.size(); ++i) {
    const juce::String& word = arguments[i];
    if (word == "KEST") {
      line.kest = true;
    } else if (word == "VESTRAN") {
      line.vestraN = true;
    } else if (word == "SAVESTATE") {
      line.saveState = true;
    } else if (word == "RESTORESTATE") {
      line.restoreState = true;
    } else if (word == "OPEN" || word == "SAVE") {
      // The file name is the next argument; another word or nothing there means it is missing.
      bool missing = i + 1 >= arguments.size() || arguments[i + 1].isEmpty() || IsWord(arguments[i + 1]);
      if (missing) {
        line.problems.add(word + ": a scene file name must follow; the word is ignored");
        // The index stays on the word, so the next argument is still read for itself: in OPEN SAVE
        // a.scn, OPEN is reported and SAVE takes a.scn.
        continue;
      }
      // Stepping the index here keeps the file name from being read as a word.
      const juce::String& name = arguments[++i];
      juce::File file = juce::File::isAbsolutePath(name) ? juce::File(name) : documents.getChildFile(name);
      (word == "OPEN" ? line.openFile : line.saveFile) = file;
    }
  }
  return line;
}

}  // namespace vorn::mixer
