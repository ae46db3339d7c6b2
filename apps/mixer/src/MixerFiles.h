// Where the mixer program keeps its files: the settings (VornMixer.xml), the state file
// (VornState.xml) and the batch log (VornMixer.log) lie together in the folder "Vorn" of the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), as they do in the application-data
// folder on Windows.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace vorn::mixer {

// $XDG_CONFIG_HOME/Vorn, else ~/.config/Vorn (not created).
juce::File AppDataFolder();

// The properties-file options for "VornMixer" or "VornState".
juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName);
// The file those options name: AppDataFolder()/<name>.xml.
juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options);

// The state file of SAVESTATE and RESTORESTATE.
juce::File StateFile();

// The user's Documents folder (relative scene file names on the command line land there).
juce::File DocumentsFolder();

// The batch log: at most one, the framework's current logger while it exists. Only the batch
// words create it; scene reading and writing log to it and to nothing else.
void InstallBatchLogger(std::unique_ptr<juce::FileLogger> logger);
void RemoveBatchLogger();
juce::FileLogger* BatchLogger();
// Writes one line to the batch log when there is one.
void BatchLog(const juce::String& line);

// "Vorn Mixer", the version text and the build date of this build.
extern const char* const kApplicationName;
extern const char* const kVersionText;
extern const char* const kBuildDate;

}  // namespace vorn::mixer
