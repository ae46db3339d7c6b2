// Shared pieces of the remote program's window tests: a host standing in for the application
// object, a temporary home for the settings file, simulated converters handed to the window's
// scans, virtual time, and a message loop run until a condition holds.
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <platform/clock.h>

#include "MainAppWindow.h"
#include "RemoteFiles.h"
#include "RemoteHost.h"
#include "RemoteSeams.h"
#include "scoped_home.h"
#include "SettingsStore.h"
#include "SimTransport.h"
#include "SysExProtocol.h"

// A simulated transport that also notes every message the program sends, by connection, in a
// log that outlives the transport.
class RecordingSimTransport : public CSimTransport {
 public:
  using Log = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;
  RecordingSimTransport(uint8_t type, std::shared_ptr<Log> log) : CSimTransport(type), log_(std::move(log)) {}
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override {
    log_->emplace_back(connection, std::vector<uint8_t>(bytes, bytes + length));
    return CSimTransport::Write(connection, bytes, length);
  }

 private:
  std::shared_ptr<Log> log_;
};

// "command 2", "27=0" ... for the messages of interest; empty for the others.
inline std::string Describe(const std::vector<uint8_t>& m) {
  uint8_t out[16];
  for (uint8_t command : {kest::kCommandRestoreDefaults, kest::kCommandHostClosing}) {
    size_t n = kest::BuildGuardedCommand(out, command);
    if (m == std::vector<uint8_t>(out, out + n)) return "command " + std::to_string(command);
  }
  for (uint8_t value : {0, 1, 6, 10}) {
    size_t n = kest::BuildShortMessage(out, kest::SYSEX_WRITE, 27, value, false);
    if (m == std::vector<uint8_t>(out, out + n)) return "27=" + std::to_string(value);
  }
  return {};
}

// $XDG_CONFIG_HOME and $HOME pointed at a fresh folder for one test, and where the program's
// settings file lies in it.
class ScopedRemoteHome : public ScopedHome {
 public:
  juce::File SettingsFile() const {
    return Folder().getChildFile("config").getChildFile("Vorn").getChildFile("VornKestRemote.xml");
  }
};

// The application object's part the window and the store use; zoom is applied as the program
// applies it.
class FakeRemoteHost : public RemoteHost {
 public:
  ~FakeRemoteHost() override {
    store.reset();  // saves while the window still exists
    window.reset();
  }
  juce::String GetName() override { return "Kest Remote"; }
  bool& UseOpenGL() override { return useOpenGL; }
  float GetZoom() override { return zoom; }
  void SetZoom(float z) override {
    if (z == zoom) return;
    zoom = z;
    const float scale = z == -1.0f ? startupScale : z;
    if (juce::Desktop::getInstance().getGlobalScaleFactor() != scale)
      juce::Desktop::getInstance().setGlobalScaleFactor(scale);
    if (window != nullptr) window->UpdateResizeLimits();
  }
  bool GetAlwaysOnTop() override { return alwaysOnTop; }
  void SetAlwaysOnTop(bool onTop) override { alwaysOnTop = onTop; }
  juce::Rectangle<int>& WindowPosition() override { return position; }
  uint8_t& ValidConnections() override { return connections; }
  juce::String& TcpipAddress() override { return address; }
  MainAppWindow* GetMainWindow() override { return window.get(); }
  void SetMainWindow(MainAppWindow* w) override {
    if (window.get() != w) window.reset(w);
  }
  SettingsStore* GetSettingsStore() override { return store.get(); }
  juce::PropertiesFile::Options getPropertiesOptions(const juce::String& name) override {
    return vorn::remote::PropertiesOptions(name);
  }

  bool useOpenGL = false;
  float zoom = -1.0f;
  float startupScale = 1.0f;
  bool alwaysOnTop = false;
  juce::Rectangle<int> position{10, 10, 1024, 768};
  uint8_t connections = 3;
  juce::String address;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<MainAppWindow> window;
};

// Runs the message loop until the condition holds; false if it did not within the limit.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 10000) {
  const juce::uint32 start = juce::Time::getMillisecondCounter();
  while (!condition()) {
    if (juce::Time::getMillisecondCounter() - start > static_cast<juce::uint32>(limitMs)) return false;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  }
  return true;
}

// Counts the scans (each scan asks for a USB MIDI transport when its bit is set).
class CountingFactory : public CSimTransportFactory {
 public:
  CMidiInterface* CreateUsb() override {
    ++usbScans;
    return CSimTransportFactory::CreateUsb();
  }
  int usbScans = 0;
};

// Simulated converters offered to the window's scans, in virtual time, with the clocks of the
// program's seams on the machine clock.
class RemoteWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    auto& seams = vorn::remote::GetSeams();
    seams.milliseconds = [] { return static_cast<juce::uint32>(vorn::clock::Now() / 1000000); };
    seams.highResolutionMs = [] { return static_cast<double>(vorn::clock::Now()) / 1.0e6; };
    seams.transportFactory = &factory;
    seams.requestQuit = [this] { ++quitRequests; };
    host.connections = kTransportMaskUsb;
  }
  void TearDown() override {
    host.store.reset();
    host.window.reset();
    vorn::remote::ResetSeams();
    vorn::clock::Reset();
  }
  static bool HasDisplay() { return vorn::remote::HasDisplay(); }
  static void AdvanceMs(uint64_t ms) { vorn::clock::Advance(ms * 1000000); }

  // A simulated USB MIDI transport with the given units, offered to the next scan.
  CSimTransport* OfferUnits(std::initializer_list<vorn::sim::KestSetup> setups, uint8_t type = kTransportUsbMidi) {
    auto* transport = new RecordingSimTransport(type, wire);
    for (const auto& setup : setups) transport->AddUnit(setup);
    factory.Offer(transport);
    return transport;
  }
  static vorn::sim::KestSetup Kest(uint8_t firmware = 7, uint8_t module = 50) {
    vorn::sim::KestSetup setup;
    setup.config.firmwareMajor = firmware;
    setup.config.module = module;
    return setup;
  }
  MainAppWindow* OpenWindow() {
    new MainAppWindow(host, "Kest Remote");
    host.window->GetTicker().Stop();
    return host.window.get();
  }

  // The messages of interest, "<connection>: <what>", in the order sent.
  std::vector<std::string> Sent() const {
    std::vector<std::string> lines;
    for (const auto& [connection, bytes] : *wire) {
      const std::string what = Describe(bytes);
      if (!what.empty()) lines.push_back(std::to_string(connection) + ": " + what);
    }
    return lines;
  }

  std::shared_ptr<RecordingSimTransport::Log> wire = std::make_shared<RecordingSimTransport::Log>();
  ScopedRemoteHome home;
  FakeRemoteHost host;
  ScopedRemoteHost scopedHost{host};
  CountingFactory factory;
  int quitRequests = 0;
};
