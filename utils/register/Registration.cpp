/*
 * Runs a four-page registration wizard over one shared form, keeps the answers under
 * HKEY_LOCAL_MACHINE and mails them. Run resets the form, loads stored answers or first-run
 * defaults, and then adds the serials read from the cards; this order matters, since loading marks
 * the serial slots as typed by hand. FillPage copies the form into a page and ReadPage copies it
 * back, so answers survive moving between dialogs. Each page ends with its button's id, which
 * tells Run where to go. Saving comes before mailing, and the success mark is set only after the
 * mail was sent.
 */
#include "Registration.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <platform/win32/files.h>
#include <platform/win32/menus.h>
#include <platform/win32/winreg.h>

#include "RegistrationMail.h"

namespace registration {

namespace {

constexpr char kKey[] = "Software\\Vorn\\Registration";
// Holds the mail settings that Setting looks up, apart from the customer's answers in kKey.
constexpr char kSettingsKey[] = "Software\\Vorn\\RegistrationWizard";
constexpr char kCaption[] = "Vorn Registration Wizard";
constexpr WORD kMakerId = kVornMixerManufacturerId;
// Dialog resource ids. Subtracting 100 gives the page numbers 1 to 4 used in the tables below.
constexpr int kFirstPage = 101;
constexpr int kLastPage = 104;
constexpr int kCommentsId = 3049;
// Button ids that double as dialog results, so they must differ from IDOK, IDCANCEL and the 0 or
// -1 of a dialog that failed.
constexpr int kNext = 10;
constexpr int kPrevious = 11;

// One text field: name is both its registry value and the word shown in the error message, id is
// its edit control, and min is the shortest accepted length, where 0 makes the field optional.
struct TextDef {
  const char* name;
  DWORD id;
  DWORD min;
  int page;
};
// ReadPage checks fields in this order, so the first one that is too short is the one reported.
// LoadRegistration looks up Name, Company, EMail and PurchaseDate here and relies on finding them.
const TextDef kTexts[kTextCount] = {
    {"Name", 1003, 2, 1},         {"Company", 1004, 0, 1},     {"Address1", 1005, 3, 1},
    {"Address2", 1006, 0, 1},     {"City", 1007, 2, 1},        {"State", 1008, 0, 1},
    {"Zip", 1009, 3, 1},          {"Country", 1010, 0, 1},     {"Phone", 1011, 0, 1},
    {"Fax", 1012, 0, 1},          {"EMail", 1013, 3, 1},       {"DealerName", 2000, 3, 2},
    {"DealerCity", 2001, 3, 2},   {"DealerState", 2002, 0, 2}, {"DealerCountry", 2003, 0, 2},
    {"PurchaseDate", 2004, 6, 2}, {"Refer", 3005, 0, 3},       {"Magazine", 3015, 0, 3},
    {"Software", 3016, 0, 3},     {"Purchase", 3039, 0, 4},    {"NewFeatures", 3048, 0, 4}};

struct BoxDef {
  DWORD id;
  const char* name;
};
// Ids below 3030 belong to page 3 and the others to page 4; PageOfBox depends on this split, so a
// new box needs an id on the right side of it.
const BoxDef kBoxes[kBoxCount] = {
    {3000, "HFriend"},       {3001, "HDealer"},        {3002, "HMagazine"},     {3003, "HNewsgroup"},
    {3004, "HWebPage"},      {3010, "MEM"},            {3011, "MMix"},          {3012, "MKeyboard"},
    {3013, "MRecording"},    {3014, "MEQ"},            {3020, "UAuthor"},       {3021, "UBroadcast"},
    {3022, "UCDMaster"},     {3023, "ULivePerformance"}, {3024, "UMusicComp"}, {3025, "UProStudio"},
    {3026, "UProjectStudio"}, {3027, "UVideoPost"},    {3030, "PBalanced"},     {3031, "PPCI"},
    {3032, "P2MIDI"},        {3033, "P24Bit"},         {3034, "P96kHz"},        {3035, "PWindows95"},
    {3036, "PWindowsNT"},    {3037, "PDECAlpha"},      {3038, "PMultiCard"},    {3040, "NUSB"},
    {3041, "N1394"},         {3042, "NMultiChannel"},  {3043, "NEffects"},      {3044, "NMacSupport"},
    {3045, "NRackMount"},    {3046, "NTRS"},           {3047, "NASIO"}};

int PageOfBox(DWORD id) { return id < 3030 ? 3 : 4; }

// A text value of the registry into a buffer of `size` bytes: one byte is kept for the
// terminator; a value of another type reads as empty. False when there is no such value.
bool ReadText(HKEY key, const char* name, char* out, DWORD size) {
  // The value's whole size first: a longer text than the field holds is cut, not lost.
  DWORD type = 0, got = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &got) != ERROR_SUCCESS) return false;
  // At least as large as the field, because the copy below takes size - 1 bytes whatever the
  // value's length. The zero fill supplies the rest of a short text.
  std::vector<char> buffer(got + 1 > size ? got + 1 : size, 0);
  got = static_cast<DWORD>(buffer.size() - 1);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &got) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) {
    out[0] = 0;
    return true;
  }
  // Stored text need not end in a zero: SaveRegistration writes only the characters. The
  // terminator is therefore put after the bytes received.
  buffer[got < buffer.size() ? got : buffer.size() - 1] = 0;
  std::memcpy(out, buffer.data(), size - 1);
  out[size - 1] = 0;
  return true;
}

