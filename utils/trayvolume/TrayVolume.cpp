/*
 * Turns global hot keys into volume steps and mutes on a mixer device, from a hidden window with a
 * tray icon. Run creates the mixer and the window and pumps messages; WM_CREATE reads the sets,
 * registers their keys and adds the icon. A press arrives as WM_HOTKEY, is split into set and
 * function, and ends in StepVolume or ToggleMute, which open the device for that press alone. The
 * settings and learn dialogs edit the same sets through Program(), and a changed key takes effect
 * once the hot keys are registered again.
 */
#include "TrayVolume.h"

#include <cstdio>
#include <cstring>

#include <platform/win32/hotkeys.h>
#include <platform/win32/menus.h>
#include <platform/win32/files.h>
#include <platform/win32/process.h>
#include <platform/win32/qkbh32.h>
#include <platform/win32/shellapi.h>
#include <platform/win32/winreg.h>

namespace trayvolume {

// Ascending levels a volume control steps through. VolumeTableIndex searches from the front, so
// the order must hold, and the last entry must stay 65535 to agree with its shortcut for the top.
const DWORD VolumeTable[kTableSize] = {
    0,     2,     7,     21,    66,    104,   165,   261,   414,   655,   714,   759,   808,   859,
    913,   956,   1001,  1048,  1098,  1149,  1204,  1260,  1320,  1382,  1447,  1515,  1587,  1661,
    1740,  1822,  1908,  1997,  2092,  2190,  2293,  2379,  2469,  2561,  2658,  2757,  2861,  2968,
    3079,  3195,  3315,  3439,  3568,  3702,  3841,  3985,  4135,  4290,  4451,  4618,  4792,  4971,
    5126,  5286,  5451,  5621,  5796,  5977,  6163,  6355,  6554,  6758,  6969,  7186,  7410,  7641,
    7879,  8125,  8378,  8639,  8909,  9186,  9473,  9768,  10073, 10387, 10711, 11045, 11389, 11744,
    12110, 12488, 12877, 13278, 13692, 14119, 14560, 15013, 15482, 15964, 16462, 16975, 17504, 18050,
    18613, 19193, 19792, 20409, 21045, 21701, 22378, 23075, 23795, 24537, 25302, 26090, 26904, 27743,
    28608, 29499, 30419, 31368, 32345, 33354, 34394, 35466, 36572, 37712, 38888, 40100, 41350, 42640,
    43969, 45340, 46753, 48211, 49714, 51264, 52862, 54510, 56210, 57962, 59770, 61633, 63555, 65535};

namespace {

constexpr char kClassName[] = "VornTrayVolume";
constexpr char kTitle[] = "VornTrayVolume.exe";
constexpr char kSetsKey[] = "Software\\Vorn\\TrayVolume";
constexpr int kIconId = 101;
constexpr int kMenuId = 102;
constexpr int kSettingsDialog = 103;
constexpr int kLearnDialog = 104;
// StepVolume compares a decibel fader's own minimum with this: equal means a gain scale, anything
// else an attenuation scale.
constexpr LONG kGainFloor = -960;
constexpr LONG kAttenuationTop = 80;

// Learn dialog controls.
constexpr int kLearnAlt = 1021;
constexpr int kLearnCtrl = 1022;
constexpr int kLearnShift = 1023;
constexpr int kLearnKey = 1024;

HINSTANCE programInstance = nullptr;

// Control ids of a set in the settings dialog: offset 0 is its on/off box, 1 the mixer button, 2
// to 17 the lines, 18 to 21 the four functions. Those last four equal the set's hot-key ids, so
// Vol Dn of set 1 is 1120 in both.
int SetBase(int set) { return 1000 + 100 * set; }

// One control of a selected line, looked up by type.
bool FindControl(CMixer& mixer, DWORD line, DWORD type, MIXERCONTROLA* control) {
  // The line number serves directly as the line id, and one control is asked for because the
  // lookup is by type. No handle is passed here, so the mixer must already be open.
  MIXERLINECONTROLSA lc;
  std::memset(&lc, 0, sizeof lc);
  std::memset(control, 0, sizeof *control);
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line;
  lc.dwControlType = type;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof *control;
  lc.pamxctrl = control;
  return mixer.GetLineControls(&lc, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR;
}

bool ReadValue(CMixer& mixer, DWORD controlId, LONG* value) {
  // One channel means one value for the whole control, so left and right are not read apart.
  MIXERCONTROLDETAILS d;
  std::memset(&d, 0, sizeof d);
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  d.cChannels = 1;
  d.cbDetails = sizeof(LONG);
  d.paDetails = value;
  return mixer.GetControlDetails(&d, MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR;
}

bool WriteValue(CMixer& mixer, DWORD controlId, LONG value) {
  MIXERCONTROLDETAILS d;
  std::memset(&d, 0, sizeof d);
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  d.cChannels = 1;
  d.cbDetails = sizeof(LONG);
  d.paDetails = &value;
  return mixer.SetControlDetails(&d, MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR;
}

LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

// Indexed by code minus 32, so the entries must stay in key-code order without gaps; the two
// tables below work the same way from 96 and 160.
const char* const kNamesFrom32[] = {"VK_SPACE", "VK_PRIOR",  "VK_NEXT",   "VK_END",     "VK_HOME",   "VK_LEFT",
                                    "VK_UP",    "VK_RIGHT",  "VK_DOWN",   "VK_SELECT",  "VK_PRINT",  "VK_EXECUTE",
                                    "VK_SNAPSHOT", "VK_INSERT", "VK_DELETE", "VK_HELP"};
const char* const kNamesFrom96[] = {"VK_NUMPAD0", "VK_NUMPAD1",  "VK_NUMPAD2",   "VK_NUMPAD3",  "VK_NUMPAD4",
                                    "VK_NUMPAD5", "VK_NUMPAD6",  "VK_NUMPAD7",   "VK_NUMPAD8",  "VK_NUMPAD9",
                                    "VK_MULTIPLY", "VK_ADD",     "VK_SEPARATOR", "VK_SUBTRACT", "VK_DECIMAL",
                                    "VK_DIVIDE"};
const char* const kNamesFrom160[] = {"VK_LSHIFT",  "VK_RSHIFT", "VK_LCONTROL", "VK_RCONTROL", "VK_LMENU", "VK_RMENU",
                                     "VK_BROWSER_BACK", "VK_BROWSER_FORWARD", "VK_BROWSER_REFRESH",
                                     "VK_BROWSER_STOP", "VK_BROWSER_SEARCH", "VK_BROWSER_FAVORITES",
                                     "VK_BROWSER_HOME", "VK_VOLUME_MUTE", "VK_VOLUME_DOWN", "VK_VOLUME_UP",
                                     "VK_MEDIA_NEXT_TRACK", "VK_MEDIA_PREV_TRACK", "VK_MEDIA_STOP",
                                     "VK_MEDIA_PLAY_PAUSE", "VK_LAUNCH_MAIL", "VK_LAUNCH_MEDIA_SELECT",
                                     "VK_LAUNCH_APP1", "VK_LAUNCH_APP2"};

}  // namespace

State& Program() {
  static State state;
  return state;
}

// Finds the first entry at or above value, so a level between two entries counts as the higher:
// 4000 lies between 3985 (index 49) and 4135 (index 50) and gives 50. The ends are settled first,
// which also keeps a negative value from becoming a huge DWORD in the comparison.
int VolumeTableIndex(LONG value) {
  if (value >= 65535) return kTableSize - 1;
  if (value <= 0) return 0;
  for (int i = 0; i < kTableSize; ++i) {
    if (VolumeTable[i] >= static_cast<DWORD>(value)) return i;
  }
  return kTableSize - 1;
}

// Holds an index outside the table at the nearer end; StepVolumeValue relies on this when it asks
// for 140 or -1.
DWORD VolumeTableValue(int index) {
  if (index >= kTableSize) return VolumeTable[kTableSize - 1];
  if (index < 0) return VolumeTable[0];
  return VolumeTable[index];
}

// Code 65 gives "Key 65 'A'" and 112 gives "Key 112 VK_F1"; 0, an unset key, gives the number with
// no name.
std::string KeyName(DWORD code) {
  std::string name;
  char quoted[8];
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) {
    std::snprintf(quoted, sizeof quoted, "'%c'", static_cast<char>(code));
    name = quoted;
  } else if (code == 8) {
    name = "VK_BACK";
  } else if (code == 9) {
    name = "VK_TAB";
  } else if (code == 12) {
    name = "VK_CLEAR";
  } else if (code == 19) {
    name = "VK_PAUSE";
  } else if (code == 20) {
    name = "VK_CAPITAL";
  } else if (code == 27) {
    name = "VK_ESCAPE";
  } else if (code >= 32 && code <= 47) {
    name = kNamesFrom32[code - 32];
  } else if (code >= 96 && code <= 111) {
    name = kNamesFrom96[code - 96];
  } else if (code >= 112 && code <= 135) {
    name = "VK_F" + std::to_string(code - 111);
  } else if (code >= 160 && code <= 183) {
    name = kNamesFrom160[code - 160];
  }
  char text[64];
  std::snprintf(text, sizeof text, "Key %d %s", static_cast<int>(code), name.c_str());
  return text;
}

// Moves one table entry whatever the size of step, as only its sign counts: from 4000 (index 50)
// up gives 4290 and down gives 3985. kStepMax is tested first because it is positive too and would
// otherwise pass for an ordinary step up.
DWORD StepVolumeValue(DWORD value, LONG step) {
  if (step == kStepMax) return 65535;
  int i = VolumeTableIndex(static_cast<LONG>(value > 65535 ? 65535 : value));
  return VolumeTableValue(step > 0 ? i + 1 : i - 1);
}

// Moves by one unit of the control. The first clamp brings a reading outside the range back before
// the step, the second stops at the ends: with maximum 0, up from 0 stays 0 and down gives -1.
LONG StepGainValue(LONG value, LONG maximum, LONG step) {
  value = Clamp(value, kGainFloor, maximum);
  if (step == kStepMax) value = maximum;
  else value += step > 0 ? 1 : -1;
  return Clamp(value, kGainFloor, maximum);
}

// Here a smaller number is louder, so up subtracts and kStepMax goes to 0. From 10, up gives 9 and
// down gives 11.
LONG StepAttenuationValue(LONG value, LONG step) {
  value = Clamp(value, 0, kAttenuationTop);
  if (step == kStepMax) value = 0;
  else value += step > 0 ? -1 : 1;
  // The control's range ends at 80: a step down past it stays there.
  return Clamp(value, 0, kAttenuationTop);
}

// Accepts 1018 to 1021 and the same span in each further hundred, up to 1318 to 1321. OnHotKey
// needs this before it splits an id, because 1418 would index a fifth set.
bool IsHotKeyId(WPARAM id) {
  for (int s = 0; s < kSetCount; ++s) {
    if (id >= static_cast<WPARAM>(HotKeyId(s, 0)) && id <= static_cast<WPARAM>(HotKeyId(s, 3))) return true;
  }
  return false;
}

void ReadSets(HotKeySet sets[kSetCount]) {
  std::memset(sets, 0, sizeof(HotKeySet) * kSetCount);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSetsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (int s = 0; s < kSetCount; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "Set %d", s + 1);
    // Read into a local first, so a short or mistyped value never reaches sets[s]. size goes in as
    // the buffer's size and comes back as the value's length.
    HotKeySet read;
    DWORD type = 0, size = sizeof read;
    // Only a 44-byte binary value is a set; anything else reads as an empty set.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size == sizeof read)
      sets[s] = read;
  }
  RegCloseKey(key);
}

void WriteSets(const HotKeySet sets[kSetCount]) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSetsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  for (int s = 0; s < kSetCount; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "Set %d", s + 1);
    RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&sets[s]), sizeof sets[s]);
  }
  RegCloseKey(key);
}

