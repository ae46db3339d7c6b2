// Command-line words to actions.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "HandOff.h"

using namespace vorn::mixer;

namespace {

// Relative names are resolved against this fixed folder, so the expected paths do not depend on
// the machine's own documents folder.
const juce::File kDocuments("/home/user/Documents");

// Splits at each blank and treats no character as a quote, so a row cannot hold a file name with
// blanks; such a name has to be passed as an array.
CommandLine Parse(const juce::String& line) {
  return ParseCommandLine(juce::StringArray::fromTokens(line, " ", ""), kDocuments);
}

}  // namespace

// Batch() yields one action even when several words are given: SAVESTATE wins over RESTORESTATE,
// and OPEN over SAVE. The file of the losing SAVE is still parsed and kept.
TEST(CommandLineWords, WholeArgumentsOnly) {
  struct Row {
    const char* line;
    BatchAction batch;
    bool kest, vestraN;
    const char* open;
    const char* save;
  } rows[] = {
      {"", BatchAction::None, false, false, "", ""},
      {"KEST VESTRAN", BatchAction::None, true, true, "", ""},
      // A word inside a file name is part of the name, not a word.
      {"OPEN /x/RESTORESTATE/a.vms", BatchAction::Open, false, false, "/x/RESTORESTATE/a.vms", ""},
      {"OPEN /music/KEST/a.vms", BatchAction::Open, false, false, "/music/KEST/a.vms", ""},
      {"SAVESTATE", BatchAction::SaveState, false, false, "", ""},
      {"SAVESTATE RESTORESTATE", BatchAction::SaveState, false, false, "", ""},
      {"RESTORESTATE", BatchAction::RestoreState, false, false, "", ""},
      {"OPEN a.vms SAVE b.vms", BatchAction::Open, false, false, "/home/user/Documents/a.vms",
       "/home/user/Documents/b.vms"},
      {"SAVE b.vms", BatchAction::Save, false, false, "", "/home/user/Documents/b.vms"},
      // Short names are names: the old five-character floor guarded substrings only.
      {"SAVE a", BatchAction::Save, false, false, "", "/home/user/Documents/a"},
      {"OPEN sub/a.vms", BatchAction::Open, false, false, "/home/user/Documents/sub/a.vms", ""},
      // Words are case-sensitive.
      {"savestate kest open x.vms", BatchAction::None, false, false, "", ""},
      {"XSAVESTATE KESTREL", BatchAction::None, false, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    CommandLine line = Parse(row.line);
    EXPECT_EQ(line.Batch(), row.batch);
    EXPECT_EQ(line.kest, row.kest);
    EXPECT_EQ(line.vestraN, row.vestraN);
    // A default juce::File has an empty path, so "" in a row means that no file was set.
    EXPECT_EQ(line.openFile.getFullPathName(), juce::String(row.open));
    EXPECT_EQ(line.saveFile.getFullPathName(), juce::String(row.save));
    // Unknown or wrongly cased words are passed over without a problem being reported, as the last
    // two rows show.
    EXPECT_TRUE(line.problems.isEmpty());
  }
}

TEST(CommandLineWords, AFileNameWithBlanksIsOneArgument) {
  CommandLine line = ParseCommandLine({"OPEN", "/my scenes/live set.vms"}, kDocuments);
  EXPECT_EQ(line.openFile.getFullPathName(), "/my scenes/live set.vms");
}

// A known word after OPEN or SAVE is not swallowed as the file name. "OPEN SAVESTATE" reports one
// problem for OPEN and then still acts on SAVESTATE.
TEST(CommandLineWords, AMissingFileNameIsReportedAndTheWordIgnored) {
  struct Row {
    const char* line;
    BatchAction batch;
  } rows[] = {
      {"OPEN", BatchAction::None},
      {"SAVE", BatchAction::None},
      {"OPEN SAVESTATE", BatchAction::SaveState},  // the next word stays a word
      {"SAVE KEST", BatchAction::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    CommandLine line = Parse(row.line);
    EXPECT_EQ(line.Batch(), row.batch);
    ASSERT_EQ(line.problems.size(), 1);
    EXPECT_TRUE(line.problems[0].contains("file name")) << line.problems[0];
  }
  // The loop checks only the action and the problem, so this confirms that KEST itself took
  // effect.
  EXPECT_TRUE(Parse("SAVE KEST").kest);
  // An empty argument counts as a missing name too; it is passed as an array to reach the parser
  // unchanged.
  EXPECT_EQ(ParseCommandLine({"OPEN", ""}, kDocuments).Batch(), BatchAction::None);
}

// The launcher is passed in as a function, so no program is started and the paths can be recorded.
// It returns true for a start that worked, whereas StartCompanions() returns true when a class
// could not be started.
TEST(HandOff, CompanionsAreTriedByAbsolutePathOwnFolderFirst) {
  juce::StringArray tried;
  auto failAll = [&](const juce::String& path) {
    tried.add(path);
    return false;
  };
  // With every start failing, all candidates are walked class by class: three paths for Orbiq,
  // then two each for KestRemote and QMixer.
  HandOffClasses all{true, true, true};
  EXPECT_TRUE(StartCompanions(all, juce::File("/opt/vorn"), failAll));
  const juce::StringArray expected = {
      "/opt/vorn/Orbiq.exe", "C:\\Program Files\\Vorn Audio Works\\Orbiq.exe", "C:\\Vorn\\Orbiq.exe",
      "/opt/vorn/KestRemote.exe", "C:\\Program Files\\Vorn Audio Works\\KestRemote.exe",
      "/opt/vorn/QMixer.exe", "C:\\Program Files\\Vorn Audio Works\\QMixer.exe"};
  EXPECT_EQ(tried, expected);

  // The next name of a class is tried only after the one before failed.
  tried.clear();
  // Only the Program Files copy starts here. The own folder is tried and fails, the second path
  // works, and the result is false because the class did get its program.
  auto installed = [&](const juce::String& path) {
    tried.add(path);
    return path.startsWith("C:\\Program Files");
  };
  EXPECT_FALSE(StartCompanions({false, true, false}, juce::File("/opt/vorn"), installed));
  EXPECT_EQ(tried, juce::StringArray({"/opt/vorn/KestRemote.exe", "C:\\Program Files\\Vorn Audio Works\\KestRemote.exe"}));
}

// The request to use Orbiq needs a failed start with the first class flagged, and it appears even
// with a state word. The general message gives way to one: the two rows with nothing flagged
// differ only in stateWord, and the second is silent.
TEST(HandOff, Messages) {
  struct Row {
    HandOffClasses flagged;
    bool failed, stateWord;
    const char* message;
  } rows[] = {
      {{false, true, false}, false, false, ""},
      {{true, false, false}, true, false, "Please use Orbiq with the Vestra(n)-TB3."},
      {{true, false, true}, true, true, "Please use Orbiq with the Vestra(n)-TB3."},
      {{false, false, true}, true, false, "Unable to locate a Vorn audio device."},
      {{false, false, false}, false, false, "Unable to locate a Vorn audio device."},
      {{false, false, false}, false, true, ""},
      {{false, true, false}, true, true, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HandOffMessage(row.flagged, row.failed, row.stateWord), juce::String(row.message));
}
