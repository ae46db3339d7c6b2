// The remote program's one top-level window. It owns the live connection to the converters: the
// driver client, the transport set, every converter device the last scan attached and the Kest
// list borrowed from them. One 16 ms tick drives everything: while no Kest is connected it
// rescans every 125th tick and refreshes the main component; while Kest converters are connected
// it services each of them and drops the ones that fall silent, the main component refreshing
// from each device's change callback. It holds the command manager of the main menu and keys,
// opens dropped files as scenes, renders through OpenGL unless the implementation is version 1
// (or no context comes up, as on a display without GLX), and sends the closing command to every
// Kest when it goes.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>
#include <vector>

#include <dialogs/ProgramServices.h>
#include <platform/wintypes.h>
#include <widgets/PollTicker.h>

class CMidiDevice;
class CMixerAPI;
class MainComponent;
class RemoteHost;
class TransportSet;

// The operating system's build number from ntdll's RtlGetVersion, looked up by name; 0 when the
// library or the function is missing or the call fails.
DWORD GetOsBuild();
// The processor's 12-character vendor text (identification leaf 0: EBX, EDX, ECX); empty where
// the processor has no such instruction.
juce::String GetCpuVendor();
// Whether a Thunderbolt card offers the hardware payload sizes: by model id, from a firmware
// revision (the low 8 bits of the firmware word) on.
bool CardHasPayloadSizes(USHORT model, ULONG firmware);

class MainAppWindow : public juce::DocumentWindow,
                      public juce::ApplicationCommandTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::OpenGLRenderer {
 public:
  static constexpr int kTickMs = 16;
  static constexpr int kRescanTicks = 125;
  static constexpr juce::uint32 kOpenGLWait = 1000;
  // How long the desktop's answer to "minimised?" is taken as still true.
  static constexpr juce::uint32 kMinimisedRecheck = 250;

  // Command ids (the window is their only target).
  enum Command : juce::CommandID {
    kMainMenu = 0x200000,
    kConnection = 0x200010,
    kRestoreDefaults = 0x200011,
    kOpenScene = 0x200012,
    kSaveScene = 0x200013,
    kAlwaysOnTop = 0x200014,
    kAbout = 0x200015,
    kZoomAuto = 0x200020,
    kZoomLast = 0x200026,
    kAsioFirst = 0x200040,
    kAsioLast = 0x200048,
    kPayloadFirst = 0x200050,
    kPayloadLast = 0x200056,
    kAdapterSettings = 0x200060,
    kShowLatency = 0x200070,
    kExit = 0x1001,
  };

  MainAppWindow(RemoteHost& host, const juce::String& title);
  ~MainAppWindow() override;

  void ScanDevices();
  void UpdateResizeLimits();
  // The 16 ms tick: the Kests' service passes, the rescan while none answers, the OpenGL checks.
  void timerCallback();
  void closeButtonPressed() override;

  void newOpenGLContextCreated() override;
  void renderOpenGL() override {}
  void openGLContextClosing() override {}

  bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
  void filesDropped(const juce::StringArray& files, int x, int y) override;
  // Scene files: restore every page from a file, or save them all into one.
  void OpenScene(const juce::File& file);
  void SaveScene(const juce::File& file);

  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& ids) override;
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
  bool perform(const InvocationInfo& invocation) override;
  // The main menu as the Main Menu command builds it.
  juce::PopupMenu BuildMainMenu();

  RemoteHost& GetHost() { return host_; }
  MainComponent* GetMainComponent() const { return main_.get(); }
  juce::ApplicationCommandManager* GetCommandManager() const { return commands_.get(); }
  CMixerAPI* GetDriverClient() const { return api_.get(); }
  TransportSet* GetTransportSet() const { return transports_.get(); }
  // The Kest converters, in device-list order; a page's converter is the entry at its index.
  const std::vector<CMidiDevice*>& GetKestList() const { return kests_; }
  // The entry at a page's index, or null.
  CMidiDevice* GetKest(int index) const;
  const std::vector<std::unique_ptr<CMidiDevice>>& GetDeviceList() const { return devices_; }
  int GetTickCount() const { return ticks_; }
  PollTicker& GetTicker() { return ticker_; }
  int GetOpenGLMajorVersion() const { return openGLMajor_.load(); }
  bool IsOpenGLAttached() const { return openGLAttached_; }

  // The Kest list as the about box reads it.
  std::vector<RemoteDeviceReport> DeviceReports() const;
  // The text of the system-information block logged at start-up.
  static juce::String SystemInformation();

  // The window's bounds at start: the stored position with the given size, moved onto the main
  // display when its title bar would lie on no display's usable area.
  static juce::Rectangle<int> Placement(juce::Rectangle<int> stored, const std::vector<juce::Rectangle<int>>& userAreas,
                                        juce::Rectangle<int> mainArea);

 private:
  static void OnDeviceChanged(uintptr_t context, uintptr_t);
  void DeviceChanged();
  void DropOpenGL();
  bool IsMinimisedNow();
  // The Thunderbolt context of the ASIO and payload commands and the Advanced menu.
  struct DriverContext {
    CMixerAPI* api = nullptr;
    USHORT adapter = 0;
  };
  DriverContext ThunderboltContext() const;
  void ShowConnectionDialog();
  void ShowAboutBox();
  void ShowAdapterSettings();
  void RestoreDefaults();

  RemoteHost& host_;
  juce::TooltipWindow tooltips_;
  juce::CriticalSection scanLock_;
  std::vector<std::unique_ptr<CMidiDevice>> devices_;
  std::vector<CMidiDevice*> kests_;
  std::unique_ptr<TransportSet> transports_;
  std::unique_ptr<CMixerAPI> api_;
  int ticks_ = 0;
  PollTicker ticker_{[this] { timerCallback(); }};
  juce::OpenGLContext openGL_;
  std::atomic<int> openGLMajor_{0};
  std::atomic<bool> openGLCreated_{false};
  bool openGLAttached_ = false;
  juce::uint32 openGLAttachedAt_ = 0;
  bool minimised_ = false;
  bool minimisedKnown_ = false;
  juce::uint32 minimisedAt_ = 0;
  juce::LookAndFeel_V4 lookAndFeel_;
  std::unique_ptr<juce::ApplicationCommandManager> commands_;
  std::unique_ptr<MainComponent> main_;
};