bool StepVolume(CMixer& mixer, DWORD mixerIndex, DWORD channelMask, LONG step) {
  if (mixer.Open(mixerIndex, 0, 0, 0) != MMSYSERR_NOERROR) return false;
  for (DWORD n = 0; n < 16; ++n) {
    if (!(channelMask & (1u << n))) continue;
    MIXERCONTROLA control;
    bool volume = FindControl(mixer, n, MIXERCONTROL_CONTROLTYPE_VOLUME, &control);
    // The fader is looked up only when the line has no volume control; the flag then tells which
    // scale the value is on.
    if (!volume && !FindControl(mixer, n, MIXERCONTROL_CONTROLTYPE_DECIBEL_FADER, &control)) break;
    LONG value = 0;
    if (!ReadValue(mixer, control.dwControlID, &value)) break;
    if (volume) value = static_cast<LONG>(StepVolumeValue(static_cast<DWORD>(value), step));
    else if (control.Bounds.lMinimum == kGainFloor) value = StepGainValue(value, control.Bounds.lMaximum, step);
    else value = StepAttenuationValue(value, step);
    if (!WriteValue(mixer, control.dwControlID, value)) break;
  }
  mixer.Close();
  return true;
}

bool ToggleMute(CMixer& mixer, DWORD mixerIndex, DWORD channelMask) {
  if (mixer.Open(mixerIndex, 0, 0, 0) != MMSYSERR_NOERROR) return false;
  bool first = true;
  LONG mute = 0;
  for (DWORD n = 0; n < 16; ++n) {
    if (!(channelMask & (1u << n))) continue;
    MIXERCONTROLA control;
    if (!FindControl(mixer, n, MIXERCONTROL_CONTROLTYPE_MUTE, &control)) break;
    if (first) {
      LONG value = 0;
      if (!ReadValue(mixer, control.dwControlID, &value)) break;
      mute = value == 0 ? 1 : 0;
      first = false;
    }
    if (!WriteValue(mixer, control.dwControlID, mute)) break;
  }
  mixer.Close();
  return true;
}

