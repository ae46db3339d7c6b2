// The remote program's settings file "VornKestRemote" (XML properties): OpenGL, zoom, always on
// top, the window's bounds, the transports to scan and the TCP/IP peer, and the main component's
// and pages' view settings. Loaded at once when the store is made; everything is written when the
// store goes (at shutdown, before the main window goes), nothing during the run.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class RemoteHost;

class SettingsStore {
 public:
  static constexpr const char* kFileName = "VornKestRemote";

  explicit SettingsStore(RemoteHost& host);
  // Save, then write every file with unsaved changes to disk.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the file again into the application's settings.
  void Load();
  // Puts the current settings into the file's values (not yet on disk).
  void Save();

  // A properties file with the application's options for this name, in the program's folder.
  std::unique_ptr<juce::PropertiesFile> CreatePropertiesFile(const juce::String& applicationName);
  juce::PropertiesFile* GetProperties() { return files_.getFirst(); }

 private:
  RemoteHost& host_;
  juce::OwnedArray<juce::PropertiesFile> files_;
};
