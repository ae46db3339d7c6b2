/*
 * Startup runs inside initialise(), which leaves in one of four ways: a state run ends through
 * EndBatch(), a missing display ends with 1, a usable card leads to the main window, and
 * everything else falls through to the companion programs and a final message. The driver client
 * made there is lent as a raw pointer to the batch scene and to the window, so shutdown() drops
 * the window before the client. The ways that quit set the return value first and then run the
 * message loop briefly.
 */
#include "VornMixerApplication.h"

#include <cstdio>

#include <client/MixerAPI.h>
#include <dialogs/TerminationSignals.h>

#include "AdapterClass.h"
#include "CommandLine.h"
#include "HandOff.h"
#include "MainComponent.h"
#include "MainAppWindow.h"
#include "MixerFiles.h"
#include "MixerScene.h"
#include "Seams.h"
#include "SettingsStore.h"

namespace {

// Lets the message loop run briefly so that the posted quit is taken.
void LetQuitThrough() { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); }

}  // namespace

VornMixerApplication::VornMixerApplication() = default;

VornMixerApplication::~VornMixerApplication() {
  api_.reset();
  settings_.reset();
  mainWindow_.reset();
}

const juce::String VornMixerApplication::getApplicationName() { return vorn::mixer::kApplicationName; }

// The tabs come in tab order; without a window or its main component the list is empty.
std::vector<USHORT> VornMixerApplication::GetAdapterTabs() {
  std::vector<USHORT> tabs;
  if (mainWindow_ != nullptr)
    if (MainComponent* main = mainWindow_->GetMainComponent())
      for (int i = 0; i < main->getNumTabs(); ++i) tabs.push_back(main->getAdapterOfTab(i));
  return tabs;
}

const juce::String VornMixerApplication::getApplicationVersion() { return vorn::mixer::kVersionText; }

juce::PropertiesFile::Options VornMixerApplication::getPropertiesOptions(const juce::String& applicationName) {
  return vorn::mixer::PropertiesOptions(applicationName);
}

// Takes ownership and deletes the previous window. The check for the same pointer matters: reset()
// with the pointer already held would delete the window and keep its dead address.
void VornMixerApplication::SetMainWindow(MainAppWindow* window) {
  if (mainWindow_.get() == window) return;
  mainWindow_.reset(window);
}

void VornMixerApplication::systemRequestedQuit() { quit(); }

void VornMixerApplication::initialise(const juce::String&) {
  using namespace vorn::mixer;
  setApplicationReturnValue(0);
  vorn::programs::WatchTerminationSignals([] { vorn::mixer::GetSeams().requestQuit(); });

  const CommandLine line = ParseCommandLine(getCommandLineParameterArray(), DocumentsFolder());
  for (const juce::String& problem : line.problems) std::fprintf(stderr, "%s\n", problem.toRawUTF8());
  // Or-ing keeps a request that was already set when the command line lacks the word.
  kestRequested = kestRequested || line.kest;
  vestraNRequested = vestraNRequested || line.vestraN;

  api_ = std::make_unique<CMixerAPI>();
  HandOffClasses flagged;
  // A client that fails to open skips batch and cards alike, so the hand-off below runs with no
  // class flagged.
  if (api_->Open() == 0) {
    const BatchAction action = line.Batch();
    if (action != BatchAction::None) {
      const juce::String welcome = juce::String(kApplicationName) + " " + kVersionText + " Build date: " + kBuildDate;
      InstallBatchLogger(std::make_unique<juce::FileLogger>(AppDataFolder().getChildFile("VornMixer.log"), welcome, 128 * 1024));
      CMixerScene scene(api_.get());
      switch (action) {
        case BatchAction::SaveState:
        case BatchAction::RestoreState: {
          const bool save = action == BatchAction::SaveState;
          const int result = save ? scene.SaveState() : scene.RestoreState();
          if (result != 0)
            std::fprintf(stderr, "%s: the state file %s could not be %s (see %s)\n", kApplicationName,
                         StateFile().getFullPathName().toRawUTF8(), save ? "written" : "restored",
                         AppDataFolder().getChildFile("VornMixer.log").getFullPathName().toRawUTF8());
          // A state run that worked returns -1, not 0; a failed one returns 1.
          EndBatch(result == 0 ? -1 : 1);
          return;
        }
        // OPEN and SAVE act before the window exists and, unlike the state words, let startup go
        // on to the cards.
        case BatchAction::Open:
          scene.RestoreScene(line.openFile);
          break;
        case BatchAction::Save:
          scene.SaveScene(line.saveFile);
          break;
        case BatchAction::None:
          break;
      }
    }

    // Every slot is visited, but one usable card decides: with models 0x34 and 0x20, usable is 1
    // and the window opens, although olderCard is flagged too.
    const ClassifyFlags flags = CurrentClassifyFlags();
    int usable = 0;
    for (USHORT a = 0; a < CMixerAPI::kAdapterCount; ++a) {
      switch (ClassifyAdapter(*api_, a, flags)) {
        case AdapterClass::Usable: ++usable; break;
        case AdapterClass::Tb3Converter: flagged.tb3Converter = true; break;
        case AdapterClass::KestConverter: flagged.kestConverter = true; break;
        case AdapterClass::OlderCard: flagged.olderCard = true; break;
        case AdapterClass::None: break;
      }
    }
    if (usable > 0) {
      if (!HasDisplay()) {
        std::fprintf(stderr, "%s: no display to open the window on (DISPLAY is not set)\n", kApplicationName);
        setApplicationReturnValue(1);
        quit();
        LetQuitThrough();
        return;
      }
      // The store comes first so that GetSettingsStore() already answers while the window is being
      // constructed.
      settings_ = std::make_unique<SettingsStore>(*this);
      new MainAppWindow(*this, api_.get());  // registers itself as the main window
      if (mainWindow_ != nullptr) mainWindow_->setVisible(true);
      return;
    }
  }

  const juce::File ownFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
  // StartCompanions() returns true when a start failed, and the && keeps it from running when no
  // class is flagged.
  const bool anyFailed = flagged.Any() && StartCompanions(flagged, ownFolder, ShellStart);
  const juce::String message = HandOffMessage(flagged, anyFailed, line.HasStateWord());
  if (message.isNotEmpty()) GetSeams().alert(kApplicationName, message);
  setApplicationReturnValue(-1);
  quit();
  LetQuitThrough();
}

void VornMixerApplication::EndBatch(int returnValue) {
  api_.reset();
  vorn::mixer::RemoveBatchLogger();
  setApplicationReturnValue(returnValue);
  quit();
  LetQuitThrough();
}

void VornMixerApplication::shutdown() {
  // While the window is being destroyed GetSettingsStore() already returns null, but the client it
  // was given still exists.
  settings_.reset();
  mainWindow_.reset();
  api_.reset();
  vorn::mixer::RemoveBatchLogger();
  juce::Logger::setCurrentLogger(nullptr);
  vorn::programs::StopWatchingTerminationSignals();
}