// Asks the registry's 64-bit view for the Program Files folder. Without a usable answer it builds
// one on the Windows drive, such as D:\Program Files when Windows is in D:\Windows.
std::string MixerProgramPath() {
  std::string folder;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    char text[260] = {};
    DWORD type = 0, size = sizeof text - 1;
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      // A registry string may come without a terminator; the size passed in leaves one byte of the
      // buffer free for it.
      text[size < sizeof text ? size : sizeof text - 1] = 0;
      folder = text;
    }
    RegCloseKey(key);
  }
  if (folder.empty()) {
    char windows[260] = "C:\\Windows";
    GetWindowsDirectoryA(windows, sizeof windows);
    char text[32];
    std::snprintf(text, sizeof text, "%c:\\Program Files", windows[0]);
    folder = text;
  }
  if (folder.back() != '\\') folder += '\\';
  return folder + "Vorn Audio Works\\VornMixer.exe";
}

namespace {

void StartMixerProgram() {
  std::string path = MixerProgramPath();
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &info)) {
    MessageBoxA(nullptr, "Unable to start Vorn Mixer!", "CreateProcess FAILED", MB_OK | MB_ICONERROR);
    return;
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
}

void ShowTrayMenu(HWND hwnd) {
  State& p = Program();
  HMENU popup = p.menu ? GetSubMenu(p.menu, 0) : nullptr;
  if (!popup) return;
  POINT at;
  GetCursorPos(&at);
  // If the owner is not in the foreground, the menu stays up when the user clicks elsewhere. The
  // empty message posted afterwards makes the window handle its next task switch promptly, so the
  // menu can be opened again.
  SetForegroundWindow(hwnd);
  TrackPopupMenu(popup, TPM_BOTTOMALIGN | TPM_RIGHTALIGN, at.x, at.y, 0, hwnd, nullptr);
  PostMessageA(hwnd, WM_NULL, 0, 0);
}

