// The program's settings file "VornMixer" (JUCE XML properties): the OpenGL flag, the window's
// bounds, the view flags, the zoom and every tab's strip link masks. Everything is written when
// the store saves (at shutdown, before the main window goes); nothing during the run.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class MixerHost;

class SettingsStore {
 public:
  explicit SettingsStore(MixerHost& host);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the file again: UseOpenGL and WindowPosition into the application object.
  void Load();
  // Puts the current settings into the file's values (not yet on disk).
  void Save();
  // Save, then write to disk now.
  void Flush();

  // A properties file with the application's options for this name, in the program's folder.
  std::unique_ptr<juce::PropertiesFile> CreatePropertiesFile(const juce::String& applicationName);
  juce::PropertiesFile* GetProperties();
  // Lets the main component load its view settings from the file.
  void LoadViewSettings();

 private:
  MixerHost& host_;
  juce::OwnedArray<juce::PropertiesFile> files_;
};
