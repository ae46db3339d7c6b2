/*
 * Builds the mixer's top-level window, puts it where its title bar can be reached, and passes
 * menu, command and tick events on to MixerCommands and the main component. With a null api the
 * content, commands and menu bar are not created, so the handlers test their pointers first. Each
 * tick settles whether OpenGL stays before it polls the main component. The OpenGL callback only
 * leaves its findings in atomics, and the constructor or the tick acts on them.
 */
#include "MainAppWindow.h"

#include <client/MixerAPI.h>
#include <platform/win32/shell.h>
#include <platform/registry.h>
#include <widgets/InterfaceFont.h>

#include "MainComponent.h"
#include "MixerCommands.h"
#include "MixerMenus.h"
#include "MixerFiles.h"
#include "MixerHost.h"
#include "MixerScene.h"
#include "SettingsStore.h"
#include "Seams.h"

namespace {

constexpr int kTitleBarHeight = 28;

int LeadingNumber(const juce::String& text) {
  return text.initialSectionContainingOnly("0123456789").getIntValue();
}

}  // namespace

juce::Rectangle<int> MainAppWindow::Placement(juce::Rectangle<int> stored,
                                              const std::vector<juce::Rectangle<int>>& userAreas,
                                              juce::Rectangle<int> mainArea) {
  juce::Rectangle<int> all;
  for (const auto& area : userAreas) all = all.isEmpty() ? area : all.getUnion(area);
  const int w = std::min(stored.getWidth() > 0 ? stored.getWidth() : kDefaultWidth, all.getWidth());
  // The limit is the box around all areas, less the title bar's height. With nothing stored and
  // one 1366 x 768 area the result is 1023 x 740.
  const int h = std::min(stored.getHeight() > 0 ? stored.getHeight() : kDefaultHeight, all.getHeight() - kTitleBarHeight);
  // If either coordinate is zero or less the position counts as absent, but the stored size still
  // shapes the centred window.
  if (stored.getX() > 0 && stored.getY() > 0) {
    const juce::Rectangle<int> bounds(stored.getX(), stored.getY(), w, h);
    // The title bar must be reachable: fully high and at least 100 pixels (or the whole width)
    // of it on one usable area.
    const juce::Rectangle<int> titleBar = bounds.withHeight(kTitleBarHeight);
    for (const auto& area : userAreas) {
      const auto visible = titleBar.getIntersection(area);
      if (visible.getHeight() == kTitleBarHeight && visible.getWidth() >= std::min(100, w)) return bounds;
    }
  }
  return mainArea.withSizeKeepingCentre(w, h);
}

MainAppWindow::MainAppWindow(MixerHost& host, CMixerAPI* api)
    : juce::DocumentWindow(vorn::mixer::kApplicationName, juce::Colour(0xff3f3f3f),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      host_(host),
      api_(api) {
  if (host_.UseOpenGL()) {
    openGL_.setRenderer(this);
    openGL_.attachTo(*this);
    openGLAttached_ = true;
    // The tick measures the wait for a context from this moment.
    openGLAttachedAt_ = vorn::mixer::GetSeams().milliseconds();
  }
  host_.SetMainWindow(this);
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel_);
  // Components already on the desktop were set up before the default changed, so they have to be
  // told.
  for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    juce::Desktop::getInstance().getComponent(i)->sendLookAndFeelChange();
  // The main component's constructor asks for this font, so it must exist before that component is
  // made.
  InterfaceFont::Create();
  commands_ = std::make_unique<juce::ApplicationCommandManager>();

  setTitleBarTextCentred(false);
  setUsingNativeTitleBar(false);
  setResizable(true, true);

  std::vector<juce::Rectangle<int>> areas;
  const auto& displays = juce::Desktop::getInstance().getDisplays();
  for (const auto& display : displays.displays) areas.push_back(display.userArea);
  juce::Rectangle<int> mainArea = areas.empty() ? juce::Rectangle<int>(0, 0, 1280, 1024) : areas.front();
  if (const auto* primary = displays.getPrimaryDisplay()) mainArea = primary->userArea;
  if (areas.empty()) areas.push_back(mainArea);
  setBounds(Placement(host_.WindowPosition(), areas, mainArea));

  if (api_ != nullptr) {
    main_ = new MainComponent(api_, commands_.get());
    // The window owns main_ from here on and sizes itself to it, so the size from Placement gives
    // way to the content's.
    setContentOwned(main_, true);
    mixerCommands_ = std::make_unique<MixerCommands>(this, main_, api_);
    setMenuBar(this);
    lookAndFeel_.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff202020));
    lookAndFeel_.setColour(juce::PopupMenu::textColourId, juce::Colour(0xffffffff));
    lookAndFeel_.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xffffffff));
    lookAndFeel_.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3f3f3f));
    lookAndFeel_.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    setColour(juce::DocumentWindow::textColourId, juce::Colour(0xffffffff));
    // Registration asks getAllCommands for the ids, which adds none until mixerCommands_ exists,
    // so this must follow its creation.
    commands_->registerAllCommandsForTarget(this);
    addKeyListener(commands_->getKeyMappings());
    setApplicationCommandManagerToWatch(commands_.get());
    if (SettingsStore* store = host_.GetSettingsStore()) store->LoadViewSettings();
  }
  ticker_.Start(16);
  // The context may have come up while the window was being built; this check and the poll below
  // spare the wait for the first tick.
  if (openGLMajor_.load() == 1) DropOpenGL();
  if (main_ != nullptr) main_->timerCallback();
}