void OnHotKey(WPARAM id) {
  State& p = Program();
  // Only the sixteen ids this program registers are hot keys of a set.
  if (!IsHotKeyId(id) || !p.mixer) return;
  // 1120 splits into set 1 and code 20, Vol Dn. Mixer and lines are read at the press, so changing
  // them in the settings dialog needs no new registration.
  int set = (static_cast<int>(id) - 1000) / 100;
  int code = (static_cast<int>(id) - 1000) % 100;
  const HotKeySet& s = p.sets[set];
  if (!s.active) return;
  // A device that cannot be opened (gone, or an index beyond the devices) ignores the press.
  switch (code) {
    case 18: StepVolume(*p.mixer, s.mixerIndex, s.channelMask, kStepMax); break;
    case 19: StepVolume(*p.mixer, s.mixerIndex, s.channelMask, kStepUp); break;
    case 20: StepVolume(*p.mixer, s.mixerIndex, s.channelMask, kStepDown); break;
    case 21: ToggleMute(*p.mixer, s.mixerIndex, s.channelMask); break;
    default: break;
  }
}

void ShowChannels(HWND dlg, int set) {
  const HotKeySet& s = Program().sets[set];
  for (int k = 0; k < 16; ++k)
    CheckDlgButton(dlg, SetBase(set) + 2 + k, (s.channelMask >> k) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

void ShowMixerIndex(HWND dlg, int set) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(Program().sets[set].mixerIndex + 1));
  SetDlgItemTextA(dlg, SetBase(set) + 1, text);
}

