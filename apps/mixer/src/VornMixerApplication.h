// The mixer program's application object: reads the command line, opens the driver client,
// runs the batch words, hands cards it does not show to their companion programs, and opens
// the main window with the settings store.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include <dialogs/ProgramServices.h>

#include "MixerHost.h"

class CMixerAPI;

class VornMixerApplication : public juce::JUCEApplication, public MixerHost, public ProgramServices {
 public:
  VornMixerApplication();
  ~VornMixerApplication() override;

  const juce::String getApplicationName() override;
  const juce::String getApplicationVersion() override;
  bool moreThanOneInstanceAllowed() override { return true; }
  void anotherInstanceStarted(const juce::String&) override {}

  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  void systemRequestedQuit() override;

  bool& UseOpenGL() override { return useOpenGL_; }
  juce::Rectangle<int>& WindowPosition() override { return windowPosition_; }
  MainAppWindow* GetMainWindow() override { return mainWindow_.get(); }
  void SetMainWindow(MainAppWindow* window) override;
  SettingsStore* GetSettingsStore() override { return settings_.get(); }
  juce::PropertiesFile::Options getPropertiesOptions(const juce::String& applicationName) override;

  // What the about box and the adapter settings dialog ask of the program.
  CMixerAPI* GetDriverClient() override { return api_.get(); }
  juce::String GetApplicationName() override { return getApplicationName(); }
  juce::String GetApplicationVersion() override { return getApplicationVersion(); }
  std::vector<USHORT> GetAdapterTabs() override;

 private:
  // Ends a state-word run: everything the batch made goes, then the program quits.
  void EndBatch(int returnValue);

  std::unique_ptr<MainAppWindow> mainWindow_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<CMixerAPI> api_;
  bool useOpenGL_ = true;
  juce::Rectangle<int> windowPosition_;
};
