/*
 * Composes the path of a program's XML settings file, honouring the user's XDG configuration
 * folder. The options alone do not select that folder, so a PropertiesFile has to be opened on the
 * path built here.
 */
#include "dialogs/ProgramFolders.h"

#include <cstdlib>

namespace vorn::programs {

juce::File AppDataFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, so "conf" ends up at ~/.config just as an unset or empty variable
  // does.
  if (config != nullptr && juce::File::isAbsolutePath(config)) return juce::File(config).getChildFile("Vorn");
  return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config").getChildFile("Vorn");
}

juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName) {
  juce::PropertiesFile::Options options;
  options.applicationName = applicationName;
  options.filenameSuffix = "xml";
  options.folderName = "Vorn";
  options.osxLibrarySubFolder = "Application Support";
  options.commonToAllUsers = false;
  options.ignoreCaseOfKeyNames = false;
  options.doNotSave = false;
  options.millisecondsBeforeSaving = 3000;
  options.storageFormat = juce::PropertiesFile::storeAsXML;
  options.processLock = nullptr;
  return options;
}

juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options) {
  // The suffix holds no dot of its own: KestRemote and xml give KestRemote.xml.
  return AppDataFolder().getChildFile(options.applicationName + "." + options.filenameSuffix);
}

}  // namespace vorn::programs
