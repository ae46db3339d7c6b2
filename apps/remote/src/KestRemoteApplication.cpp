/*
 * Brings the program's services up in a fixed order, owns the main window and settings store, and
 * answers the dialogs' questions by forwarding them to the window. The logger, settings, MIDI
 * ports and clock are in place before the window is built, since its constructor logs and scans
 * for devices at once. A start without a display leaves no window, so the forwarding methods
 * return null or an empty list in that case. Shutdown releases the store and the window before it
 * withdraws the logger and the clock.
 */
#include "KestRemoteApplication.h"

#include <JuceMidiPorts.h>
#include <dialogs/TerminationSignals.h>
#include <RemoteClock.h>

#include "MainAppWindow.h"
#include "RemoteFiles.h"
#include "RemoteSeams.h"
#include "SettingsStore.h"

namespace {

// The framework's millisecond counter as the core's clock.
class FrameworkClock : public CRemoteClock {
 public:
  uint32_t GetMillisecondCounter() override { return juce::Time::getMillisecondCounter(); }
  void Pause() override { juce::Thread::sleep(1); }
};

// Has static storage because SetRemoteClock is given its address; shutdown() withdraws the
// pointer.
FrameworkClock frameworkClock;

}  // namespace

KestRemoteApplication::KestRemoteApplication() = default;

KestRemoteApplication::~KestRemoteApplication() {
  // Explicit resets end both objects while the host's other fields still exist; tcpipAddress_,
  // declared later, would otherwise be destroyed before them.
  settings_.reset();
  mainWindow_.reset();
}

const juce::String KestRemoteApplication::getApplicationName() { return vorn::remote::kApplicationName; }

const juce::String KestRemoteApplication::getApplicationVersion() { return vorn::remote::kVersionText; }

juce::PropertiesFile::Options KestRemoteApplication::getPropertiesOptions(const juce::String& applicationName) {
  return vorn::remote::PropertiesOptions(applicationName);
}

void KestRemoteApplication::initialise(const juce::String&) {
  using namespace vorn::remote;
  vorn::programs::WatchTerminationSignals([] { vorn::remote::GetSeams().requestQuit(); });
  InstallProgramLogger(std::make_unique<juce::FileLogger>(LogFile(), WelcomeText(), 128 * 1024));
  mainWindow_.reset();
  // Captured before the settings store exists, so it holds the scale to return to when the zoom is
  // -1.
  startupScale_ = juce::Desktop::getInstance().getGlobalScaleFactor();
  // Replaces the initial 1.0, so that a later SetZoom(1.0f) counts as a change and is applied.
  zoom_ = -1.0f;
  settings_.reset();
  settings_ = std::make_unique<SettingsStore>(*this);
  UseProgramMidiPorts();
  SetRemoteClock(&frameworkClock);
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set)\n", kApplicationName);
    setApplicationReturnValue(1);
    quit();
    // quit() only asks the message loop to end, so without this return the window would still be
    // built.
    return;
  }
  new MainAppWindow(*this, getApplicationName());  // registers itself as the main window
  if (mainWindow_ != nullptr) {
    mainWindow_->setVisible(true);
    mainWindow_->setAlwaysOnTop(alwaysOnTop_);
  }
}

void KestRemoteApplication::shutdown() {
  settings_.reset();
  mainWindow_.reset();
  // The window's destructor also removes the logger; this call covers a run that never had a
  // window.
  vorn::remote::RemoveProgramLogger();
  SetRemoteClock(nullptr);
  vorn::programs::StopWatchingTerminationSignals();
}

void KestRemoteApplication::systemRequestedQuit() { quit(); }

void KestRemoteApplication::SetMainWindow(MainAppWindow* window) {
  // Resetting a unique_ptr to the pointer it already holds would delete the window. A different
  // pointer destroys the previous window and takes ownership of the new one.
  if (mainWindow_.get() == window) return;
  mainWindow_.reset(window);
}

void KestRemoteApplication::ApplyZoom(float zoom, float startupScale, MainAppWindow* window) {
  const float scale = zoom == -1.0f ? startupScale : zoom;
  auto& desktop = juce::Desktop::getInstance();
  if (desktop.getGlobalScaleFactor() != scale) desktop.setGlobalScaleFactor(scale);
  // The limits follow the scale change because JUCE reports display areas in scaled units.
  if (window != nullptr) window->UpdateResizeLimits();
}

void KestRemoteApplication::SetZoom(float zoom) {
  if (zoom == zoom_) return;
  zoom_ = zoom;
  ApplyZoom(zoom_, startupScale_, mainWindow_.get());
}

void KestRemoteApplication::SetAlwaysOnTop(bool onTop) {
  alwaysOnTop_ = onTop;
  if (mainWindow_ != nullptr) mainWindow_->setAlwaysOnTop(onTop);
}

CMixerAPI* KestRemoteApplication::GetDriverClient() {
  return mainWindow_ != nullptr ? mainWindow_->GetDriverClient() : nullptr;
}

std::vector<RemoteDeviceReport> KestRemoteApplication::GetDevices() {
  return mainWindow_ != nullptr ? mainWindow_->DeviceReports() : std::vector<RemoteDeviceReport>();
}

// The leading :: selects the free function; without it the method would call itself.
DWORD KestRemoteApplication::GetOsBuild() { return ::GetOsBuild(); }

