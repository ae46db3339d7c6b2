// The window's commands and its one menu: the command table, what each command does, and the
// main menu the Main Menu command shows. ASIO and payload sizes and the Advanced menu need a
// Thunderbolt context: the first Kest reached through the driver.
#include <MidiDevice.h>
#include <MidiHal.h>
#include <client/MixerAPI.h>
#include <dialogs/AboutBox.h>
#include <dialogs/AdapterSettings.h>
#include <vorn_ids.h>

#include "Connection.h"
#include "MainAppWindow.h"
#include "MainComponent.h"
#include "RemoteHost.h"
#include "RemoteSeams.h"

namespace {

constexpr const char* kCategory = "General";
constexpr int kAsioSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
// Parallel to kPayloadNames: index 3 is the value 8 and the text "8". The 0 at the front is what
// the Auto entry writes and is compared with.
constexpr int kPayloadSizes[] = {0, 2, 4, 8, 16, 32, 64};
// Parallel to the names and descriptions below; -1 is handed to the host as it stands for Auto.
// The other factors are exact in binary, so the tick can be found by plain equality.
constexpr float kZooms[] = {-1.0f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f};
const char* const kZoomNames[] = {"Auto", "100%", "125%", "150%", "175%", "200%", "300%"};
const char* const kZoomDescriptions[] = {
    "Kest Remote will automatically set the zoom based on the system display settings.",
    "Set Kest Remote window to normal size.",
    "Enlarge Kest Remote window to 125% of normal size.",
    "Enlarge Kest Remote window to 150% of normal size.",
    "Enlarge Kest Remote window to 175% of normal size.",
    "Enlarge Kest Remote window to 200% of normal size.",
    "Enlarge Kest Remote window to 300% of normal size.",
};
const char* const kPayloadNames[] = {"Auto", "2", "4", "8", "16", "32", "64"};

// Folds a missing client and a failed read into 0. For the payload size that equals the Auto
// entry, while no ASIO size is 0, so there no entry is ticked.
ULONG ReadOrZero(CMixerAPI* api, USHORT adapter, USHORT control) {
  ULONG value = 0;
  if (api == nullptr || api->GetControl(adapter, LINE_ADAPTER, control, &value) != 0) return 0;
  return value;
}

}  // namespace

// Whether the card offers the hardware payload sizes: by model, from a firmware revision on.
bool CardHasPayloadSizes(USHORT model, ULONG firmware) {
  // Only the low byte counts as the revision: firmware 0x0105 gives 5, one short of what model
  // 0x14 needs, and 0x010E gives 14, just enough for model 0x28.
  const ULONG revision = firmware & 0xFF;
  switch (model) {
    case 0x14: case 0x2614: case 0x2714: case 0x3114: case 0x6014:
      return revision >= 6;
    case 0x16: case 0x3116: case 0x6016:
      return true;
    case 0x28: case 0x29: case 0x30:
      return revision >= 14;
    case 0x33: case 0x34:
      return revision >= 2;
    default:
      return false;
  }
}

// Looked up afresh on each call, so no driver client is kept here between commands. Each early
// return hands back the context before api is assigned, and callers take a null api to mean there
// is no card to talk to.
MainAppWindow::DriverContext MainAppWindow::ThunderboltContext() const {
  DriverContext context;
  CMidiDevice* first = GetKest(0);
  if (first == nullptr) return context;
  auto* hal = dynamic_cast<CMidiHal*>(first->GetTransport());
  if (hal == nullptr || hal->GetType() != kTransportDriver) return context;
  // The card behind the first Kest: the adapter its own connection names.
  const uint16_t adapter = hal->GetAdapterNumber(first->GetConnection());
  // Both fields are filled only once the adapter is known, so a context with a client also names a
  // valid adapter.
  if (adapter == CMidiHal::kNoAdapter) return context;
  context.api = hal->GetClient();
  context.adapter = adapter;
  return context;
}

void MainAppWindow::getAllCommands(juce::Array<juce::CommandID>& ids) {
  ids.add(kMainMenu);
  // These loops register every id in their ranges, so an id added inside one also needs its branch
  // in getCommandInfo() and perform().
  for (int id = kConnection; id <= kAbout; ++id) ids.add(id);
  for (int id = kZoomAuto; id <= kZoomLast; ++id) ids.add(id);
  for (int id = kAsioFirst; id <= kAsioLast; ++id) ids.add(id);
  for (int id = kPayloadFirst; id <= kPayloadLast; ++id) ids.add(id);
  ids.add(kAdapterSettings);
  ids.add(kShowLatency);
  ids.add(kExit);
}

