// What the remote program's window, main component, commands and dialogs need of the application
// object: its live settings (OpenGL, zoom, always on top, window rectangle, transports, TCP/IP
// peer), its main window and settings store, and the properties-file options.
// KestRemoteApplication is the one in the program; tests install their own.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>

class MainAppWindow;
class SettingsStore;

class RemoteHost {
 public:
  virtual ~RemoteHost() = default;

  virtual juce::String GetName() = 0;

  virtual bool& UseOpenGL() = 0;
  virtual float GetZoom() = 0;
  // -1 automatic (the start-up scale), else the desktop scale factor.
  virtual void SetZoom(float zoom) = 0;
  virtual bool GetAlwaysOnTop() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  virtual juce::Rectangle<int>& WindowPosition() = 0;
  // 1 Thunderbolt (the driver), 2 USB MIDI, 4 Dante, 8 TCP/IP.
  virtual uint8_t& ValidConnections() = 0;
  virtual juce::String& TcpipAddress() = 0;

  virtual MainAppWindow* GetMainWindow() = 0;
  // Takes the window as the main window (owned from now on); a different one held before is
  // deleted.
  virtual void SetMainWindow(MainAppWindow* window) = 0;
  virtual SettingsStore* GetSettingsStore() = 0;

  virtual juce::PropertiesFile::Options getPropertiesOptions(const juce::String& applicationName) = 0;

  // The running program's host: one a test installed, else the framework's application object
  // when it is one, else null.
  static RemoteHost* Current();
};

// Installs a host for the life of a scope (tests).
class ScopedRemoteHost {
 public:
  explicit ScopedRemoteHost(RemoteHost& host);
  ~ScopedRemoteHost();
  ScopedRemoteHost(const ScopedRemoteHost&) = delete;
  ScopedRemoteHost& operator=(const ScopedRemoteHost&) = delete;

 private:
  RemoteHost* previous_;
};
