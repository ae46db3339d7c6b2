// The mixer program's one top-level window: the main component as content, the command manager
// and the menu bar, the 16 ms tick that drives the poll, scene files dropped on it, and OpenGL
// rendering with a fall-back to the software renderer when the OpenGL driver is too old (1.x)
// or no context comes up within a second (no GLX).
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>
#include <vector>

#include <widgets/PollTicker.h>

class CMixerAPI;
class MainComponent;
class MixerCommands;
class MixerHost;

class MainAppWindow : public juce::DocumentWindow,
                      public juce::MenuBarModel,
                      public juce::ApplicationCommandTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::OpenGLRenderer {
 public:
  static constexpr int kDefaultWidth = 1023;
  static constexpr int kDefaultHeight = 923;
  static constexpr juce::uint32 kOpenGLWait = 1000;

  MainAppWindow(MixerHost& host, CMixerAPI* api);
  ~MainAppWindow() override;

  void closeButtonPressed() override;
  // The 16 ms tick: the OpenGL fall-back checks, then the main component's poll.
  void timerCallback();
  const PollTicker& GetTicker() const { return ticker_; }

  void newOpenGLContextCreated() override;
  void renderOpenGL() override {}
  void openGLContextClosing() override {}

  bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
  void filesDropped(const juce::StringArray& files, int x, int y) override;

  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& ids) override;
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
  bool perform(const InvocationInfo& invocation) override;
  juce::ApplicationCommandManager& GetCommandManager() { return *commands_; }

  juce::StringArray getMenuBarNames() override;
  juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
  void menuItemSelected(int, int) override {}

  MainComponent* GetMainComponent() const { return main_; }
  bool IsOpenGLAttached() const { return openGLAttached_; }
  int GetOpenGLMajorVersion() const { return openGLMajor_.load(); }

  // The window's bounds at start: the stored bounds (non-positive parts absent) within the
  // displays' usable areas. A stored position whose title bar would lie off every usable area
  // is dropped and the window is centred on the main display.
  static juce::Rectangle<int> Placement(juce::Rectangle<int> stored, const std::vector<juce::Rectangle<int>>& userAreas,
                                        juce::Rectangle<int> mainArea);

 private:
  void DropOpenGL();

  MixerHost& host_;
  juce::TooltipWindow tooltips_;
  juce::LookAndFeel_V3 lookAndFeel_;
  std::unique_ptr<juce::ApplicationCommandManager> commands_;
  MainComponent* main_ = nullptr;  // owned as the window's content
  std::unique_ptr<MixerCommands> mixerCommands_;
  CMixerAPI* api_;
  juce::OpenGLContext openGL_;
  std::atomic<int> openGLMajor_{0};
  std::atomic<bool> openGLCreated_{false};
  bool openGLAttached_ = false;
  juce::uint32 openGLAttachedAt_ = 0;
  PollTicker ticker_{[this] { timerCallback(); }};
};