// JUCE asks again for each command item put in a menu, so the ticks show the state at that moment.
// The ASIO and payload sizes are read from the driver on every call, whichever command is asked
// about.
void MainAppWindow::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
  const DriverContext context = ThunderboltContext();
  const ULONG asio = context.api != nullptr ? ReadOrZero(context.api, context.adapter, CONTROL_DRV_ASIO_BUFFERSIZE) : 0;
  const ULONG payload =
      context.api != nullptr ? ReadOrZero(context.api, context.adapter, CONTROL_DRV_PCIE_PAYLOADSIZE) : 0;
  RemoteHost* host = &host_;
  const float zoom = host != nullptr ? host->GetZoom() : 1.0f;
  const bool onTop = host != nullptr && host->GetAlwaysOnTop();

  info.categoryName = kCategory;
  // The info passed in may be a copy with an earlier tick still set; clearing the flags keeps it
  // from surviving in branches that set none.
  info.flags = 0;
  switch (id) {
    case kMainMenu: info.shortName = "Main Menu"; return;
    case kConnection: info.setInfo("Connection...", "Edit the connection settings.", kCategory, 0); return;
    case kRestoreDefaults:
      info.setInfo("Restore Defaults", "Restores all controls to factory default settings.", kCategory, 0);
      info.addDefaultKeypress('r', juce::ModifierKeys::commandModifier);
      return;
    case kOpenScene:
      info.setInfo("Open Scene...", "Open Scene", kCategory, 0);
      info.addDefaultKeypress('o', juce::ModifierKeys::commandModifier);
      return;
    case kSaveScene:
      info.setInfo("Save Scene...", "Save Scene", kCategory, 0);
      info.addDefaultKeypress('s', juce::ModifierKeys::commandModifier);
      return;
    case kAlwaysOnTop: info.shortName = "Always on top"; info.setTicked(onTop); return;
    case kAbout: info.shortName = "About..."; return;
    case kAdapterSettings: info.shortName = "Adapter Settings..."; return;
    case kShowLatency:
      info.shortName = "Show PCIe DMA Completion Latency";
      info.setTicked(main_ != nullptr && main_->GetLatencyDisplay());
      return;
    case kExit:
      info.shortName = "Exit";
      info.addDefaultKeypress(juce::KeyPress::F4Key, juce::ModifierKeys::altModifier);
      return;
    default: break;
  }
  if (id >= kZoomAuto && id <= kZoomLast) {
    // The low four bits are the table index, here and in the two ranges below. That holds only
    // while each range starts at a multiple of 16 and has no more ids than its table has entries.
    const int i = id & 0xF;
    info.setInfo(kZoomNames[i], kZoomDescriptions[i], kCategory, 0);
    info.setTicked(zoom == kZooms[i]);
  } else if (id >= kAsioFirst && id <= kAsioLast) {
    const int i = id & 0xF;
    info.shortName = juce::String(kAsioSizes[i]);
    info.setTicked(asio == static_cast<ULONG>(kAsioSizes[i]));
  } else if (id >= kPayloadFirst && id <= kPayloadLast) {
    const int i = id & 0xF;
    info.shortName = kPayloadNames[i];
    info.setTicked(payload == static_cast<ULONG>(kPayloadSizes[i]));
  }
}

// Built anew for each showing, since the Advanced submenu depends on whether a driver context
// exists right now. The items carry the command ids themselves, which lets perform() run the
// menu's result directly.
juce::PopupMenu MainAppWindow::BuildMainMenu() {
  juce::ApplicationCommandManager* c = commands_.get();
  juce::PopupMenu menu;
  menu.addCommandItem(c, kConnection);
  menu.addCommandItem(c, kRestoreDefaults);
  menu.addSeparator();
  menu.addCommandItem(c, kOpenScene);
  menu.addCommandItem(c, kSaveScene);
  menu.addSeparator();
  juce::PopupMenu zoom;
  for (int id = kZoomAuto; id <= kZoomLast; ++id) zoom.addCommandItem(c, id);
  menu.addSubMenu("Zoom", zoom);
  const DriverContext context = ThunderboltContext();
  if (context.api != nullptr) {
    juce::PopupMenu advanced;
    advanced.addCommandItem(c, kAdapterSettings);
    juce::PopupMenu asio;
    for (int id = kAsioFirst; id <= kAsioLast; ++id) asio.addCommandItem(c, id);
    advanced.addSubMenu("ASIO Buffer Size", asio);
    // Read without ReadOrZero() so that a failure can be told from revision 0: if the read fails,
    // the payload submenu is left out even for models that accept any revision.
    ULONG firmware = 0;
    if (context.api->GetControl(context.adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV, &firmware) == 0 &&
        CardHasPayloadSizes(context.api->GetDeviceId(context.adapter), firmware)) {
      juce::PopupMenu payload;
      for (int id = kPayloadFirst; id <= kPayloadLast; ++id) payload.addCommandItem(c, id);
      advanced.addSubMenu("Hardware Payload Size", payload);
    }
    advanced.addCommandItem(c, kShowLatency);
    menu.addSubMenu("Advanced", advanced);
  }
  menu.addCommandItem(c, kAlwaysOnTop);
  menu.addCommandItem(c, kAbout);
  menu.addSeparator();
  menu.addCommandItem(c, kExit);
  return menu;
}

