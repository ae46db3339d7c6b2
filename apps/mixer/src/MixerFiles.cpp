/*
 * Names the mixer's files through the shared programs helpers and holds the one batch logger.
 * InstallBatchLogger and RemoveBatchLogger keep the owned logger and JUCE's current-logger pointer
 * in step, and BatchLog does nothing while no logger is installed.
 */
#include "MixerFiles.h"

#include <cstdlib>

#include <dialogs/ProgramFolders.h>

namespace vorn::mixer {

const char* const kApplicationName = "Vorn Mixer";
const char* const kVersionText = "1.0.0";
// The day this source file was compiled, which an incremental build may leave older than the
// program.
const char* const kBuildDate = __DATE__;

juce::File AppDataFolder() { return programs::AppDataFolder(); }

juce::PropertiesFile::Options PropertiesOptions(const juce::String& applicationName) {
  return programs::PropertiesOptions(applicationName);
}

juce::File PropertiesFileFor(const juce::PropertiesFile::Options& options) {
  return programs::PropertiesFileFor(options);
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
  // The old logger must be detached before the assignment below deletes it, or JUCE would keep a
  // dangling pointer.
  RemoveBatchLogger();
  LoggerHolder() = std::move(logger);
  juce::Logger::setCurrentLogger(LoggerHolder().get());
}

void RemoveBatchLogger() {
  // A current logger that someone else has set is left in place.
  if (LoggerHolder() != nullptr && juce::Logger::getCurrentLogger() == LoggerHolder().get())
    juce::Logger::setCurrentLogger(nullptr);
  LoggerHolder().reset();
}

juce::FileLogger* BatchLogger() { return LoggerHolder().get(); }

void BatchLog(const juce::String& line) {
  if (auto* logger = BatchLogger()) logger->logMessage(line);
}

}  // namespace vorn::mixer