MainAppWindow::~MainAppWindow() {
  // Stopped first, so that no tick reaches members that are being torn down.
  ticker_.Stop();
  setMenuBar(nullptr);
  api_ = nullptr;
  // Goes before the content because it was given main_. The command manager goes after the
  // content, which was given a pointer to it.
  mixerCommands_.reset();
  clearContentComponent();
  main_ = nullptr;
  InterfaceFont::Release();
  // The key mappings belong to commands_, so the listener must come off before the reset.
  if (commands_ != nullptr) removeKeyListener(commands_->getKeyMappings());
  setApplicationCommandManagerToWatch(nullptr);
  commands_.reset();
  openGL_.detach();
  // The default points at the member lookAndFeel_ and must be cleared before that member dies.
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::StringArray MainAppWindow::getMenuBarNames() { return menus::MenuBarNames(); }

juce::PopupMenu MainAppWindow::getMenuForIndex(int index, const juce::String&) {
  if (index == 0) return menus::MixerMenu(commands_.get());
  if (index == 1 && main_ != nullptr) return menus::SettingsMenu(commands_.get(), api_, main_->getSelectedAdapter());
  return {};
}

void MainAppWindow::getAllCommands(juce::Array<juce::CommandID>& ids) {
  if (mixerCommands_ != nullptr) mixerCommands_->getAllCommands(ids);
}

void MainAppWindow::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
  if (mixerCommands_ != nullptr) mixerCommands_->getCommandInfo(id, info);
}

bool MainAppWindow::perform(const InvocationInfo& invocation) {
  // Without MixerCommands the command is reported as handled, so it is not offered to another
  // target.
  return mixerCommands_ == nullptr || mixerCommands_->perform(invocation);
}

void MainAppWindow::closeButtonPressed() { vorn::mixer::GetSeams().requestQuit(); }

void MainAppWindow::newOpenGLContextCreated() {
  // JUCE calls this on its render thread with the context active, which a version query needs.
  // Detaching is left to DropOpenGL.
  openGLMajor_.store(LeadingNumber(vorn::mixer::GetSeams().glVersion()));
  openGLCreated_.store(true);
}

void MainAppWindow::DropOpenGL() {
  openGL_.detach();
  openGLAttached_ = false;
  // Back to 0, or each later tick would find a 1 and drop OpenGL again.
  openGLMajor_.store(0);
  host_.UseOpenGL() = false;
}

void MainAppWindow::timerCallback() {
  if (openGLMajor_.load() == 1) {
    DropOpenGL();
  } else if (openGLAttached_ && !openGLCreated_.load() &&
             vorn::mixer::GetSeams().milliseconds() - openGLAttachedAt_ >= kOpenGLWait) {
    // No context after a second: this display has no usable OpenGL; draw in software.
    DropOpenGL();
  }
  if (main_ != nullptr) main_->timerCallback();
}

void MainAppWindow::filesDropped(const juce::StringArray& files, int, int) {
  // Runs from last to first, so of several dropped scenes the first in the list is restored last.
  // A failed one raises an alert and the loop goes on.
  for (int i = files.size(); --i >= 0;) {
    const juce::String& path = files[i];
    // juce::File expects an absolute path, so others are passed over before one is built.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path)) continue;
    const std::u16string wide = vorn::registry::FromUtf8(path.toStdString());
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (api_ == nullptr) return;
    if (CMixerScene(api_).RestoreScene(juce::File(path)) != 0)
      vorn::mixer::GetSeams().alert(vorn::mixer::kApplicationName,
                                    "The scene file was not restored (not a scene file, or of another version):\n" + path);
  }
}
