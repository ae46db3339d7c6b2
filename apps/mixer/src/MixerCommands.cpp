/*
 * Runs the mixer window's commands from one static table that gives each command id its texts and,
 * for a driver control, the line, control and value behind it. getCommandInfo turns an entry into
 * text, tick, enabled state and shortcut; perform takes the same entry and either writes the
 * control or calls the matching window, scene or dialog action. Both look the id up with Find, so
 * an id missing from the table has no effect in either. Driver access goes through Read and Write,
 * which address the card of the tab selected at the moment of the call.
 */
#include "MixerCommands.h"

#include <array>
#include <vector>

#include <client/MixerAPI.h>
#include <dialogs/AboutBox.h>
#include <dialogs/AdapterSettings.h>
#include <platform/win32/paths.h>
#include <platform/win32/shell.h>
#include <vorn_ids.h>

#include "MainComponent.h"
#include "MixerFiles.h"
#include "MixerScene.h"
#include "MonitorSource.h"
#include "Seams.h"

// The header's extern declaration, seen first, gives this external linkage; a const at namespace
// scope would otherwise be private to its file.
const char16_t* const commands::kOptionsProgramFiles = u"C:\\Program Files\\Vorn Audio Works\\QMixerOptions.exe";

namespace {

// kAction entries have no driver control and are handled by id. kToggle is ticked while its
// control is nonzero and writes 0 or 1. kEquals is one choice of a group, ticked when the control
// holds exactly its value.
enum Rule { kAction, kToggle, kEquals };

// One command: its information and, for the driver's controls, the line, control, rule and the
// value its choice writes.
struct CommandEntry {
  // Must be unique, since Find stops at the first match.
  int id;
  // The table keeps bare pointers, so both texts must be literals or statics that outlive it.
  const char* name;
  const char* description;
  USHORT line;
  USHORT control;
  Rule rule;
  // Read for kEquals alone; the other rules leave it 0.
  ULONG value;
};

// The escapes are the trademark sign in UTF-8, which is why getCommandInfo reads names with
// fromUTF8.
const char* const kCadenzo = "Cadenzo\xe2\x84\xa2";

std::vector<CommandEntry> BuildTable() {
  std::vector<CommandEntry> t;
  auto action = [&](int id, const char* name, const char* description = "") {
    t.push_back({id, name, description, 0, 0, kAction, 0});
  };
  // Numbers the names upwards from id and pairs each with the value at the same position: "48.0
  // kHz" becomes 0x200101 and writes 48000. There must be at least as many values as names, and
  // the ids must stay consecutive because the menus add them as ranges.
  auto family = [&](int id, std::initializer_list<const char*> names, const char* description, USHORT line,
                    USHORT control, std::initializer_list<ULONG> values) {
    auto v = values.begin();
    int i = 0;
    for (const char* name : names) t.push_back({id + i++, name, description, line, control, kEquals, *v++});
  };
  auto toggle = [&](int id, const char* name, const char* description, USHORT line, USHORT control) {
    t.push_back({id, name, description, line, control, kToggle, 0});
  };

  action(0x200000, "Restore Defaults", "Restores all controls to factory default settings.");
  action(0x200001, "Open Scene...", "Open Scene");
  action(0x200002, "Save Scene...", "Save Scene");
  action(0x200003, "Copy");
  action(0x200004, "Paste");
  action(0x200005, "About...");
  action(0x1001, "Exit");
  action(0x200011, "Always On Top", "Keeps the Vorn Mixer on top of all other windows.");
  action(0x200020, "Auto", "Vorn Mixer will automatically set the zoom based on the system display settings.");
  action(0x200021, "50%", "Shrink Vorn Mixer window to 50% of normal size.");
  action(0x200022, "75%", "Shrink Vorn Mixer window to 75% of normal size.");
  action(0x200023, "100%", "Set Vorn Mixer window to normal size.");
  action(0x200024, "125%", "Enlarge Vorn Mixer window to 125% of normal size.");
  action(0x200025, "150%", "Enlarge Vorn Mixer window to 150% of normal size.");
  action(0x200026, "175%", "Enlarge Vorn Mixer window to 175% of normal size.");
  action(0x200027, "200%", "Enlarge Vorn Mixer window to 200% of normal size.");

  // The attached converter.
  const USHORT v = LINE_VESTRA;
  family(0x200100, {"44.1 kHz", "48.0 kHz", "88.2 kHz", "96.0 kHz", "176.4 kHz", "192.0 kHz"},
         "Sets the Vestra Sample Rate", v, CONTROL_CLOCKRATE_SELECT, {44100, 48000, 88200, 96000, 176400, 192000});
  // The values do not follow the menu order: External/4, id 0x200113, writes 6, and AES A, id
  // 0x200114, writes 3.
  family(0x200110, {"Internal", "External", "External/2", "External/4", "AES A", "AES B", "QSlot"},
         "Sets the Vestra Sync Source", v, CONTROL_CLOCKSOURCE, {0, 1, 2, 6, 3, 4, 5});
  // Static because the table stores just the c_str() pointer, which would dangle once BuildTable
  // returned.
  static const std::string vestraCadenzo = std::string("Vestra ") + kCadenzo;
  toggle(0x200120, vestraCadenzo.c_str(), "Sets the Vestra Cadenzo", v, CONTROL_CADENZO_ENABLE);
  family(0x200210, {"Analog In", "AES In", "QSlot In", "Remote"}, "Sets the Vestra Analog Out Source", v,
         CONTROL_FP_ANALOGOUT_SOURCE, {0, 1, 2, 3});
  family(0x200220, {"Analog In", "AES In", "QSlot In", "Remote"}, "Sets the Vestra Digital Out Source", v,
         CONTROL_FP_DIGITALOUT_SOURCE, {0, 1, 2, 3});
  // Each trim group has its own block of 16 ids: g = 5 gives 0x200350 and 0x200351 on
  // CONTROL_TRIM_AIN_1_4 + 5. This relies on eight consecutive control numbers.
  for (int g = 0; g < 8; ++g)
    family(0x200300 + 16 * g, {"+4 dBu", "-10 dBV"}, "Tooltip for Analog Trim", v,
           static_cast<USHORT>(CONTROL_TRIM_AIN_1_4 + g), {0, 1});

  // The expansion port's module.
  const USHORT l = LINE_VLINK;
  family(0x200400, {"Slave", "ADAT In 1", "ADAT In 2", "Sync In"}, "", l, CONTROL_VL2_ADAT_CLKSRC, {0, 1, 2, 3});
  family(0x200500, {"Slave", "Digital In 1", "Digital In 2", "Digital In 3", "Digital In 4"}, "", l,
         CONTROL_VL2_AES_CLKSRC, {0, 1, 2, 3, 4});
  // Digital I/O p as the menus number it: the module's inputs 2, 3, 4, then 1.
  static constexpr USHORT kFormat[] = {CONTROL_VL2_D2_FORMAT, CONTROL_VL2_D3_FORMAT, CONTROL_VL2_D4_FORMAT,
                                       CONTROL_VL2_D1_FORMAT};
  static constexpr USHORT kSrcMode[] = {CONTROL_VL2_DI2_SRC_MODE, CONTROL_VL2_DI3_SRC_MODE, CONTROL_VL2_DI4_SRC_MODE,
                                        CONTROL_VL2_DI1_SRC_MODE};
  // p starts at 1 because the clock sources above hold the block at 0x200500. p = 4 gives 0x200540
  // and 0x200541 on CONTROL_VL2_D1_FORMAT.
  for (int p = 1; p <= 4; ++p) family(0x200500 + 16 * p, {"AES/EBU", "S/P DIF"}, "", l, kFormat[p - 1], {0, 1});
  for (int p = 1; p <= 4; ++p)
    family(0x200600 + 16 * p, {"On", "Off", "On: Digital Out"}, "", l, kSrcMode[p - 1], {0, 1, 2});

  // The card.
  const USHORT a = LINE_ADAPTER;
  toggle(0x201000, kCadenzo, "", a, CONTROL_CADENZO_ENABLE);
  toggle(0x201001, "Dual Wire In", "", a, CONTROL_WIDEWIREIN);
  toggle(0x201002, "Dual Wire Out", "", a, CONTROL_WIDEWIREOUT);
  family(0x201010, {"Triangular", "Rectangular"}, "", a, CONTROL_DITHER_TYPE, {0, 1});
  toggle(0x201020, "Allow Clock Change if Active", "", a, CONTROL_CLOCK_CHANGE_IF_ACTIVE);
  family(0x201040, {"32", "64", "128", "256", "512", "1024", "2048", "4096", "8192"}, "", a,
         CONTROL_DRV_ASIO_BUFFERSIZE, {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192});
  // IsPayloadSize names the first and last id of this family, so a choice added here must be added
  // there too.
  family(0x201030, {"Auto", "2", "4", "8", "16", "32"}, "", a, CONTROL_DRV_PCIE_PAYLOADSIZE, {0, 2, 4, 8, 16, 32});
  action(0x201080, "Show PCIe DMA Completion Latency");
  toggle(0x201090, "Sample Rate Lock", "", a, CONTROL_CLOCKRATE_LOCK);
  toggle(0x201100, "Mixer Lock", "", a, CONTROL_MIXER_LOCK);
  action(0x201200, "Adapter Settings...");
  action(0x201400, "Driver Options...");
  return t;
}

// Built on first use and not changed afterwards, so the pointers Find returns stay valid.
const std::vector<CommandEntry>& Table() {
  static const std::vector<CommandEntry> table = BuildTable();
  return table;
}

const CommandEntry* Find(int id) {
  for (const CommandEntry& entry : Table())
    if (entry.id == id) return &entry;
  return nullptr;
}

bool IsPayloadSize(int id) { return id >= 0x201030 && id <= 0x201035; }

// The id must lie between kZoomAuto and kZoomAuto + 7, which both callers test first. 0x200024 is
// index 4 and gives 1.25; -1 means Auto and is also MainComponent's starting zoom.
float ZoomOf(int id) {
  static constexpr float kZooms[] = {-1.0f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
  return kZooms[id - commands::kZoomAuto];
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::u16string ToUtf16(const std::string& s) {
  const juce::String text = juce::String::fromUTF8(s.c_str());
  std::u16string out;
  for (juce::juce_wchar c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

}  // namespace

// The three pointers are borrowed and must outlive this object.
MixerCommands::MixerCommands(juce::DocumentWindow* window, MainComponent* main, CMixerAPI* api)
    : window_(window), main_(main), api_(api) {}

void MixerCommands::getAllCommands(juce::Array<juce::CommandID>& ids) const {
  for (const CommandEntry& entry : Table()) ids.add(entry.id);
}

// Asked again on each call, so ticks and writes follow the selected tab; without a main component
// it is card 0.
USHORT MixerCommands::Adapter() const { return main_ != nullptr ? main_->getSelectedAdapter() : 0; }

// With no client the result is 0, so toggles show unticked and a family's zero choice, such as
// Internal, shows ticked.
ULONG MixerCommands::Read(USHORT line, USHORT control) const {
  ULONG value = 0;
  if (api_ != nullptr) api_->GetControl(Adapter(), line, LINE_NO_SOURCE, control, 0, &value, sizeof value);
  return value;
}

void MixerCommands::Write(USHORT line, USHORT control, ULONG value) const {
  if (api_ != nullptr) api_->SetControl(Adapter(), line, LINE_NO_SOURCE, control, 0, value);
}

bool MixerCommands::AnyDeviceRunning(USHORT adapter) const {
  if (api_ == nullptr) return false;
  // The output count is halved to get the number of devices: 8 outputs give i = 0 to 3, used for
  // record and play alike.
  const int n = api_->GetNumberOfOutputs(adapter) / 2;
  constexpr ULONG kRunning = 1UL << 19;
  for (int i = 0; i < n; ++i) {
    // Zeroed for each device, so a failed read cannot inherit the running bit of the device
    // before.
    ULONG record = 0, play = 0;
    api_->GetControl(adapter, static_cast<USHORT>(LINE_RECORD_0 + i), LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT, 0,
                     &record, sizeof record);
    // A play device is addressed as a source on destination 0, whereas a record device is a
    // destination with no source.
    api_->GetControl(adapter, 0, static_cast<USHORT>(LINE_PLAY_0 + i), CONTROL_SAMPLE_FORMAT, 0, &play, sizeof play);
    if ((record | play) & kRunning) return true;
  }
  return false;
}

std::u16string MixerCommands::FindOptionsProgram() {
  // Only absolute paths: the program's own folder, then the program-files folder. The program
  // asks for administrator rights, so one planted in the working directory must never start.
  const std::u16string own = ToUtf16(vorn::win32::ProgramFolder() + "/QMixerOptions.exe");
  if (Exists(own)) return own;
  const std::u16string installed = commands::kOptionsProgramFiles;
  if (Exists(installed)) return installed;
  return {};
}

// An unknown id leaves info untouched. The first switch sets the state by rule, the second adds
// shortcuts and the ticks of action entries by id; both end in the single setTicked and setActive
// below.
void MixerCommands::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) const {
  const CommandEntry* entry = Find(id);
  if (entry == nullptr) return;
  info.setInfo(juce::String::fromUTF8(entry->name), entry->description, "General", 0);
  bool ticked = false, disabled = false;
  switch (entry->rule) {
    case kToggle:
      ticked = Read(entry->line, entry->control) != 0;
      break;
    case kEquals:
      ticked = Read(entry->line, entry->control) == entry->value;
      // The payload size cannot be chosen while a record or play device of the card is running.
      if (IsPayloadSize(id)) disabled = AnyDeviceRunning(Adapter());
      break;
    case kAction:
      break;
  }
  const auto key = [&](int code, juce::ModifierKeys mods) { info.addDefaultKeypress(code, mods); };
  switch (id) {
    case commands::kExit: key(juce::KeyPress::F4Key, juce::ModifierKeys::altModifier); break;
    case commands::kRestoreDefaults: key('r', juce::ModifierKeys::commandModifier); break;
    case commands::kOpenScene: key('o', juce::ModifierKeys::commandModifier); break;
    case commands::kSaveScene: key('s', juce::ModifierKeys::commandModifier); break;
    case commands::kCopy: key('c', juce::ModifierKeys::commandModifier); break;
    case commands::kPaste: key('v', juce::ModifierKeys::commandModifier); break;
    case commands::kAlwaysOnTop: ticked = window_ != nullptr && window_->isAlwaysOnTop(); break;
    case commands::kLatency: ticked = main_ != nullptr && main_->getShowLatency(); break;
    case commands::kDriverOptions: disabled = FindOptionsProgram().empty(); break;
    default:
      // All of ZoomOf's values are exact in binary, so == is enough here. A zoom that is none of
      // them ticks no item.
      if (id >= commands::kZoomAuto && id <= commands::kZoomAuto + 7)
        ticked = main_ != nullptr && main_->getZoom() == ZoomOf(id);
  }
  info.setTicked(ticked);
  info.setActive(!disabled);
}

// Returns true in every case, even for an unknown id, which tells JUCE that the command has been
// dealt with.
bool MixerCommands::perform(const juce::ApplicationCommandTarget::InvocationInfo& invocation) {
  const int id = invocation.commandID;
  // Toggles invert the tick that came with the invocation; the control or window state is not read
  // again.
  const bool wasTicked = (invocation.commandFlags & juce::ApplicationCommandInfo::isTicked) != 0;
  const CommandEntry* entry = Find(id);
  if (entry == nullptr) return true;
  if (entry->rule == kToggle) {
    Write(entry->line, entry->control, wasTicked ? 0 : 1);
    return true;
  }
  if (entry->rule == kEquals) {
    // Written even if this choice is already ticked.
    Write(entry->line, entry->control, entry->value);
    return true;
  }
  // Only kAction entries get this far, as the other two rules have returned.
  auto& seams = vorn::mixer::GetSeams();
  switch (id) {
    case commands::kExit: seams.requestQuit(); break;
    case commands::kRestoreDefaults: if (main_ != nullptr) main_->RestoreDefaults(); break;
    case commands::kOpenScene: OpenScene(); break;
    case commands::kSaveScene: SaveScene(); break;
    case commands::kAbout: About(); break;
    case commands::kAlwaysOnTop: if (window_ != nullptr) window_->setAlwaysOnTop(!wasTicked); break;
    case commands::kLatency: if (main_ != nullptr) main_->setShowLatency(!wasTicked); break;
    case commands::kAdapterSettings: AdapterSettingsDialog(); break;
    case commands::kDriverOptions: DriverOptions(); break;
    default:
      if (id >= commands::kZoomAuto && id <= commands::kZoomAuto + 7 && main_ != nullptr) main_->setZoom(ZoomOf(id));
  }
  return true;
}

void MixerCommands::OpenScene() {
  auto& seams = vorn::mixer::GetSeams();
  const juce::File file = seams.chooseFile("Open Scene", false);
  // A default File means that nothing was chosen.
  if (file == juce::File()) return;
  std::unique_ptr<juce::XmlElement> scene = juce::parseXML(file);
  // parseXML gives null for a file it cannot read and for malformed XML alike, so one message
  // covers both.
  if (scene == nullptr) {
    seams.alert("Open Scene", "The scene file \"" + file.getFullPathName() + "\" could not be read.");
    return;
  }
  if (main_ != nullptr) main_->RestoreSceneElement(*scene);
}

void MixerCommands::SaveScene() {
  auto& seams = vorn::mixer::GetSeams();
  const juce::File file = seams.chooseFile("Save Scene", true);
  if (file == juce::File()) return;
  juce::XmlElement scene("Scene");
  scene.setAttribute("Version", vorn::mixer::kVersionText);
  if (main_ != nullptr) main_->SaveSceneElement(scene);
  // Uses the same text format as the batch scenes.
  if (!scene.writeTo(file, CMixerScene::Format()))
    seams.alert("Save Scene", "The scene file \"" + file.getFullPathName() + "\" could not be written.");
}

void MixerCommands::About() {
  vorn::mixer::GetSeams().runDialog(std::make_unique<AboutBox>(), "About Vorn Mixer", window_);
}

void MixerCommands::AdapterSettingsDialog() {
  auto& seams = vorn::mixer::GetSeams();
  const int result = seams.runDialog(std::make_unique<AdapterSettings>(), "Adapter Settings", window_);
  // Any other way of closing the dialog ends here, without a restart.
  if (result != AdapterSettings::kExitRestart) return;
  // A nonzero result means that the restart was refused, so the user is told that the settings are
  // still waiting for one.
  if (seams.restart() != 0)
    seams.alert("Adapter Settings",
                "The computer could not be restarted. The new adapter settings take effect after a restart.");
}

void MixerCommands::DriverOptions() {
  // Searched again rather than remembered from the menu; if the program has gone since, nothing
  // starts.
  const std::u16string program = FindOptionsProgram();
  if (program.empty()) return;
  // On Windows, ShellExecuteW can raise the elevation prompt for a program that asks for
  // administrator rights, which a plain CreateProcess cannot.
  ShellExecuteW(nullptr, nullptr, program.c_str(), u"", nullptr, SW_SHOWDEFAULT);
}