void ChooseMixer(HWND dlg, int set) {
  State& p = Program();
  if (!p.mixer) return;
  HWND button = GetDlgItem(dlg, SetBase(set) + 1);
  HMENU menu = CreatePopupMenu();
  UINT count = p.mixer->GetNumDevs();
  for (UINT d = 0; d < count; ++d) {
    MIXERCAPSA caps;
    std::memset(&caps, 0, sizeof caps);
    // The result is not checked: each device gets an item, so an item's id minus kCmdMixerBase
    // stays its device index.
    p.mixer->GetDevCaps(d, &caps, sizeof caps);
    caps.szPname[sizeof caps.szPname - 1] = 0;
    AppendMenuA(menu, MF_STRING | (d == p.sets[set].mixerIndex ? MF_CHECKED : 0), kCmdMixerBase + d, caps.szPname);
  }
  RECT r;
  GetWindowRect(button, &r);
  // With TPM_RETURNCMD the choice is the return value instead of a WM_COMMAND; 0, for a menu
  // closed without a choice, fails the range check below.
  UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, r.left - 1,
                                                 r.bottom, 0, dlg, nullptr));
  DestroyMenu(menu);
  if (chosen >= kCmdMixerBase && chosen < kCmdMixerBase + count) {
    p.sets[set].mixerIndex = chosen - kCmdMixerBase;
    ShowMixerIndex(dlg, set);
  }
}

// A plain click flips one line. Shift gives its partner the same new state, channel ^ 1 pairing 0
// with 1 and 2 with 3: mask 0x0001 and a Shift click on channel 2 give 0x000D. Ctrl comes last and
// overrides this, setting or clearing all sixteen as the clicked line went.
void ClickChannel(HWND dlg, int set, int channel) {
  DWORD& mask = Program().sets[set].channelMask;
  mask ^= 1u << channel;
  bool lit = (mask >> channel) & 1;
  if (GetKeyState(VK_SHIFT) & 0x8000) {
    DWORD partner = 1u << (channel ^ 1);
    mask = lit ? (mask | partner) : (mask & ~partner);
  }
  if (GetKeyState(VK_CONTROL) & 0x8000) mask = lit ? 0xFFFFu : 0;
  ShowChannels(dlg, set);
}

}  // namespace

// Needs p.window to be set. Key code 0 means the function has no key. The stored modifier bits go
// through unchanged because they match MOD_ALT, MOD_CONTROL and MOD_SHIFT.
void RegisterHotKeys() {
  State& p = Program();
  for (int s = 0; s < kSetCount; ++s) {
    if (!p.sets[s].active) continue;
    for (int f = 0; f < 4; ++f) {
      if (p.sets[s].keys[f] == 0) continue;
      RegisterHotKey(p.window, HotKeyId(s, f), p.sets[s].modifiers[f], p.sets[s].keys[f]);
    }
  }
  p.registered = true;
}

void UnregisterHotKeys() {
  State& p = Program();
  if (p.registered) {
    // Goes through all sixteen ids instead of the current keys, because a set may have changed
    // since it was registered.
    for (int s = 0; s < kSetCount; ++s) {
      for (int f = 0; f < 4; ++f) UnregisterHotKey(p.window, HotKeyId(s, f));
    }
  }
  p.registered = false;
}