// False for a missing value or one that is not a four-byte REG_DWORD; *value is then left as it
// was.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD v = 0, type = 0, size = sizeof v;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v)
    return false;
  *value = v;
  return true;
}

// Takes both forms that SaveRegistration writes: REG_DWORD for serials that fit 32 bits, REG_QWORD
// for larger ones. With any other type or size it returns false and leaves *value alone.
bool ReadSerial(HKEY key, const char* name, ULONGLONG* value) {
  unsigned char bytes[8] = {};
  DWORD type = 0, size = sizeof bytes;
  if (RegQueryValueExA(key, name, nullptr, &type, bytes, &size) != ERROR_SUCCESS) return false;
  if (type == REG_DWORD && size == 4) {
    DWORD v;
    std::memcpy(&v, bytes, 4);
    *value = v;
    return true;
  }
  if (type == REG_QWORD && size == 8) {
    std::memcpy(value, bytes, 8);
    return true;
  }
  return false;
}

// There is no owner window, so MB_TASKMODAL is what blocks the wizard page until the box is
// answered.
void ErrorBox(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_OK | MB_TASKMODAL | MB_ICONERROR); }

// A missing key, a missing value and an empty text all give the fallback. Text beyond 255
// characters is cut.
std::string Setting(const char* name, const char* fallback) {
  HKEY key;
  std::string value = fallback;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char text[256] = {};
    if (ReadText(key, name, text, sizeof text) && text[0]) value = text;
    RegCloseKey(key);
  }
  return value;
}

// An edit's number, 0 when empty, not a number or beyond 64 bits.
ULONGLONG ReadNumber(HWND dlg, int id) {
  char text[32] = {};
  GetDlgItemTextA(dlg, id, text, sizeof text);
  // strtoull would skip leading spaces and accept a minus sign, turning "-1" into a huge number,
  // so the text must start with a digit.
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  // strtoull does not clear errno, and an old ERANGE would make a good number look too large.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // Anything after the digits rejects the whole entry: "123a" gives 0, not 123.
  if (errno == ERANGE || (end && *end)) return 0;
  return v;
}

// PageDlgProc stores the page id here in WM_INITDIALOG, so this is valid only after that message.
int CurrentPageOf(HWND dlg) { return static_cast<int>(GetWindowLongPtrW(dlg, DWLP_USER)); }

}  // namespace

Form& TheForm() {
  static Form form;
  return form;
}

