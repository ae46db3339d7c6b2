#include "KestRemoteApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <JuceMidiPorts.h>
#include <RemoteClock.h>

#include "MainAppWindow.h"
#include "RemoteFiles.h"
#include "RemoteSeams.h"
#include "SettingsStore.h"

namespace {

int signalWriteEnd = -1;

void OnTerminationSignal(int) {
  if (signalWriteEnd >= 0) {
    const char byte = 1;
    (void)!write(signalWriteEnd, &byte, 1);
  }
}

// The framework's millisecond counter as the core's clock.
class FrameworkClock : public CRemoteClock {
 public:
  uint32_t GetMillisecondCounter() override { return juce::Time::getMillisecondCounter(); }
  void Pause() override { juce::Thread::sleep(1); }
};

FrameworkClock frameworkClock;

}  // namespace

KestRemoteApplication::KestRemoteApplication() = default;

KestRemoteApplication::~KestRemoteApplication() {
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
  WatchTerminationSignals();
  InstallProgramLogger(std::make_unique<juce::FileLogger>(LogFile(), WelcomeText(), 128 * 1024));
  mainWindow_.reset();
  startupScale_ = juce::Desktop::getInstance().getGlobalScaleFactor();
  zoom_ = -1.0f;
  settings_.reset();
  settings_ = std::make_unique<SettingsStore>(*this);
  UseProgramMidiPorts();
  SetRemoteClock(&frameworkClock);
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set)\n", kApplicationName);
    setApplicationReturnValue(1);
    quit();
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
  vorn::remote::RemoveProgramLogger();
  SetRemoteClock(nullptr);
  StopWatchingTerminationSignals();
}

void KestRemoteApplication::systemRequestedQuit() { quit(); }

void KestRemoteApplication::SetMainWindow(MainAppWindow* window) {
  if (mainWindow_.get() == window) return;
  mainWindow_.reset(window);
}

void KestRemoteApplication::ApplyZoom(float zoom, float startupScale, MainAppWindow* window) {
  const float scale = zoom == -1.0f ? startupScale : zoom;
  auto& desktop = juce::Desktop::getInstance();
  if (desktop.getGlobalScaleFactor() != scale) desktop.setGlobalScaleFactor(scale);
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

DWORD KestRemoteApplication::GetOsBuild() { return ::GetOsBuild(); }

// SIGTERM and SIGINT quit as the close button does: the handler only writes a byte to a pipe
// that the message loop watches.
void KestRemoteApplication::WatchTerminationSignals() {
  if (signalPipe_[0] >= 0 || pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = signalPipe_[1];
  juce::LinuxEventLoop::registerFdCallback(signalPipe_[0], [](int fd) {
    char bytes[16];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    vorn::remote::GetSeams().requestQuit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void KestRemoteApplication::StopWatchingTerminationSignals() {
  if (signalPipe_[0] < 0) return;
  juce::LinuxEventLoop::unregisterFdCallback(signalPipe_[0]);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signalWriteEnd = -1;
  close(signalPipe_[0]);
  close(signalPipe_[1]);
  signalPipe_[0] = signalPipe_[1] = -1;
}