void AddTrayIcon() {
  State& p = Program();
  NOTIFYICONDATAA data;
  std::memset(&data, 0, sizeof data);
  data.cbSize = sizeof data;
  data.hWnd = p.window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = LoadIconA(programInstance, MAKEINTRESOURCEA(kIconId));
  std::snprintf(data.szTip, sizeof data.szTip, "%s", "Vorn Mixer\nKeyboard control of the Vorn Mixer Volumes");
  Shell_NotifyIconA(NIM_ADD, &data);
  if (data.hIcon) DestroyIcon(data.hIcon);
}

void RemoveTrayIcon() {
  NOTIFYICONDATAA data;
  std::memset(&data, 0, sizeof data);
  data.cbSize = sizeof data;
  data.hWnd = Program().window;
  data.uID = 1;
  Shell_NotifyIconA(NIM_DELETE, &data);
}

LRESULT TrayWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& p = Program();
  switch (msg) {
    case WM_CREATE:
      // Stored at once: this message arrives inside CreateWindowExA, before Run has the handle,
      // and the hot keys and the icon below both need it.
      p.window = hwnd;
      p.menu = LoadMenuA(programInstance, MAKEINTRESOURCEA(kMenuId));
      SetWindowTextA(hwnd, kTitle);
      ReadSets(p.sets);
      RegisterHotKeys();
      AddTrayIcon();
      return 0;
    case kTrayMessage:
      if (lParam == WM_LBUTTONDBLCLK) StartMixerProgram();
      else if (lParam == WM_RBUTTONUP) ShowTrayMenu(hwnd);
      return 0;
    case WM_COMMAND:
      // Only commands from the menu: no control sends here.
      if (lParam != 0 || HIWORD(wParam) != 0) break;
      switch (LOWORD(wParam)) {
        case kCmdSettings:
          // The modal dialog runs its own message loop, so the tray menu still works meanwhile;
          // the flag stops a second dialog from opening.
          if (!p.settingsOpen) {
            p.settingsOpen = true;
            DialogBoxParamA(programInstance, MAKEINTRESOURCEA(kSettingsDialog), hwnd, VolumeSettingsDlgProc, 0);
            p.settingsOpen = false;
          }
          return 0;
        case kCmdExit:
          PostQuitMessage(0);
          return 0;
        default:
          return 0;
      }
    case WM_HOTKEY:
      OnHotKey(wParam);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        PostQuitMessage(0);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

INT_PTR VolumeSettingsDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  State& p = Program();
  switch (msg) {
    case WM_INITDIALOG: {
      RECT r;
      GetWindowRect(dlg, &r);
      int w = r.right - r.left, h = r.bottom - r.top;
      // Places the dialog near the lower right corner: on a 1920 by 1080 screen, a 400 by 300
      // dialog goes to 1495, 725.
      SetWindowPos(dlg, nullptr, GetSystemMetrics(SM_CXSCREEN) - 25 - w, GetSystemMetrics(SM_CYSCREEN) - 55 - h, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
      for (int s = 0; s < kSetCount; ++s) {
        CheckDlgButton(dlg, SetBase(s), p.sets[s].active ? BST_CHECKED : BST_UNCHECKED);
        ShowMixerIndex(dlg, s);
        ShowChannels(dlg, s);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      int id = LOWORD(wParam);
      if (id < SetBase(0) || id >= SetBase(kSetCount)) return FALSE;
      int set = (id - 1000) / 100;
      int offset = id - SetBase(set);
      if (offset == 0) {
        // The ids are freed first and then registered for the sets active now, so switching a set
        // takes effect without closing the dialog.
        UnregisterHotKeys();
        p.sets[set].active = p.sets[set].active ? 0 : 1;
        CheckDlgButton(dlg, id, p.sets[set].active ? BST_CHECKED : BST_UNCHECKED);
        RegisterHotKeys();
      } else if (offset == 1) {
        ChooseMixer(dlg, set);
      } else if (offset >= 2 && offset <= 17) {
        ClickChannel(dlg, set, offset - 2);
      } else if (offset >= 18 && offset <= 21) {
        if (!p.learning) {
          p.learning = true;
          // Must be set before the dialog opens, because LearnKeyDlgProc works out set and
          // function from it at each message, WM_INITDIALOG included.
          p.learnId = id;
          DialogBoxParamA(programInstance, MAKEINTRESOURCEA(kLearnDialog), dlg, LearnKeyDlgProc, 0);
          p.learning = false;
        }
      }
      return TRUE;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // The edits have acted on the shared sets all along; this is where they reach the
        // registry.
        WriteSets(p.sets);
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Each key the hook reports replaces the function's key at once, so the last one pressed before
// closing stays. A learnId of 1120 means set 1, function 2.
INT_PTR LearnKeyDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& p = Program();
  int set = (p.learnId - 1000) / 100;
  int function = (p.learnId - 1000) % 100 - 18;
  if (set < 0 || set >= kSetCount || function < 0 || function > 3) return FALSE;
  HotKeySet& s = p.sets[set];
  auto show = [&](DWORD key, DWORD modifiers) {
    CheckDlgButton(dlg, kLearnAlt, (modifiers & MOD_ALT) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dlg, kLearnCtrl, (modifiers & MOD_CONTROL) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dlg, kLearnShift, (modifiers & MOD_SHIFT) ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dlg, kLearnKey, KeyName(key).c_str());
  };
  switch (msg) {
    case WM_INITDIALOG:
      show(s.keys[function], s.modifiers[function]);
      // Hot keys are off while learning, so a combination already in use can be pressed without
      // changing the volume.
      UnregisterHotKeys();
      SetKBHookCallbackWindow(dlg);
      return TRUE;
    case kHookKeyMessage:
      s.keys[function] = static_cast<DWORD>(wParam);
      s.modifiers[function] = static_cast<DWORD>(lParam) & (MOD_ALT | MOD_CONTROL | MOD_SHIFT);
      show(s.keys[function], s.modifiers[function]);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // The hook lets go of the dialog before it is destroyed; then the keys, with the new one
        // among them, are registered.
        SetKBHookCallbackWindow(nullptr);
        RegisterHotKeys();
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void AddResources() {
  using vorn::win32::ui::MenuResourceItem;
  // Must run before the window is created, since WM_CREATE loads this menu by its id. The outer
  // item is the entry whose popup ShowTrayMenu opens.
  vorn::win32::ui::AddMenuResource(
      kMenuId, {MenuResourceItem{0, "Vorn Mixer",
                                 {MenuResourceItem{kCmdSettings, "Volume Control Settings...", {}}, MenuResourceItem{},
                                  MenuResourceItem{kCmdExit, "E&xit", {}}, MenuResourceItem{},
                                  MenuResourceItem{kCmdDismiss, "Dismiss this menu", {}}}}});
}

int Run(HINSTANCE instance) {
  programInstance = instance;
  AddResources();
  State& p = Program();
  // Starts afresh, because the static state outlives a run within the same process.
  p = State();
  p.mixer = new CMixer();
  UINT count = p.mixer->GetNumDevs();
  if (count == 0) {
    delete p.mixer;
    p.mixer = nullptr;
    return 1;
  }
  // One device with the maker's id is enough to go on.
  UINT ours = 0;
  for (UINT d = 0; d < count; ++d) {
    MIXERCAPSA caps;
    std::memset(&caps, 0, sizeof caps);
    if (p.mixer->GetDevCaps(d, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.wMid == kVornMixerManufacturerId)
      ++ours;
  }
  if (ours == 0) {
    delete p.mixer;
    p.mixer = nullptr;
    return 1;
  }

  HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(kIconId));
  WNDCLASSEXA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.style = CS_SAVEBITS;
  wc.lpfnWndProc = TrayWndProc;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = GetStockObject(BLACK_BRUSH);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExA(&wc)) {
    delete p.mixer;
    p.mixer = nullptr;
    return 1;
  }
  // Never shown: it is there to receive hot-key, tray and menu messages. WM_CREATE has already
  // been handled when this returns.
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  if (!window) {
    MessageBoxA(nullptr, "Unable to display main dialog", "System Error", MB_OK);
    delete p.mixer;
    p.mixer = nullptr;
    return 0;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Both calls use the window's handle, so they come before DestroyWindow.
  UnregisterHotKeys();
  RemoveTrayIcon();
  if (IsWindow(window)) DestroyWindow(window);
  // The menu was never attached to the window, so destroying the window does not free it.
  if (p.menu) DestroyMenu(p.menu);
  delete p.mixer;
  p.mixer = nullptr;
  p.window = nullptr;
  return 0;
}

}  // namespace trayvolume
