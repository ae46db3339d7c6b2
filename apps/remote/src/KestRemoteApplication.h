// The remote program's application object: the log, the settings store, the zoom and
// always-on-top settings and the main window, and what the about box and the adapter settings
// dialog ask of the program.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include <dialogs/ProgramServices.h>

#include "RemoteHost.h"

class KestRemoteApplication : public juce::JUCEApplication, public RemoteHost, public ProgramServices {
 public:
  KestRemoteApplication();
  ~KestRemoteApplication() override;

  const juce::String getApplicationName() override;
  const juce::String getApplicationVersion() override;
  bool moreThanOneInstanceAllowed() override { return true; }
  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  void anotherInstanceStarted(const juce::String&) override {}
  void systemRequestedQuit() override;
  void memoryWarningReceived() override {}
  bool backButtonPressed() override { return false; }

  // RemoteHost
  juce::String GetName() override { return getApplicationName(); }
  bool& UseOpenGL() override { return useOpenGL_; }
  float GetZoom() override { return zoom_; }
  void SetZoom(float zoom) override;
  bool GetAlwaysOnTop() override { return alwaysOnTop_; }
  void SetAlwaysOnTop(bool onTop) override;
  juce::Rectangle<int>& WindowPosition() override { return windowPosition_; }
  uint8_t& ValidConnections() override { return validConnections_; }
  juce::String& TcpipAddress() override { return tcpipAddress_; }
  MainAppWindow* GetMainWindow() override { return mainWindow_.get(); }
  void SetMainWindow(MainAppWindow* window) override;
  SettingsStore* GetSettingsStore() override { return settings_.get(); }
  juce::PropertiesFile::Options getPropertiesOptions(const juce::String& applicationName) override;

  // ProgramServices: the window's driver client and Kest list, lent to the about box and the
  // adapter settings dialog.
  CMixerAPI* GetDriverClient() override;
  juce::String GetApplicationName() override { return getApplicationName(); }
  juce::String GetApplicationVersion() override { return getApplicationVersion(); }
  std::vector<RemoteDeviceReport> GetDevices() override;
  DWORD GetOsBuild() override;

  float GetStartupScale() const { return startupScale_; }

  // Applies a zoom to the desktop: the start-up scale for -1, else the factor.
  static void ApplyZoom(float zoom, float startupScale, MainAppWindow* window);

 private:

  std::unique_ptr<MainAppWindow> mainWindow_;
  std::unique_ptr<SettingsStore> settings_;
  float startupScale_ = 1.0f;
  bool useOpenGL_ = true;
  float zoom_ = 1.0f;
  bool alwaysOnTop_ = false;
  juce::Rectangle<int> windowPosition_;
  uint8_t validConnections_ = 3;
  juce::String tcpipAddress_;
};