// Clears all answers and sets up the control ids and registry names from the tables. It must run
// before the form is loaded or shown, since both work from these names and ids.
void ResetForm() {
  Form& f = TheForm();
  std::memset(&f, 0, sizeof f);
  // The serial slots take consecutive controls: SN1 is edit 2005, SN2 is 2006, and so on.
  for (int i = 0; i < kSerialCount; ++i) {
    f.serials[i].controlId = 2005 + i;
    std::snprintf(f.serials[i].valueName, sizeof f.serials[i].valueName, "SN%d", i + 1);
    f.serials[i].userEntered = 1;
  }
  for (int i = 0; i < kTextCount; ++i) {
    f.texts[i].controlId = kTexts[i].id;
    f.texts[i].minLength = kTexts[i].min;
    f.texts[i].page = kTexts[i].page;
    std::snprintf(f.texts[i].valueName, sizeof f.texts[i].valueName, "%s", kTexts[i].name);
  }
  for (int i = 0; i < kBoxCount; ++i) {
    f.boxes[i].controlId = kBoxes[i].id;
    std::snprintf(f.boxes[i].valueName, sizeof f.boxes[i].valueName, "%s", kBoxes[i].name);
  }
}

// Looks the name up exactly, upper and lower case included, and returns null when no field has it.
FormTextField* Text(const char* valueName) {
  for (auto& t : TheForm().texts) {
    if (std::strcmp(t.valueName, valueName) == 0) return &t;
  }
  return nullptr;
}

namespace {
// Unlike the relay host and the recipient, the port does not come from the registry.
int relayPort = kSmtpPort;
}  // namespace

void SetRelayPort(int port) { relayPort = port; }

std::string RelayHost() { return Setting("RelayHost", "mail.registration.vorn.example"); }
std::string Recipient() { return Setting("Recipient", "registration@vorn.example"); }

// Once the registration key exists, its values are used and the defaults further down are passed
// over, even for fields that were stored empty.
void LoadRegistration() {
  Form& f = TheForm();
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (auto& s : f.serials) {
      ReadSerial(key, s.valueName, &s.serial);
      // ReadCardSerialNumbers runs later and clears this again for serials found on a card.
      s.userEntered = 1;
    }
    for (auto& t : f.texts) ReadText(key, t.valueName, t.text, sizeof t.text);
    for (auto& b : f.boxes) {
      DWORD v;
      if (ReadDword(key, b.valueName, &v)) b.checked = v ? 1 : 0;
    }
    ReadText(key, "Comments", f.comments, sizeof f.comments);
    RegCloseKey(key);
    return;
  }
  // First run: what the system knows of the user.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\MS Setup (ACME)\\User Info", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    ReadText(key, "DefName", Text("Name")->text, kTextChars);
    ReadText(key, "DefCompany", Text("Company")->text, kTextChars);
    RegCloseKey(key);
  }
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Account Manager", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char account[kTextChars] = {};
    bool named = ReadText(key, "Default Mail Account", account, sizeof account) && account[0];
    RegCloseKey(key);
    // Without an account name this path would end at the Accounts key itself, hence the check of
    // named before it is opened.
    std::string path = std::string("Software\\Microsoft\\Internet Account Manager\\Accounts\\") + account;
    if (named && RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ReadText(key, "SMTP Email Address", Text("EMail")->text, kTextChars);
      RegCloseKey(key);
      SYSTEMTIME now;
      GetLocalTime(&now);
      std::snprintf(Text("PurchaseDate")->text, kTextChars, "%02d/%02d/%04d", now.wMonth, now.wDay, now.wYear);
    }
  }
}

bool SaveRegistration() {
  Form& f = TheForm();
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    ErrorBox("RegCreateKeyEx Failed!");
    return false;
  }
  for (auto& s : f.serials) {
    // Card serials can have ten digits, so they may pass 4294967295: 9912312345 needs the
    // REG_QWORD form, 1219051656 does not.
    if (s.serial > 0xFFFFFFFFull) {
      RegSetValueExA(key, s.valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&s.serial), sizeof s.serial);
    } else {
      DWORD v = static_cast<DWORD>(s.serial);
      RegSetValueExA(key, s.valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
  }
  for (auto& t : f.texts)
    RegSetValueExA(key, t.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.text), static_cast<DWORD>(strlen(t.text)));
  for (auto& b : f.boxes)
    RegSetValueExA(key, b.valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&b.checked), sizeof b.checked);
  RegSetValueExA(key, "Comments", 0, REG_SZ, reinterpret_cast<const BYTE*>(f.comments),
                 static_cast<DWORD>(strlen(f.comments)));
  RegCloseKey(key);
  return true;
}

