// Where the remote program keeps its files and what it calls itself: the settings
// (VornKestRemote.xml) and the log (KestRemote.log) lie together in the folder "Vorn" of the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), as they do in the
// application-data folder on Windows.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace vorn::remote {

// "Kest Remote", the version text and the build date of this build.
extern const char* const kApplicationName;
extern const char* const kVersionText;
extern const char* const kBuildDate;
// "Kest Remote 1.0.0 Build date: <date>".
juce::String WelcomeText();

// $XDG_CONFIG_HOME/Vorn, else ~/.config/Vorn (not created).
juce::File AppDataFolder();
// The properties-file options for a name (the program uses "VornKestRemote").
juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName);
// The file those options name: AppDataFolder()/<name>.xml.
juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options);
juce::File LogFile();

// The program's log: at most one file logger, the framework's current logger while it exists.
// The core's log lines go to it too.
void InstallProgramLogger(std::unique_ptr<juce::FileLogger> logger);
void RemoveProgramLogger();
juce::FileLogger* ProgramLogger();

}  // namespace vorn::remote
