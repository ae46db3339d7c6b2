// What the settings store and the main window need of the application object: its use-OpenGL
// flag and stored window position, its main window and settings store, and the properties-file
// options. VornMixerApplication is the one in the program; tests give their own.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

class MainAppWindow;
class SettingsStore;

class MixerHost {
 public:
  virtual ~MixerHost() = default;

  virtual bool& UseOpenGL() = 0;
  virtual juce::Rectangle<int>& WindowPosition() = 0;

  virtual MainAppWindow* GetMainWindow() = 0;
  // Takes the window as the main window (owned from now on); a different one held before is
  // deleted.
  virtual void SetMainWindow(MainAppWindow* window) = 0;
  virtual SettingsStore* GetSettingsStore() = 0;

  virtual juce::PropertiesFile::Options getPropertiesOptions(const juce::String& applicationName) = 0;
};
