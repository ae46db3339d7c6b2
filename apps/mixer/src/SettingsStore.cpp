/*
 * Moves settings between the host, the main window and one properties file. Construction loads the
 * OpenGL flag and window bounds into the host; the view settings wait for LoadViewSettings, since
 * they need a main component. Save gathers current values in memory, and the destructor or Flush
 * writes them to disk. The host must outlive the store, because the destructor still reads from
 * it.
 */
#include "SettingsStore.h"

#include "MainAppWindow.h"
#include "MainComponent.h"
#include "MixerFiles.h"
#include "MixerHost.h"

SettingsStore::SettingsStore(MixerHost& host) : host_(host) { Load(); }

SettingsStore::~SettingsStore() {
  Save();
  for (auto* file : files_) file->saveIfNeeded();
  files_.clear();
}

std::unique_ptr<juce::PropertiesFile> SettingsStore::CreatePropertiesFile(const juce::String& applicationName) {
  juce::PropertiesFile::Options options = host_.getPropertiesOptions(applicationName);
  return std::make_unique<juce::PropertiesFile>(vorn::mixer::PropertiesFileFor(options), options);
}

juce::PropertiesFile* SettingsStore::GetProperties() { return files_.getFirst(); }

void SettingsStore::Load() {
  // Destroying the old PropertiesFile writes its pending changes, so the new one reads them back;
  // pointers from GetProperties end here.
  files_.clear();
  files_.add(CreatePropertiesFile("VornMixer").release());
  juce::PropertiesFile& file = *files_.getFirst();
  juce::String openGL = file.getValue("UseOpenGL");
  // A missing key keeps the value the host already has.
  if (openGL.isNotEmpty()) host_.UseOpenGL() = openGL.getIntValue() != 0;
  juce::String position = file.getValue("WindowPosition");
  if (position.isNotEmpty()) host_.WindowPosition() = juce::Rectangle<int>::fromString(position);
}

void SettingsStore::Save() {
  juce::PropertiesFile* file = GetProperties();
  if (file == nullptr) return;
  file->setValue("UseOpenGL", host_.UseOpenGL() ? "1" : "0");
  // Without a main window, the bounds and view values already in the file stay as they are.
  if (MainAppWindow* window = host_.GetMainWindow()) {
    file->setValue("WindowPosition", window->getBounds().toString());
    if (MainComponent* main = window->GetMainComponent()) main->SaveSettings(*file);
  }
}

void SettingsStore::Flush() {
  Save();
  for (int i = files_.size(); --i >= 0;) {
    juce::PropertiesFile* file = files_[i];
    const juce::ScopedLock lock(file->getLock());
    if (file->needsToBeSaved()) file->save();
  }
}

void SettingsStore::LoadViewSettings() {
  MainAppWindow* window = host_.GetMainWindow();
  if (window == nullptr || GetProperties() == nullptr) return;
  if (MainComponent* main = window->GetMainComponent()) main->LoadSettings(*GetProperties());
}