bool RegistrationSucceeded() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // A missing value, another type and 0 all count as not registered.
  DWORD v = 0;
  bool done = ReadDword(key, "Success", &v) && v != 0;
  RegCloseKey(key);
  return done;
}

// Sets a value of its own in the key that SaveRegistration writes; saving again does not touch it,
// so a later start still finds it.
void MarkRegistrationSucceeded() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  DWORD one = 1;
  RegSetValueExA(key, "Success", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
}

// Turns the raw value of a card's serial control into the decimal serial. For product 1 only the
// low 16 bits count, put after the digits 1142: 1234 gives 11421234 and 12345 gives 114212345.
// Returns false when the value yields no usable serial.
bool SerialFromCard(WORD productId, DWORD value, ULONGLONG* serial) {
  if (productId == 1) {
    DWORD v = value & 0xFFFF;
    *serial = v <= 9999 ? 11420000ull + v : 114200000ull + v;
    return true;
  }
  if (value == 0xFFFFFFFFu) return false;
  char text[40];
  // Four fields are printed side by side to make ten digits. For 0x12345678 the top byte gives
  // "12" in hexadecimal; bits 20-23 with bits 18-19 above them give 3 + 16 = "19"; bits 12-17 give
  // "05"; the low 12 bits give "1656". The serial is 1219051656. A top byte such as 0x1A leaves a
  // letter, which the loop below refuses.
  std::snprintf(text, sizeof text, "%02lx%02ld%02ld%04ld", static_cast<unsigned long>(value >> 24),
                static_cast<long>(((value >> 20) & 0xF) | (((value >> 18) & 0x3) << 4)),
                static_cast<long>((value >> 12) & 0x3F), static_cast<long>(value & 0xFFF));
  // A hexadecimal letter makes no decimal serial: the slot is left to the customer.
  ULONGLONG n = 0;
  for (const char* c = text; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    n = n * 10 + static_cast<ULONGLONG>(*c - '0');
  }
  *serial = n;
  // Zero marks a free slot in the form, so it cannot be passed on as a serial.
  return n != 0;
}

