// The card options dialog. Its options live in the "Settings" sub-key of each card's device key,
// four REG_DWORD values: Topology, MIDI, DeviceCount and NumWaveDevices.
#include "QMixerOptions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/win32.h>
#include <platform/win32/winuser.h>

namespace qmixeroptions {
namespace {

// These numbers must match the controls in the QMIXEROPTIONS dialog template. The three channel
// buttons must also stay consecutive, because CheckRadioButton() treats 1005 to 1007 as one range
// and clears the others in it.
constexpr int IDC_DEVICE_LIST = 1000;
constexpr int IDC_TOPOLOGY = 1001;
constexpr int IDC_MIDI = 1002;
constexpr int IDC_NUM_WAVE = 1003;
constexpr int IDC_CHANNEL_MODE = 1004;
constexpr int IDC_16_CHANNEL = 1005;
constexpr int IDC_24_CHANNEL = 1006;
constexpr int IDC_32_CHANNEL = 1007;
constexpr int IDC_RESTART = 1008;
constexpr int IDC_NUM_WAVE_SPIN = 1009;
constexpr int IDI_MAIN = 129;
constexpr int kMaxDevices = 256;

// Set in WM_INITDIALOG and not from CreateDialogA's result: the device list is filled while that
// call is still running.
HWND g_hDlg = nullptr;
// Entry n belongs to row n of the list box. The entries are valid only together with g_hDevInfo,
// the set they were enumerated from.
SP_DEVINFO_DATA g_DeviceList[kMaxDevices];
int g_DeviceListCount = 0;
HDEVINFO g_hDevInfo = INVALID_HANDLE_VALUE;
int g_Selection = 0;
// The DeviceCount of the card on show; half of it is the upper limit for NumWaveDevices.
DWORD g_DeviceCount = 16;
// Set while a card is being shown: the number edit's change then writes only to correct a
// stored value. Every other change is the user's and is always written.
bool g_Showing = false;

// g_Selection is 0 even when no card was found, so the comparison with the count is what rejects
// the empty list.
bool HaveSelection() { return g_Selection >= 0 && g_Selection < g_DeviceListCount; }

// Needs a valid selection. Failure is reported as INVALID_HANDLE_VALUE, not as null, which is why
// callers compare with that cast to HKEY. The caller closes the key.
HKEY OpenDeviceKey(REGSAM access) {
  return SetupDiOpenDevRegKey(g_hDevInfo, &g_DeviceList[g_Selection], DICS_FLAG_GLOBAL, 0, DIREG_DEV, access);
}

// On failure *value is left alone, so callers put the default in first and may ignore the result.
// A missing sub-key, a missing value and data longer than four bytes all count as failure.
bool ReadSetting(HKEY deviceKey, const char* name, DWORD* value) {
  HKEY settings;
  if (RegOpenKeyExA(deviceKey, "Settings", 0, KEY_READ, &settings) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  bool ok = RegQueryValueExA(settings, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS;
  RegCloseKey(settings);
  if (ok) *value = data;
  return ok;
}

// Creates the "Settings" sub-key if the card has none yet, so the first change on a new card works
// too. Failures are reported here in a message box; callers need not report them again.
bool WriteRegValue(HKEY deviceKey, const char* name, const void* data, DWORD size, DWORD type) {
  HKEY settings;
  if (RegCreateKeyExA(deviceKey, "Settings", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &settings,
                      nullptr) != ERROR_SUCCESS) {
    MessageBoxA(nullptr, "WriteRegValue: RegCreateKeyEx Failed!", "Settings", MB_OK | MB_ICONWARNING);
    return false;
  }
  bool ok = RegSetValueExA(settings, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  if (!ok) MessageBoxA(nullptr, "RegSetValueEx Failed!", name, MB_OK | MB_ICONWARNING);
  // Registry writes normally reach the disk some time later; the flush waits for it, so the
  // setting is there before a restart.
  RegFlushKey(settings);
  RegCloseKey(settings);
  return ok;
}

bool WriteDword(HKEY deviceKey, const char* name, DWORD value) {
  return WriteRegValue(deviceKey, name, &value, sizeof value, REG_DWORD);
}

// One byte less than the buffer is offered, so the zeroed last byte always ends the text. The
// property is a list of strings, each with its own terminator, so string functions see only the
// first. An entry that does not fit makes the call fail.
bool HardwareId(int index, char* text, DWORD size) {
  memset(text, 0, size);
  return SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &g_DeviceList[index], SPDRP_HARDWAREID, nullptr,
                                           reinterpret_cast<BYTE*>(text), size - 1, nullptr);
}

// Brings the number into the range 1 to DeviceCount / 2, corrects the edit and stores the result.
// It runs on each change of the edit and after SetDeviceCount(), whose new limit may make the
// present number too large.
void OnNumWaveDevicesChanged() {
  if (!HaveSelection()) return;
  int max = static_cast<int>(g_DeviceCount / 2);
  // The range message wants the upper limit in the low word and the lower one in the high word:
  // for 16 devices that is 1 to 8.
  SendDlgItemMessageA(g_hDlg, IDC_NUM_WAVE_SPIN, UDM_SETRANGE, 0, MAKELONG(max, 1));
  BOOL translated = FALSE;
  // An empty or unreadable edit gives 0, which the lower limit turns into 1. With 16 devices, 20
  // becomes 8.
  int n = static_cast<int>(GetDlgItemInt(g_hDlg, IDC_NUM_WAVE, &translated, FALSE));
  if (n > max) n = max;
  // Applied after the upper limit so that 1 wins even if a stored DeviceCount below 2 makes that
  // limit 0.
  if (n < 1) n = 1;
  // Written back only when the edit shows something else: the edit reports the program's own
  // text as a change, and this handler would otherwise run again on its own write.
  char text[16], shown[16] = {};
  snprintf(text, sizeof text, "%d", n);
  GetDlgItemTextA(g_hDlg, IDC_NUM_WAVE, shown, sizeof shown);
  if (strcmp(text, shown) != 0) SetDlgItemTextA(g_hDlg, IDC_NUM_WAVE, text);

  // The key is opened only after the edit has been corrected. If that correction triggered a
  // nested run, it has already stored the same number, and storing it again changes nothing.
  HKEY key = OpenDeviceKey(KEY_ALL_ACCESS);
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  DWORD stored = 0;
  // Whether the value exists is kept apart from its content, since a stored 0 must be corrected
  // while a missing value must stay missing when a card is merely shown.
  bool exists = ReadSetting(key, "NumWaveDevices", &stored);
  // The user's change is always kept (the driver's own default for a missing value is the card's
  // record-device count, which need not be 8); showing a card corrects only a stored value.
  if (!g_Showing || (exists && stored != static_cast<DWORD>(n))) WriteDword(key, "NumWaveDevices", static_cast<DWORD>(n));
  RegCloseKey(key);
}

// Loads the selected card's four settings into the dialog. Each variable starts with the default
// for a missing value, and ReadSetting() overwrites it only if there is one. Nothing is written
// here directly; the number edit's handler may do so at the end.
void ShowDeviceSettings() {
  LRESULT sel = SendDlgItemMessageA(g_hDlg, IDC_DEVICE_LIST, LB_GETCURSEL, 0, 0);
  // With no selection the list box answers LB_ERR, which is -1; g_Selection then keeps its earlier
  // value.
  if (sel < 0 || sel >= g_DeviceListCount) return;
  g_Selection = static_cast<int>(sel);
  char id[257];
  // An unreadable ID becomes 0, which lies outside the range tested next, so such a card gets the
  // ordinary MIDI default.
  uint16_t device = HardwareId(g_Selection, id, sizeof id) ? DeviceIdFromHardwareId(id) : 0;
  bool firstGeneration = device >= 0x20 && device <= 0x23;

  HKEY key = OpenDeviceKey(KEY_READ);
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  DWORD topology = 1;
  ReadSetting(key, "Topology", &topology);
  CheckDlgButton(g_hDlg, IDC_TOPOLOGY, topology ? BST_CHECKED : BST_UNCHECKED);
  // MIDI defaults to on for device IDs 0x20 to 0x23 and to off for the others.
  DWORD midi = firstGeneration ? 1 : 0;
  ReadSetting(key, "MIDI", &midi);
  CheckDlgButton(g_hDlg, IDC_MIDI, midi ? BST_CHECKED : BST_UNCHECKED);
  // Hidden buttons still hold their check state, so the radio group set below agrees with the
  // stored count although it is not visible.
  for (int c : {IDC_CHANNEL_MODE, IDC_16_CHANNEL, IDC_24_CHANNEL, IDC_32_CHANNEL}) {
    ShowWindow(GetDlgItem(g_hDlg, c), SW_HIDE);
  }
  g_DeviceCount = 16;
  ReadSetting(key, "DeviceCount", &g_DeviceCount);
  // A count other than 24 or 32 selects the 16 button, while g_DeviceCount keeps the number as
  // read.
  CheckRadioButton(g_hDlg, IDC_16_CHANNEL, IDC_32_CHANNEL,
                   g_DeviceCount == 24 ? IDC_24_CHANNEL : g_DeviceCount == 32 ? IDC_32_CHANNEL : IDC_16_CHANNEL);
  DWORD max = g_DeviceCount / 2;
  // The range must be set before the position, since the spin control clips a position to its
  // range. Going from a card with 16 devices to one with 32 and a count of 12, the old limit of 8
  // would otherwise turn 12 into 8.
  SendDlgItemMessageA(g_hDlg, IDC_NUM_WAVE_SPIN, UDM_SETRANGE, 0, MAKELONG(max, 1));
  DWORD count = 8;
  ReadSetting(key, "NumWaveDevices", &count);
  // A stored 12 on a card with 16 devices is shown as 8; the handler then finds that 12 and 8
  // differ and corrects the registry.
  if (count > max) count = max;
  // The position goes into the edit, whose change notification runs the handler.
  g_Showing = true;
  SendDlgItemMessageA(g_hDlg, IDC_NUM_WAVE_SPIN, UDM_SETPOS, 0, MAKELONG(count, 0));
  // Can be cleared at once because the edit's notification is sent, not posted: the handler has
  // finished by the time SendDlgItemMessageA() returns.
  g_Showing = false;
  RegCloseKey(key);
}

// Walks through the PCI devices, keeps those whose hardware ID carries this vendor, and shows the
// first. The device set stays open afterwards because the registry keys are opened through it
// later; Run() releases it.
void FillDeviceList() {
  memset(g_DeviceList, 0, sizeof g_DeviceList);
  g_DeviceListCount = 0;
  SendDlgItemMessageA(g_hDlg, IDC_DEVICE_LIST, LB_RESETCONTENT, 0, 0);
  // Without DIGCF_PRESENT the set also contains devices that are installed but not plugged in at
  // the moment, so their options can be edited as well.
  g_hDevInfo = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
  if (g_hDevInfo != INVALID_HANDLE_VALUE) {
    // The end is normally ERROR_NO_MORE_ITEMS. Other errors skip one index, and the limit of 4096
    // keeps the loop finite should they persist.
    for (DWORD index = 0; index < 4096; ++index) {
      SP_DEVINFO_DATA data{};
      // The setup functions reject the structure unless its size is filled in.
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInfo(g_hDevInfo, index, &data)) {
        if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
        continue;
      }
      char id[257] = {};
      if (!SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_HARDWAREID, nullptr,
                                             reinterpret_cast<BYTE*>(id), sizeof id - 1, nullptr)) {
        continue;
      }
      uint16_t device = DeviceIdFromHardwareId(id);
      // 0 means another vendor's device or an ID in a different form.
      if (device == 0) continue;
      if (g_DeviceListCount == kMaxDevices) continue;  // the list is full
      // Array entry and list row are added in step, and ShowDeviceSettings() uses the row as the
      // index. The list box must therefore not sort its lines.
      g_DeviceList[g_DeviceListCount++] = data;
      // Starts empty, so a device without a location reads "at ()" instead of showing leftover
      // bytes.
      char location[257] = {};
      SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_LOCATION_INFORMATION, nullptr,
                                        reinterpret_cast<BYTE*>(location), sizeof location - 1, nullptr);
      DWORD slot = 0;
      if (!SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_UI_NUMBER, nullptr,
                                             reinterpret_cast<BYTE*>(&slot), sizeof slot, nullptr)) {
        // Slot 0 stands for "no slot known" and selects the shorter text below.
        slot = 0;
      }
      char line[256];
      if (slot) {
        snprintf(line, sizeof line, "%s at (%s) in PCI Slot %lu", ModelName(device), location,
                 static_cast<unsigned long>(slot));
      } else {
        snprintf(line, sizeof line, "%s at (%s)", ModelName(device), location);
      }
      SendDlgItemMessageA(g_hDlg, IDC_DEVICE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
  }
  // Selecting a row from the program sends no notification, so the settings are loaded explicitly
  // below. With an empty list the selection fails and ShowDeviceSettings() returns at once.
  SendDlgItemMessageA(g_hDlg, IDC_DEVICE_LIST, LB_SETCURSEL, 0, 0);
  g_Selection = 0;
  ShowDeviceSettings();
}

// Shared by the two check boxes: stores 1 or 0 under the given value name, according to the state
// the box has now. The failure text is only for a device key that cannot be opened; write errors
// are reported further down, in WriteRegValue().
void OnBnClickedCheck(const char* value, int control, const char* failure) {
  if (!HaveSelection()) return;
  HKEY key = OpenDeviceKey(KEY_ALL_ACCESS);
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    MessageBoxA(g_hDlg, failure, "Error", MB_OK | MB_ICONWARNING);
    return;
  }
  WriteDword(key, value, IsDlgButtonChecked(g_hDlg, control) == BST_CHECKED ? 1 : 0);
  RegCloseKey(key);
}

void SetDeviceCount(DWORD count) {
  if (!HaveSelection()) return;
  // Set first because OnNumWaveDevicesChanged(), called below, derives its limit from it.
  g_DeviceCount = count;
  HKEY key = OpenDeviceKey(KEY_WRITE);
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    MessageBoxA(g_hDlg, "SetDeviceCount: SetupDiOpenDevRegKey Failed!", "Error", MB_OK | MB_ICONWARNING);
    return;
  }
  WriteDword(key, "DeviceCount", count);
  RegCloseKey(key);
  // Going from 32 to 16 devices lowers the limit from 16 to 8, so a count of 12 becomes 8 and is
  // stored. The key is closed before, as the handler opens its own.
  OnNumWaveDevicesChanged();
}

