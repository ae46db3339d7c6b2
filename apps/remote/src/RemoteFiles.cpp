#include "RemoteFiles.h"

#include <cstdlib>

#include "SysExRegisters.h"

#ifndef VORN_REMOTE_VERSION
#define VORN_REMOTE_VERSION "1.0.0"
#endif

namespace vorn::remote {

const char* const kApplicationName = "Kest Remote";
const char* const kVersionText = VORN_REMOTE_VERSION;
const char* const kBuildDate = __DATE__;

juce::String WelcomeText() {
  return juce::String(kApplicationName) + " " + kVersionText + " Build date: " + kBuildDate;
}

juce::File AppDataFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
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
  return AppDataFolder().getChildFile(options.applicationName + "." + options.filenameSuffix);
}

juce::File LogFile() { return AppDataFolder().getChildFile("KestRemote.log"); }

namespace {

std::unique_ptr<juce::FileLogger>& LoggerHolder() {
  static std::unique_ptr<juce::FileLogger> logger;
  return logger;
}

void CoreLine(const char* line) {
  if (auto* logger = LoggerHolder().get()) logger->logMessage(juce::String::fromUTF8(line));
}

}  // namespace

void InstallProgramLogger(std::unique_ptr<juce::FileLogger> logger) {
  RemoveProgramLogger();
  LoggerHolder() = std::move(logger);
  juce::Logger::setCurrentLogger(LoggerHolder().get());
  CSysExRegisters::SetLogger(&CoreLine);
}

void RemoveProgramLogger() {
  if (LoggerHolder() == nullptr) return;
  CSysExRegisters::SetLogger(nullptr);
  if (juce::Logger::getCurrentLogger() == LoggerHolder().get()) juce::Logger::setCurrentLogger(nullptr);
  LoggerHolder().reset();
}

juce::FileLogger* ProgramLogger() { return LoggerHolder().get(); }

}  // namespace vorn::remote
