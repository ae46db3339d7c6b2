// Where the two GUI programs keep their files: the folder "Vorn" of the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), as the application-data folder on Windows, and the options
// of their XML properties files there.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vorn::programs {

// $XDG_CONFIG_HOME/Vorn, else ~/.config/Vorn (not created).
juce::File AppDataFolder();
// The properties-file options for a name: XML, folder "Vorn", per user, case-sensitive keys,
// a 3000 ms save delay, no inter-process lock.
juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName);
// The file those options name: AppDataFolder()/<name>.xml.
juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options);

}  // namespace vorn::programs