// Named commands are handled in the switch and return there; the zoom, ASIO and payload ranges
// fall through to the tests below it, which turn the id into a table value as getCommandInfo()
// does.
bool MainAppWindow::perform(const InvocationInfo& invocation) {
  const juce::CommandID id = invocation.commandID;
  auto& seams = vorn::remote::GetSeams();
  switch (id) {
    case kMainMenu: {
      const int chosen = seams.showMenu(BuildMainMenu());
      // A result of 0 means nothing was picked. Passing false runs the chosen command
      // synchronously, so perform() is entered a second time before this call returns.
      if (chosen != 0 && commands_ != nullptr) commands_->invokeDirectly(chosen, false);
      return true;
    }
    case kConnection:
      seams.runDialog(std::make_unique<Connection>(), "Select Connection", this);
      return true;
    case kRestoreDefaults:
      RestoreDefaults();
      return true;
    case kOpenScene: {
      const juce::File file = seams.chooseFile("Open Scene", false);
      // An empty File means that no file was chosen, and the scene is then left alone; saving
      // follows the same rule.
      if (file != juce::File()) OpenScene(file);
      return true;
    }
    case kSaveScene: {
      const juce::File file = seams.chooseFile("Save Scene", true);
      if (file != juce::File()) SaveScene(file);
      return true;
    }
    case kAlwaysOnTop:
      host_.SetAlwaysOnTop(!host_.GetAlwaysOnTop());
      return true;
    case kAbout:
      ShowAboutBox();
      return true;
    case kAdapterSettings:
      ShowAdapterSettings();
      return true;
    case kShowLatency:
      if (main_ != nullptr) main_->SetLatencyDisplay(!main_->GetLatencyDisplay());
      return true;
    case kExit:
      // Takes the same path as the window's own close button, so both ways out share one shutdown.
      closeButtonPressed();
      return true;
    default:
      break;
  }
  if (id >= kZoomAuto && id <= kZoomLast) {
    host_.SetZoom(kZooms[id & 0xF]);
  } else if (id >= kAsioFirst && id <= kAsioLast) {
    // The context is fetched again instead of relying on the menu's, as the connection may have
    // changed since. Without one, nothing is written.
    const DriverContext context = ThunderboltContext();
    if (context.api != nullptr)
      context.api->SetControl(context.adapter, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE,
                              static_cast<ULONG>(kAsioSizes[id & 0xF]));
  } else if (id >= kPayloadFirst && id <= kPayloadLast) {
    const DriverContext context = ThunderboltContext();
    if (context.api != nullptr)
      context.api->SetControl(context.adapter, LINE_ADAPTER, CONTROL_DRV_PCIE_PAYLOADSIZE,
                              static_cast<ULONG>(kPayloadSizes[id & 0xF]));
  }
  // Tells JUCE the command was handled, also when there was no driver context to write to.
  return true;
}

void MainAppWindow::RestoreDefaults() {
  if (main_ != nullptr) main_->RestoreDefaults();
}

void MainAppWindow::ShowAboutBox() {
  vorn::remote::GetSeams().runDialog(std::make_unique<AboutBox>(), "About Kest Remote", this);
}

void MainAppWindow::ShowAdapterSettings() {
  const int result = vorn::remote::GetSeams().runDialog(std::make_unique<AdapterSettings>(), "Adapter Settings", this);
  // Only the dialog result 3 leads to a restart; any other result just returns to the window.
  if (result == 3) vorn::remote::GetSeams().restart();
}
