/*
 * Names the program and its files, passing the folder and settings questions on to the shared
 * helpers, and owns the one file logger. The framework and the register core both reach that
 * logger without owning it, so they are attached after it is stored and detached before it is
 * deleted.
 */
#include "RemoteFiles.h"

#include <cstdlib>

#include <dialogs/ProgramFolders.h>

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

juce::File AppDataFolder() { return programs::AppDataFolder(); }

juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName) {
  return programs::PropertiesOptions(applicationName);
}

juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options) {
  return programs::PropertiesFileFor(options);
}

juce::File LogFile() { return AppDataFolder().getChildFile("KestRemote.log"); }

namespace {

std::unique_ptr<juce::FileLogger>& LoggerHolder() {
  static std::unique_ptr<juce::FileLogger> logger;
  return logger;
}

void CoreLine(const char* line) {
  // Looks the logger up on each call, so a line that comes while none is held is dropped.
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
  // Clears the framework's pointer only while it is still this logger; one set by other code since
  // then stays.
  if (juce::Logger::getCurrentLogger() == LoggerHolder().get()) juce::Logger::setCurrentLogger(nullptr);
  LoggerHolder().reset();
}

juce::FileLogger* ProgramLogger() { return LoggerHolder().get(); }

}  // namespace vorn::remote