// Goes through the mixer devices of the maker, looks for a control named "Serial Number" and puts
// its serial into the form. It must follow LoadRegistration, or a stored serial would overwrite
// the one found.
void ReadCardSerialNumbers(CMixer& mixer) {
  Form& f = TheForm();
  UINT count = mixer.GetNumDevs();
  for (UINT d = 0; d < count; ++d) {
    MIXERCAPSA caps;
    std::memset(&caps, 0, sizeof caps);
    if (mixer.GetDevCaps(d, &caps, sizeof caps) != MMSYSERR_NOERROR || caps.wMid != kMakerId) continue;
    // From here to Close nothing may leave the loop body early, or the device would stay open.
    if (mixer.Open(d, 0, 0, 0) != MMSYSERR_NOERROR) continue;
    MIXERLINEA line;
    std::memset(&line, 0, sizeof line);
    line.cbStruct = sizeof line;
    // The serial control is looked for on the destination line of this component type.
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
    DWORD value = 0;
    bool read = false;
    if (mixer.GetLineInfo(&line, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR &&
        line.cControls > 0) {
      // The driver fills this array, so it must have room for as many controls as the line
      // reports.
      std::vector<MIXERCONTROLA> controls(line.cControls);
      MIXERLINECONTROLSA lc;
      std::memset(&lc, 0, sizeof lc);
      lc.cbStruct = sizeof lc;
      lc.dwLineID = line.dwLineID;
      lc.cControls = line.cControls;
      lc.cbmxctrl = sizeof(MIXERCONTROLA);
      lc.pamxctrl = controls.data();
      if (mixer.GetLineControls(&lc, MIXER_GETLINECONTROLSF_ALL | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR) {
        for (auto& c : controls) {
          c.szName[sizeof c.szName - 1] = 0;
          if (std::strcmp(c.szName, "Serial Number") != 0) continue;
          MIXERCONTROLDETAILS details;
          std::memset(&details, 0, sizeof details);
          details.cbStruct = sizeof details;
          details.dwControlID = c.dwControlID;
          // One channel and one DWORD: the driver writes the number straight into value.
          details.cChannels = 1;
          details.cbDetails = sizeof value;
          details.paDetails = &value;
          read = mixer.GetControlDetails(&details, MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) ==
                 MMSYSERR_NOERROR;
          break;
        }
      }
    }
    ULONGLONG serial = 0;
    if (read && SerialFromCard(caps.wPid, value, &serial)) {
      // A card already stored keeps its slot; a new one takes the next free slot.
      FormSerialEntry* slot = nullptr;
      for (auto& s : f.serials) {
        // The serial is not 0 here, so a free slot cannot match by accident.
        if (s.serial == serial) slot = &s;
      }
      for (int i = 0; !slot && i < kSerialCount; ++i) {
        if (f.serials[i].serial == 0) slot = &f.serials[i];
      }
      // With every slot taken by other serials, this one is dropped.
      if (slot) {
        slot->serial = serial;
        // Locks the slot: FillPage greys out its edit, and ReadPage no longer takes its text.
        slot->userEntered = 0;
      }
    }
    mixer.Close();
  }
}

void FillPage(HWND dlg, int page) {
  Form& f = TheForm();
  // Resource ids 101 to 104 become page numbers 1 to 4.
  int p = page - 100;
  if (p == 2) {
    for (auto& s : f.serials) {
      char text[32] = "";
      // An empty slot stays blank instead of showing zeros; small numbers are padded, so 42
      // appears as 0042.
      if (s.serial) std::snprintf(text, sizeof text, "%04llu", static_cast<unsigned long long>(s.serial));
      // Twenty digits are enough for the largest 64-bit number, 18446744073709551615.
      SendDlgItemMessageA(dlg, s.controlId, EM_LIMITTEXT, 20, 0);
      SetDlgItemTextA(dlg, s.controlId, text);
      EnableWindow(GetDlgItem(dlg, s.controlId), s.userEntered ? TRUE : FALSE);
    }
  }
  if (p == 4) {
    SendDlgItemMessageA(dlg, kCommentsId, EM_LIMITTEXT, kCommentChars - 1, 0);
    SetDlgItemTextA(dlg, kCommentsId, f.comments);
  }
  for (auto& t : f.texts) {
    if (t.page != p) continue;
    SendDlgItemMessageA(dlg, t.controlId, EM_LIMITTEXT, kTextChars - 1, 0);
    SetDlgItemTextA(dlg, t.controlId, t.text);
  }
  for (auto& b : f.boxes) {
    if (PageOfBox(b.controlId) == p) CheckDlgButton(dlg, b.controlId, b.checked ? BST_CHECKED : BST_UNCHECKED);
  }
}

// Copies the page into the form and, with validate set, stops at the first entry that fails, puts
// the focus there and returns false. Fields read up to then are already in the form, which does no
// harm as the page stays open and is read again.
bool ReadPage(HWND dlg, int page, bool validate) {
  Form& f = TheForm();
  int p = page - 100;
  if (p == 2) {
    for (auto& s : f.serials) {
      // A serial read from a card is not the customer's to change.
      if (s.userEntered) s.serial = ReadNumber(dlg, s.controlId);
    }
    // Only the first serial is required; the other slots may stay empty.
    if (validate && f.serials[0].serial == 0) {
      ErrorBox("Serial Number must be completed");
      SetFocus(GetDlgItem(dlg, f.serials[0].controlId));
      return false;
    }
  }
  if (p == 4) {
    GetDlgItemTextA(dlg, kCommentsId, f.comments, sizeof f.comments);
    // Line breaks, other control characters and bytes from 128 up each become a space, so a line
    // break of two characters leaves two spaces.
    for (char* c = f.comments; *c; ++c) {
      unsigned char u = static_cast<unsigned char>(*c);
      if (u < 32 || u >= 128) *c = ' ';
    }
  }
  for (auto& t : f.texts) {
    if (t.page != p) continue;
    GetDlgItemTextA(dlg, t.controlId, t.text, sizeof t.text);
    if (validate && std::strlen(t.text) < t.minLength) {
      char message[96];
      std::snprintf(message, sizeof message, "%s must be completed.", t.valueName);
      ErrorBox(message);
      SetFocus(GetDlgItem(dlg, t.controlId));
      return false;
    }
  }
  for (auto& b : f.boxes) {
    if (PageOfBox(b.controlId) == p) b.checked = IsDlgButtonChecked(dlg, b.controlId) == BST_CHECKED ? 1 : 0;
  }
  return true;
}

void CenterOnDesktop(HWND wnd) {
  RECT r;
  GetWindowRect(wnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(wnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR PageDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // WM_COMMAND brings no page id, so it is kept with the window for CurrentPageOf.
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      FillPage(dlg, static_cast<int>(lParam));
      CenterOnDesktop(dlg);
      ShowWindow(dlg, SW_SHOW);
      SetForegroundWindow(dlg);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      if (id == IDOK || id == kNext) {
        // A page that fails the check stays open; otherwise the button's id becomes the result
        // that Run acts on.
        if (ReadPage(dlg, CurrentPageOf(dlg), true)) EndDialog(dlg, id);
        return TRUE;
      }
      if (id == IDCANCEL || id == kPrevious) {
        // Going back or cancelling keeps half-filled entries too: Run shows them again or saves
        // them without complaint.
        ReadPage(dlg, CurrentPageOf(dlg), false);
        EndDialog(dlg, id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

int Run(HINSTANCE instance) {
  ResetForm();
  // Asked only after an earlier success. Declining is the one way to return 0, and nothing has
  // been loaded or written by then.
  if (RegistrationSucceeded() &&
      MessageBoxA(nullptr,
                  "You have already successfully registered your Vorn product.\n\n"
                  "Would you like to update your registration information?",
                  kCaption, MB_YESNO | MB_ICONQUESTION) == IDNO)
    return 0;
  LoadRegistration();
  {
    // The block ends the mixer object's life before the first page is shown.
    CMixer mixer;
    ReadCardSerialNumbers(mixer);
  }
  int page = kFirstPage;
  for (;;) {
    // Previous on the first page and Next on the last simply show the same page again.
    if (page < kFirstPage) page = kFirstPage;
    if (page > kLastPage) page = kLastPage;
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(page), nullptr, PageDlgProc, page);
    if (result == kNext) {
      ++page;
    } else if (result == kPrevious) {
      --page;
    } else if (result == IDOK) {
      SaveRegistration();
      MailSession session;
      session.StartStatusWindow();
      if (!session.ConnectInternet()) {
        // Reached when the automatic connection failed. OK goes on to send, trusting the customer
        // to have dialled; Cancel closes the session and goes back to the last page with the
        // answers kept.
        session.MarkDialledByHand();
        if (MessageBoxA(nullptr, "Please dial your Internet connection.", "Unable to automatically connect",
                        MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL) {
          session.DisconnectInternet();
          session.StopStatusWindow();
          page = kLastPage;
          continue;
        }
      }
      bool sent = session.SendRegistrationMail(RelayHost(), relayPort, Recipient());
      if (!sent)
        MessageBoxA(nullptr, "Please try again later.\n\n(Are you connected to the Internet?)",
                    "Unable to send registration", MB_OK | MB_ICONWARNING);
      // Done whether or not the mail went out, before a retry starts over with a new session.
      session.DisconnectInternet();
      session.StopStatusWindow();
      if (sent) {
        MarkRegistrationSucceeded();
        MessageBoxA(nullptr, "Registration Complete. Thank You!", kCaption, MB_OK);
        return 1;
      }
      // After a failed send the last page comes back, so that the customer can try again without
      // retyping.
      page = kLastPage;
    } else {
      // Close, Escape, or a page that could not be shown.
      SaveRegistration();
      return 1;
    }
  }
}

}  // namespace registration