// Enables or disables the process's shutdown privilege; true when it took.
bool SetShutdownPrivilege(bool enable) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  bool ok = LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME_A, &privileges.Privileges[0].Luid);
  if (ok) {
    privileges.PrivilegeCount = 1;
    // An attribute of 0 disables the privilege but leaves it in the token, so it can be enabled
    // again later.
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges() also returns success when the account does not hold the privilege;
    // only the last error tells. It must be read before any other call can change it.
    ok = GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return ok;
}

// Restarts the local machine with no message and no delay. Applications are not forced to close,
// so one with unsaved work can still hold it up. The privilege is switched off again whether or
// not the request succeeded.
void RestartWindows() {
  if (SetShutdownPrivilege(true)) InitiateSystemShutdownA(nullptr, nullptr, 0, FALSE, TRUE);
  SetShutdownPrivilege(false);
}

// Returns TRUE for messages dealt with here and FALSE to leave the rest to the default dialog
// handling.
INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Must come before FillDeviceList(), which reaches its controls through g_hDlg.
      g_hDlg = dlg;
      RECT desktop, window;
      GetWindowRect(GetDesktopWindow(), &desktop);
      GetWindowRect(dlg, &window);
      int width = window.right - window.left, height = window.bottom - window.top;
      // Centres the dialog: on a desktop 1920 wide, a 400 wide dialog starts at 960 - 200 = 760.
      // SWP_NOSIZE makes the two zeros for the size irrelevant.
      SetWindowPos(dlg, HWND_TOPMOST, desktop.right / 2 - width / 2, desktop.bottom / 2 - height / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
      FillDeviceList();
      return TRUE;
    }
    case WM_COMMAND: {
      if (lParam == 0) return FALSE;  // menus and accelerators
      int id = LOWORD(wParam);
      switch (id) {
        // The notification code is not examined, so any message from the list reloads the card on
        // show, which does no harm as loading is repeatable.
        case IDC_DEVICE_LIST:
          ShowDeviceSettings();
          break;
        case IDC_TOPOLOGY:
          OnBnClickedCheck("Topology", IDC_TOPOLOGY, "OnBnClickedTopologyDriver: SetupDiOpenDevRegKey Failed!");
          break;
        case IDC_MIDI:
          OnBnClickedCheck("MIDI", IDC_MIDI, "OnBnClickedMIDIDriver: SetupDiOpenDevRegKey Failed!");
          break;
        case IDC_NUM_WAVE:
          // The edit also reports focus changes and the like; only a changed text may lead to a
          // write.
          if (HIWORD(wParam) == EN_CHANGE) OnNumWaveDevicesChanged();
          break;
        case IDC_16_CHANNEL:
          SetDeviceCount(16);
          break;
        case IDC_24_CHANNEL:
          SetDeviceCount(24);
          break;
        case IDC_32_CHANNEL:
          SetDeviceCount(32);
          break;
        case IDC_RESTART:
          RestartWindows();
          break;
        case IDCANCEL:
          // The dialog is modeless, so it is ended with DestroyWindow() and not EndDialog().
          // WM_DESTROY then posts the quit message that ends the loop in Run().
          DestroyWindow(dlg);
          break;
      }
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(dlg);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// Expects "PCI\VEN_vvvv&DEV_dddd": 12 characters up to the vendor, 5 for "&DEV_", then four hex
// digits at 17 to 20. Anything else gives 0. A text that is too short is never read past its end,
// since its terminator fails the comparison or the digit test first.
uint16_t DeviceIdFromHardwareId(const char* hardwareId) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "PCI\\VEN_%04X", kVendorId);
  if (strncasecmp(hardwareId, prefix, 12) != 0) return 0;
  if (strncasecmp(hardwareId + 12, "&DEV_", 5) != 0) return 0;
  unsigned id = 0;
  for (int i = 17; i < 21; ++i) {
    if (!isxdigit(static_cast<unsigned char>(hardwareId[i]))) return 0;
    // Each digit shifts the earlier ones up by one hex place: "2614" goes through 0x2, 0x26 and
    // 0x261 to 0x2614.
    id = id * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(hardwareId[i]))
                                             ? hardwareId[i] - '0'
                                             : (tolower(static_cast<unsigned char>(hardwareId[i])) - 'a' + 10));
  }
  return static_cast<uint16_t>(id);
}

