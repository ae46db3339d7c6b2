// The mixer window's commands: application and window commands, the card's own settings, the
// attached converter's and the expansion port's. The window is the one command target and hands
// every call here. Ticks and enabled states are read from the driver when the framework asks (a
// menu opens, a key is looked up); a failed read counts as 0. Writes are not checked.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <platform/wintypes.h>

class CMixerAPI;
class MainComponent;

namespace commands {
constexpr int kExit = 0x1001;
constexpr int kRestoreDefaults = 0x200000;
constexpr int kOpenScene = 0x200001;
constexpr int kSaveScene = 0x200002;
constexpr int kCopy = 0x200003;
constexpr int kPaste = 0x200004;
constexpr int kAbout = 0x200005;
constexpr int kAlwaysOnTop = 0x200011;
constexpr int kZoomAuto = 0x200020;
constexpr int kLatency = 0x201080;
constexpr int kAdapterSettings = 0x201200;
constexpr int kDriverOptions = 0x201400;

// "C:\Program Files\Vorn Audio Works\QMixerOptions.exe"
extern const char16_t* const kOptionsProgramFiles;
}  // namespace commands

class MixerCommands {
 public:
  // window: the main window (always on top); main: its content; api: the driver client.
  MixerCommands(juce::DocumentWindow* window, MainComponent* main, CMixerAPI* api);

  void getAllCommands(juce::Array<juce::CommandID>& ids) const;
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) const;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& invocation);

  // The driver-options program to start, absolute: the program's own folder's copy, else the
  // program-files copy; empty when neither exists.
  static std::u16string FindOptionsProgram();
  // Whether any record or play device of the adapter runs (bit 19 of its sample format).
  bool AnyDeviceRunning(USHORT adapter) const;

 private:
  ULONG Read(USHORT line, USHORT control) const;
  void Write(USHORT line, USHORT control, ULONG value) const;
  USHORT Adapter() const;
  void OpenScene();
  void SaveScene();
  void About();
  void AdapterSettingsDialog();
  void DriverOptions();

  juce::DocumentWindow* window_;
  MainComponent* main_;
  CMixerAPI* api_;
};
