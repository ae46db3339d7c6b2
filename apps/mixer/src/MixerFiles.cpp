#include "MixerFiles.h"

#include <cstdlib>

namespace vorn::mixer {

const char* const kApplicationName = "Vorn Mixer";
const char* const kVersionText = "1.0.0";
const char* const kBuildDate = __DATE__;

juce::File AppDataFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && juce::File::isAbsolutePath(config))
    return juce::File(config).getChildFile("Vorn");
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
  return AppDataFolder().getChildFile(options.applicationName + "." + options.filenameSuffix);
}

juce::File StateFile() { return PropertiesFileFor(PropertiesOptions("VornState")); }

juce::File DocumentsFolder() { return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory); }

namespace {

std::unique_ptr<juce::FileLogger>& LoggerHolder() {
  static std::unique_ptr<juce::FileLogger> logger;  // deleted at process exit if still here
  return logger;
}

}  // namespace

void InstallBatchLogger(std::unique_ptr<juce::FileLogger> logger) {
  RemoveBatchLogger();
  LoggerHolder() = std::move(logger);
  juce::Logger::setCurrentLogger(LoggerHolder().get());
}

void RemoveBatchLogger() {
  if (LoggerHolder() != nullptr && juce::Logger::getCurrentLogger() == LoggerHolder().get())
    juce::Logger::setCurrentLogger(nullptr);
  LoggerHolder().reset();
}

juce::FileLogger* BatchLogger() { return LoggerHolder().get(); }

void BatchLog(const juce::String& line) {
  if (auto* logger = BatchLogger()) logger->logMessage(line);
}

}  // namespace vorn::mixer