// Never returns null: an ID missing from the table gives "Unknown!", so such a card is still
// listed and can be configured. The texts are literals and need no freeing.
const char* ModelName(uint16_t deviceId) {
  static const struct {
    uint16_t id;
    const char* name;
  } kModels[] = {
      {0x0002, "Tz-DIG"},          {0x0013, "KC-MADI"},        {0x0014, "Vorn KC-TB"},
      {0x0015, "KC-DANTE"},        {0x0016, "Vorn KC-TB3"},    {0x0018, "KC-HD"},
      {0x0019, "KC-FW"},           {0x0026, "Vestra-16"},      {0x0027, "Vestra-8"},
      {0x0028, "Vorn Digrae"},     {0x0029, "Vorn Digrae-SRC"}, {0x0030, "Vorn Rovide-50"},
      {0x0031, "Kest"},            {0x0032, "KC-USB"},         {0x0033, "Vorn Dezu4"},
      {0x0034, "Vorn Dezu2"},      {0x0060, "Vestra(n)"},      {0x2613, "Vestra 16-MADI"},
      {0x2614, "Vestra 16-TB"},    {0x2615, "Vestra 16-DNT"},  {0x2618, "Vestra 16-HD"},
      {0x2619, "Vestra 16-FW"},    {0x2632, "Vestra 16-USB"},  {0x2713, "Vestra 8-MADI"},
      {0x2714, "Vestra 8-TB"},     {0x2715, "Vestra 8-DNT"},   {0x2718, "Vestra 8-HD"},
      {0x2719, "Vestra 8-FW"},     {0x2732, "Vestra 8-USB"},   {0x3114, "Kest-TB"},
      {0x3115, "Kest-DNT"},        {0x3116, "Kest-TB3"},       {0x3132, "Kest-USB"},
      {0x6014, "Vestra(n)-TB"},    {0x6015, "Vestra(n)-DNT"},  {0x6016, "Vestra(n)-TB3"},
      {0x6032, "Vestra(n)-USB"},
  };
  for (const auto& m : kModels) {
    if (m.id == deviceId) return m.name;
  }
  return "Unknown!";
}

int Run(HINSTANCE instance) {
  // The state is reset before the dialog is created, because WM_INITDIALOG already fills it during
  // that call. This also lets Run() be called again.
  g_hDlg = nullptr;
  g_DeviceListCount = 0;
  g_Selection = 0;
  g_DeviceCount = 16;
  g_Showing = false;
  // Registers the common control classes first; a dialog whose template uses an unregistered
  // class, such as the spin control, cannot be created.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  HWND dlg = CreateDialogA(instance, "QMIXEROPTIONS", nullptr, DialogProc);
  if (!dlg) {
    char caption[80];
    snprintf(caption, sizeof caption, "System Error %ld", static_cast<long>(GetLastError()));
    OutputDebugStringA(caption);
    MessageBoxA(nullptr, "Unable to display main dialog", caption, MB_OK);
    return 0;
  }
  SetClassLongPtrA(dlg, GCLP_HICON, reinterpret_cast<LONG_PTR>(LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN))));
  ShowWindow(dlg, SW_SHOW);
  UpdateWindow(dlg);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    // Gives the dialog its keyboard handling, such as Tab between controls. A message it has used
    // must not be dispatched a second time.
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // Released only after the loop, since the handlers open the device keys through this set until
  // the dialog is gone.
  if (g_hDevInfo != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(g_hDevInfo);
  g_hDevInfo = INVALID_HANDLE_VALUE;
  return static_cast<int>(msg.wParam);
}

}  // namespace qmixeroptions
