// Resources, dialogs from templates, the dialog manager's keyboard handling, message boxes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "user_internal.h"

namespace vorn::win32::user {
namespace {

struct Resources {
  std::map<std::u16string, Template> dialogs;  // by folded name
  std::set<int> icons;
};

// The shared instance, built on first use, so registrations made during static initialization find
// it whatever their order. R() takes no lock itself; its callers hold Mu().
Resources& R() {
  static Resources* r = new Resources;
  return *r;
}

// ---- The resource format ----------------------------------------------------------------------

struct Token {
  std::string text;
  bool quoted = false;
  int column = 0;
};

bool Tokenize(const std::string& line, std::vector<Token>* out, int* badColumn) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token t;
    t.column = static_cast<int>(i) + 1;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        // A backslash escapes the quote and itself, nothing else. In a template \n therefore stays
        // two characters, a backslash and an n, and does not become a line break.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          t.text += line[i + 1];
          i += 2;
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          t.text += line[i++];
        }
      }
      if (!closed) {
        *badColumn = t.column;
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
    }
    out->push_back(t);
  }
  return true;
}

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-0 octal, so 0x10 gives 16 and 010
// gives 8. Trailing characters, as in 12px, make it fail and leave v untouched.
bool ParseInt(const std::string& s, int* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long n = strtol(s.c_str(), &end, 0);
  if (*end) return false;
  *v = static_cast<int>(n);
  return true;
}

struct Kind {
  const char* name;
  const char16_t* cls;
  DWORD style;
};
// The radio kinds carry no WS_TABSTOP, so a template has to add the tabstop flag to the radio
// button that Tab should reach; arrow keys then move inside the group.
const Kind kKinds[] = {
    {"static", WC_STATICW, SS_LEFT},
    {"ctext", WC_STATICW, SS_CENTER},
    {"rtext", WC_STATICW, SS_RIGHT},
    {"etched", WC_STATICW, SS_ETCHEDHORZ},
    {"bitmap", WC_STATICW, SS_BITMAP},
    {"button", WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP},
    {"defbutton", WC_BUTTONW, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"check", WC_BUTTONW, BS_CHECKBOX | WS_TABSTOP},
    {"autocheck", WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP},
    {"radio", WC_BUTTONW, BS_RADIOBUTTON},
    {"autoradio", WC_BUTTONW, BS_AUTORADIOBUTTON},
    {"pushlike", WC_BUTTONW, BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP},
    {"group", WC_BUTTONW, BS_GROUPBOX},
    {"edit", WC_EDITW, ES_LEFT | WS_BORDER | WS_TABSTOP},
    {"listbox", WC_LISTBOXW, WS_BORDER | WS_TABSTOP},
    {"updown", UPDOWN_CLASSW, 0},
};

struct Flag {
  const char* name;
  DWORD set;
  DWORD clear;
};
// Nothing ties a flag to a control kind. Low style bits mean different things to different
// classes, LBS_NOTIFY and ES_CENTER share a value for example, so a template must use words that
// fit its control.
const Flag kFlags[] = {
    {"tabstop", WS_TABSTOP, 0},   {"notabstop", 0, WS_TABSTOP}, {"group", WS_GROUP, 0},
    {"hidden", 0, WS_VISIBLE},    {"disabled", WS_DISABLED, 0},  {"border", WS_BORDER, 0},
    {"notify", LBS_NOTIFY, 0},    {"vscroll", WS_VSCROLL, 0},    {"hscroll", WS_HSCROLL, 0},
    {"sort", LBS_SORT, 0},        {"center", ES_CENTER, 0},      {"right", ES_RIGHT, 0},
    {"multiline", ES_MULTILINE, 0}, {"number", ES_NUMBER, 0},    {"autohscroll", ES_AUTOHSCROLL, 0},
    {"readonly", ES_READONLY, 0}, {"wantreturn", ES_WANTRETURN, 0}, {"autobuddy", UDS_AUTOBUDDY, 0},
    {"arrowkeys", UDS_ARROWKEYS, 0}, {"setbuddyint", UDS_SETBUDDYINT, 0}, {"alignright", UDS_ALIGNRIGHT, 0},
    {"wrap", UDS_WRAP, 0},        {"bs_notify", BS_NOTIFY, 0},
};

const Flag kDialogFlags[] = {
    {"popup", WS_POPUP, 0},         {"child", WS_CHILD, 0},       {"caption", WS_CAPTION, 0},
    {"sysmenu", WS_SYSMENU, 0},     {"modalframe", DS_MODALFRAME, 0}, {"visible", WS_VISIBLE, 0},
    {"center", DS_CENTER, 0},       {"border", WS_BORDER, 0},
};

// Works line by line in two states: with open null it accepts icon and dialog lines, with open set
// it accepts style, end and control lines for that dialog. It stops at the first error, and out
// may then hold part of the text.
bool ParseResources(const std::string& file, const std::string& text, Resources* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // Points into out->dialogs. A std::map does not move its elements, so the pointer holds while
  // the dialog's lines are read.
  Template* open = nullptr;
  auto fail = [&](int column, const std::string& what) {
    *error = file + ":" + std::to_string(lineNo) + ":" + std::to_string(column) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<Token> t;
    int bad = 0;
    if (!Tokenize(line, &t, &bad)) return fail(bad, "unterminated text");
    if (t.empty()) continue;
    const std::string& word = t[0].text;
    if (!open) {
      if (word == "icon") {
        int id;
        if (t.size() != 2 || !ParseInt(t[1].text, &id) || id <= 0 || id > 0xFFFF) {
          return fail(t.size() > 1 ? t[1].column : t[0].column, "icon needs one id from 1 to 65535");
        }
        out->icons.insert(id);
        continue;
      }
      if (word == "dialog") {
        Template d;
        if (t.size() != 5) return fail(t[0].column, "dialog needs NAME WIDTH HEIGHT \"CAPTION\"");
        // A number names the dialog as MAKEINTRESOURCE(number) does.
        d.name = Wide(t[1].text.find_first_not_of("0123456789") == std::string::npos ? "#" + t[1].text : t[1].text);
        if (!ParseInt(t[2].text, &d.cx) || d.cx <= 0) return fail(t[2].column, "bad width");
        if (!ParseInt(t[3].text, &d.cy) || d.cy <= 0) return fail(t[3].column, "bad height");
        if (!t[4].quoted) return fail(t[4].column, "the caption is text in double quotes");
        d.caption = Wide(t[4].text);
        d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        if (out->dialogs.count(Fold(d.name))) return fail(t[1].column, "dialog " + t[1].text + " defined twice");
        open = &out->dialogs[Fold(d.name)];
        *open = d;
        continue;
      }
      return fail(t[0].column, "expected 'dialog' or 'icon', found '" + word + "'");
    }
    if (word == "end") {
      if (t.size() != 1) return fail(t[1].column, "nothing may follow 'end'");
      open = nullptr;
      continue;
    }
    if (word == "style") {
      // A style line replaces the defaults instead of adding to them: style popup caption drops
      // the system menu and the modal frame.
      open->style = 0;
      for (size_t i = 1; i < t.size(); ++i) {
        const Flag* f = nullptr;
        for (const Flag& c : kDialogFlags) {
          if (t[i].text == c.name) f = &c;
        }
        if (!f) return fail(t[i].column, "unknown dialog style '" + t[i].text + "'");
        open->style |= f->set;
      }
      continue;
    }
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
      if (word == k.name) kind = &k;
    }
    if (!kind) return fail(t[0].column, "unknown control kind '" + word + "'");
    if (t.size() < 7) return fail(t[0].column, "a control needs ID \"TEXT\" X Y WIDTH HEIGHT");
    ui::TemplateItem item;
    item.kind = kind->cls;
    if (!ParseInt(t[1].text, &item.id) || item.id < -1 || item.id > 0xFFFF) return fail(t[1].column, "bad control id");
    if (!t[2].quoted) return fail(t[2].column, "the control text is text in double quotes");
    item.text = Wide(t[2].text);
    int* dims[] = {&item.x, &item.y, &item.cx, &item.cy};
    for (int i = 0; i < 4; ++i) {
      if (!ParseInt(t[3 + i].text, dims[i]) || *dims[i] < 0 || *dims[i] > 4096) {
        return fail(t[3 + i].column, "bad position or size '" + t[3 + i].text + "'");
      }
    }
    item.style = WS_CHILD | WS_VISIBLE | kind->style;
    for (size_t i = 7; i < t.size(); ++i) {
      const Flag* f = nullptr;
      for (const Flag& c : kFlags) {
        if (t[i].text == c.name) f = &c;
      }
      if (!f) return fail(t[i].column, "unknown control flag '" + t[i].text + "'");
      item.style = (item.style | f->set) & ~f->clear;
    }
    open->items.push_back(item);
  }
  if (open) return fail(1, "dialog " + Narrow(open->name) + " has no 'end'");
  return true;
}

// Dialog units to pixels with the fixed base units.
int DluX(int x) { return (x * 6 + 2) / 4; }
// Four horizontal units make 6 pixels and eight vertical ones make 13, rounded to nearest by
// adding half the divisor. A 50 by 14 button comes to 302 / 4 = 75 by 186 / 8 = 23 pixels.
// GetDialogBaseUnits reports the same 6 and 13, so they must change together.
int DluY(int y) { return (y * 13 + 4) / 8; }

}  // namespace

// The caller holds Mu(). The template is copied out, so it stays usable after the lock is
// released.
bool FindTemplateLocked(const std::u16string& name, Template* out) {
  auto it = R().dialogs.find(Fold(name));
  if (it == R().dialogs.end()) return false;
  *out = it->second;
  return true;
}

bool HasIcon(int id) {
  std::lock_guard<std::mutex> lock(Mu());
  return R().icons.count(id) != 0;
}

// ---- Dialogs ----------------------------------------------------------------------------------

HWND CreateDialogFromTemplate(const Template& t, HWND owner, DLGPROC proc, LPARAM param, bool forceVisible) {
  int cw = DluX(t.cx), ch = DluY(t.cy);
  // The template size is the client area, and frame and caption are added around it. WS_CAPTION
  // consists of two bits, WS_BORDER and WS_DLGFRAME, so it is compared as a whole: border alone
  // adds no caption height.
  int w = cw + 2 * kFrame, h = ch + 2 * kFrame + ((t.style & WS_CAPTION) == WS_CAPTION ? kCaption : 0);
  int x = DluX(t.x), y = DluY(t.y);
  if (owner && !(t.style & DS_CENTER)) {
    RECT r;
    GetWindowRect(owner, &r);
    x += r.left + kFrame;
    y += r.top + kFrame + kCaption;
  }
  if (t.style & DS_CENTER) {
    x = (kDesktopWidth - w) / 2;
    y = (kDesktopHeight - h) / 2;
  }
  // Created hidden, so the dialog is not seen before its controls exist and WM_INITDIALOG has run.
  DWORD style = t.style & ~WS_VISIBLE;
  HWND dlg = CreateWindowExW(t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0), WC_DIALOGW,
                             t.caption.c_str(), style | WS_DLGFRAME, x, y, w, h, owner, nullptr, nullptr, nullptr);
  if (!dlg) return nullptr;
  {
    // The procedure is attached once the window exists, so it misses the messages CreateWindowExW
    // sends to the dialog itself, but it must be in place before WM_INITDIALOG is sent below.
    std::lock_guard<std::mutex> lock(Mu());
    auto d = FindLocked(dlg);
    d->dlgProc = proc;
  }
  for (const ui::TemplateItem& item : t.items) {
    HWND c = CreateWindowExW(0, item.kind.c_str(), item.text.c_str(), item.style, DluX(item.x), DluY(item.y),
                             DluX(item.cx), DluY(item.cy), dlg,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), nullptr, nullptr);
    if (!c) {
      DestroyWindow(dlg);
      return nullptr;
    }
  }
  // The first tab stop is offered as wParam of WM_INITDIALOG. The procedure returns nonzero to
  // accept it, or zero when it has chosen the focus itself.
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  LRESULT setFocus = Send(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return nullptr;  // the procedure destroyed it
  if (setFocus && first) {
    std::lock_guard<std::mutex> lock(Mu());
    // The focus is just noted here, as the dialog may still be hidden; DefDlgProcW hands it to
    // this control on WM_SETFOCUS. A choice already stored is kept.
    if (auto d = FindLocked(dlg); d && !d->focusCtl) d->focusCtl = first;
  }
  if ((t.style & WS_VISIBLE) || forceVisible) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

// Runs its own message loop until EndDialog marks the dialog as ended, the window vanishes or
// WM_QUIT arrives; the last two give -1. It takes over the window, which is destroyed before this
// returns.
INT_PTR RunModal(HWND dlg, HWND owner) {
  // An owner that was already disabled, by an outer modal dialog for instance, must stay disabled
  // afterwards, so its state is remembered.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  MSG msg;
  INT_PTR result = -1;
  bool quit = false;
  for (;;) {
    // Looked up afresh in each round because a dispatched message may destroy the dialog. The
    // ended test stands before the wait, so EndDialog called during WM_INITDIALOG finishes without
    // another message.
    auto d = Find(dlg);
    if (!d) break;
    if (d->ended) {
      result = d->result;
      break;
    }
    NextMessage(&msg, nullptr, true, true);
    if (msg.message == WM_QUIT) {
      quit = true;
      PostQuitMessage(static_cast<int>(msg.wParam));  // the enclosing loop ends too
      break;
    }
    if (!IsDialogMessageW(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The owner is enabled before the dialog is destroyed, since a disabled window cannot take the
  // activation and it would pass elsewhere.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
  return quit ? -1 : result;
}

}  // namespace vorn::win32::user

using namespace vorn::win32::user;

namespace vorn::win32::ui {

// Parses into a local object first, so text with an error adds nothing. On success a dialog whose
// folded name is already known replaces the old one, while icon ids are merged. error may be null.
bool AddResources(const std::string& file, const std::string& text, std::string* error) {
  user::Resources parsed;
  std::string e;
  if (!user::ParseResources(file, text, &parsed, &e)) {
    if (error) *error = e;
    return false;
  }
  std::lock_guard<std::mutex> lock(Mu());
  for (auto& [k, d] : parsed.dialogs) R().dialogs[k] = d;
  R().icons.insert(parsed.icons.begin(), parsed.icons.end());
  return true;
}

// A resource text that does not parse ends the process with status 4. _exit leaves at once,
// without atexit handlers or static destructors.
ResourceRegistration::ResourceRegistration(const char* file, const char* text) {
  std::string error;
  if (!AddResources(file, text, &error)) {
    fprintf(stderr, "resources: %s\n", error.c_str());
    _exit(4);
  }
}

bool FindTemplate(const std::u16string& name, std::vector<TemplateItem>* items) {
  std::lock_guard<std::mutex> lock(Mu());
  Template t;
  if (!FindTemplateLocked(name, &t)) return false;
  if (items) *items = t.items;
  return true;
}

}  // namespace vorn::win32::ui

namespace {

// An integer resource, a value below 65536 in place of a pointer, becomes # and its decimal
// digits: 101 gives #101, the form the parser stores for dialog 101.
std::u16string TemplateName(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return u"#" + Wide(std::to_string(reinterpret_cast<uintptr_t>(name)));
  return name;
}

bool LoadTemplate(LPCWSTR name, Template* t) {
  std::lock_guard<std::mutex> lock(Mu());
  return FindTemplateLocked(TemplateName(name), t);
}

// An integer resource is not an address and must not be read as text, so it yields an empty
// string; the callers pass the integer itself through.
std::u16string WideName(LPCSTR name) {
  return IS_INTRESOURCE(name) ? std::u16string() : Wide(name);
}

}  // namespace

// The instance handle is ignored, since templates live in one table for the process. The dialog is
// modeless, so the caller's own loop has to call IsDialogMessageW for keyboard handling.
HWND CreateDialogParamW(HINSTANCE, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  Template t;
  if (!templateName || !LoadTemplate(templateName, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogFromTemplate(t, parent, proc, param, false);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  std::u16string w = WideName(templateName);
  return CreateDialogParamW(instance, IS_INTRESOURCE(templateName) ? reinterpret_cast<LPCWSTR>(templateName) : w.c_str(),
                            parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  Template t;
  if (!templateName || !LoadTemplate(templateName, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  // The owner is the parent's top-level window: the walk goes up through child windows only, so
  // a dialog opened from an owned dialog is owned by that dialog, not by its owner.
  HWND owner = nullptr;
  // For a parent that is a button inside a popup dialog, p goes from the button to the dialog and
  // stops there, because the dialog lacks WS_CHILD.
  for (HWND p = parent; p; p = (GetWindowLongPtrW(p, GWL_STYLE) & WS_CHILD) ? GetParent(p) : nullptr) owner = p;
  HWND dlg = CreateDialogFromTemplate(t, owner, proc, param, true);
  if (!dlg) return -1;
  return RunModal(dlg, owner);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  std::u16string w = WideName(templateName);
  return DialogBoxParamW(instance, IS_INTRESOURCE(templateName) ? reinterpret_cast<LPCWSTR>(templateName) : w.c_str(),
                         parent, proc, param);
}

// Does not destroy the window. It stores the result, hides the dialog and wakes the loop in
// RunModal, which then does the destroying; a dialog without that loop is merely hidden.
BOOL EndDialog(HWND dlg, INT_PTR result) {
  auto d = Find(dlg);
  if (!d || !d->isDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(Mu());
    d->ended = true;
    d->result = result;
    Changed().notify_all();
  }
  ShowWindow(dlg, SW_HIDE);
  PostMessageW(dlg, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

namespace {

HWND DefaultButton(HWND dlg) {
  LRESULT def = Send(dlg, DM_GETDEFID, 0, 0);
  if (HIWORD(def) != DC_HASDEFID) return nullptr;
  return GetDlgItem(dlg, LOWORD(def));
}

// Gives a control the focus as the dialog manager does: an edit gets its text selected.
void FocusControl(HWND ctl) {
  SetFocus(ctl);
  if (Send(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) Send(ctl, EM_SETSEL, 0, -1);
}

}  // namespace

// The dialog procedure sees each message first. Nonzero means it handled the message; the defaults
// below run when it returns zero or when there is none.
LRESULT DefDlgProcW(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = Find(dlg);
  if (!d) return 0;
  if (d->dlgProc) {
    {
      std::lock_guard<std::mutex> lock(Mu());
      d->msgResult = 0;
    }
    INT_PTR r = d->dlgProc(dlg, msg, wParam, lParam);
    if (r) {
      // The return value of WM_INITDIALOG is itself the answer about the focus, read by
      // CreateDialogFromTemplate. For other messages the reply is msgResult.
      if (msg == WM_INITDIALOG) return r;
      auto again = Find(dlg);
      return again ? again->msgResult : 0;
    }
    if (!IsWindow(dlg)) return 0;
  }
  switch (msg) {
    case WM_INITDIALOG:
      return 0;
    case DM_GETDEFID: {
      // An id set through DM_SETDEFID comes first, then the first child that reports itself as
      // default push button, then IDOK. The reply carries DC_HASDEFID even if no control has IDOK,
      // so callers must expect GetDlgItem to find nothing.
      if (d->defId) return MAKELONG(d->defId, DC_HASDEFID);
      std::vector<HWND> children;
      {
        // The list is copied because Send runs window procedures that may lock Mu() themselves,
        // and a thread cannot lock a std::mutex it already holds.
        std::lock_guard<std::mutex> lock(Mu());
        children = d->children;
      }
      for (HWND c : children) {
        if (Send(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return MAKELONG(GetDlgCtrlID(c), DC_HASDEFID);
      }
      return MAKELONG(IDOK, DC_HASDEFID);
    }
    case DM_SETDEFID: {
      std::lock_guard<std::mutex> lock(Mu());
      d->defId = static_cast<int>(wParam);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // lParam decides what wParam means: if nonzero, wParam is the control to focus; if zero, it
      // is a direction, where nonzero means backwards.
      HWND target = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dlg, GetFocus(), wParam != 0);
      if (target) FocusControl(target);
      return 0;
    }
    case WM_SETFOCUS: {
      HWND f = d->focusCtl && IsWindow(d->focusCtl) ? d->focusCtl : GetNextDlgTabItem(dlg, nullptr, FALSE);
      if (f) SetFocus(f);
      return 0;
    }
    case WM_CLOSE: {
      // The dialog's Close is its Cancel button, when that button is not disabled.
      HWND cancel = GetDlgItem(dlg, IDCANCEL);
      // Without a Cancel button the command is still sent, with a null control handle, so the
      // dialog procedure can react to IDCANCEL anyway.
      if (!cancel || IsWindowEnabled(cancel)) {
        Send(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
  }
  return DefWindowProcW(dlg, msg, wParam, lParam);
}

// Tab order is the order of the dialog's direct children, counting those that are visible, enabled
// and have WS_TABSTOP. A ctl that is null or not a stop gives the first stop, or the last when
// going backwards.
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(Mu());
    auto d = FindLocked(dlg);
    if (!d) return nullptr;
    children = d->children;
  }
  std::vector<HWND> stops;
  for (HWND c : children) {
    auto w = Find(c);
    if (w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) stops.push_back(c);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), ctl);
  if (at == stops.end()) return previous ? stops.back() : stops.front();
  size_t i = static_cast<size_t>(at - stops.begin());
  // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with 3
  // stops, backwards from 0 gives (0 + 3 - 1) % 3 = 2.
  return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

// TRUE means the message is finished with, even when it was dispatched here, so the caller must
// not dispatch it again. In the key switch, break passes the key on to the control and return TRUE
// consumes it.
BOOL IsDialogMessageW(HWND dlg, LPMSG msg) {
  if (!msg || !IsWindow(dlg)) return FALSE;
  if (msg->hwnd != dlg && !IsDescendant(dlg, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    HWND focus = GetFocus();
    LRESULT code = focus ? Send(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    switch (msg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        Send(dlg, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        // A focused push button is pressed; otherwise the default button.
        HWND button = nullptr;
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) button = focus;
        int id;
        if (button) {
          id = GetDlgCtrlID(button);
        } else {
          LRESULT def = Send(dlg, DM_GETDEFID, 0, 0);
          id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          button = GetDlgItem(dlg, id);
        }
        // A disabled button swallows the key. When no control has the id, the command is sent all
        // the same, with a null handle.
        if (!button || IsWindowEnabled(button)) {
          Send(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        }
        return TRUE;
      }
      case VK_ESCAPE: {
        if (code & DLGC_WANTALLKEYS) break;
        HWND cancel = GetDlgItem(dlg, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel)) {
          Send(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        }
        return TRUE;
      }
      case VK_UP:
      case VK_DOWN:
      case VK_LEFT:
      case VK_RIGHT: {
        if (code & DLGC_WANTARROWS) break;
        // Arrows move within the group; a radio button taking the focus is checked.
        std::vector<HWND> group;
        {
          std::lock_guard<std::mutex> lock(Mu());
          auto d = FindLocked(dlg);
          auto children = d->children;
          auto at = std::find(children.begin(), children.end(), focus);
          if (at == children.end()) return TRUE;
          // Searches back to the nearest control with WS_GROUP, or to the first child if there is
          // none, then forward until the next WS_GROUP. With the flag on A and D among A B C D,
          // focus on B gives the group A B C.
          auto first = at;
          while (first != children.begin() && !(FindLocked(*first)->style & WS_GROUP)) --first;
          for (auto it = first; it != children.end(); ++it) {
            auto w = FindLocked(*it);
            if (it != first && (w->style & WS_GROUP)) break;
            if ((w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) group.push_back(*it);
          }
        }
        auto at = std::find(group.begin(), group.end(), focus);
        if (group.empty() || at == group.end()) return TRUE;
        bool back = msg->wParam == VK_UP || msg->wParam == VK_LEFT;
        size_t i = static_cast<size_t>(at - group.begin());
        HWND next = back ? group[(i + group.size() - 1) % group.size()] : group[(i + 1) % group.size()];
        SetFocus(next);
        if (Send(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
          auto w = Find(next);
          // BM_CLICK rather than BM_SETCHECK, so the parent gets BN_CLICKED as for a mouse click.
          // A plain BS_RADIOBUTTON receives the focus and no click, since its owner sets the
          // check.
          if (w && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) Send(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
    }
  }
  if (msg->message == WM_CHAR && (msg->wParam == u'\t' || msg->wParam == u'\r' || msg->wParam == 0x1B)) {
    HWND focus = GetFocus();
    LRESULT code = focus ? Send(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    if (!(code & DLGC_WANTALLKEYS)) return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

BOOL IsDialogMessageA(HWND dlg, LPMSG msg) { return IsDialogMessageW(dlg, msg); }

BOOL MapDialogRect(HWND, LPRECT rect) {
  if (!rect) return FALSE;
  rect->left = DluX(rect->left);
  rect->right = DluX(rect->right);
  rect->top = DluY(rect->top);
  rect->bottom = DluY(rect->bottom);
  return TRUE;
}

LONG GetDialogBaseUnits() { return MAKELONG(6, 13); }

HWND GetDlgItem(HWND dlg, int id) {
  std::lock_guard<std::mutex> lock(Mu());
  auto d = FindLocked(dlg);
  if (!d) return nullptr;
  for (HWND c : d->children) {
    auto w = FindLocked(c);
    if (w && w->id == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto w = Find(hwnd);
  return w && w->parent ? w->id : 0;
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR text, int max) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (text && max > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, text, max));
}

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR text, int max) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (text && max > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, text, max));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  char text[16];
  // isSigned picks the reading of the same 32 bits: 0xFFFFFFFF is written as -1 or as 4294967295.
  if (isSigned) snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else snprintf(text, sizeof text, "%u", value);
  return SetDlgItemTextA(dlg, id, text);
}

// Returns 0 for the text 0 and for a failure alike, so translated is what tells them apart. A
// missing control reads as empty text and fails.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
  char text[64] = {};
  GetDlgItemTextA(dlg, id, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  char* end = nullptr;
  long long v = isSigned ? strtoll(p, &end, 10) : static_cast<long long>(strtoull(p, &end, 10));
  // The number must reach the end of the text, so 12a fails, as does a trailing blank. strtoull
  // accepts a minus sign and wraps the value, hence the separate test in the unsigned case.
  bool ok = end != p && *end == 0 && (isSigned || *p != '-');
  if (ok && isSigned && (v < INT32_MIN || v > INT32_MAX)) ok = false;
  if (ok && !isSigned && v > UINT32_MAX) ok = false;
  if (translated) *translated = ok;
  return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  Send(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(Send(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  for (int id = first; id <= last; ++id) {
    if (HWND c = GetDlgItem(dlg, id)) Send(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// ---- Message boxes ----------------------------------------------------------------------------

namespace {

struct BoxButton {
  int id;
  const char16_t* text;
};

// The order is both the left-to-right layout and the index that the default-button bits select.
// MB_OK and unknown types end up with a single OK.
std::vector<BoxButton> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO: return {{IDYES, u"Yes"}, {IDNO, u"No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};
  }
  return {{IDOK, u"OK"}};
}

INT_PTR MessageBoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    int id = LOWORD(wParam);
    // Button ids double as results, so the pressed button's id is returned. Escape and Close
    // arrive as IDCANCEL: a Yes/No box has neither Cancel nor OK and stays open.
    if (HWND b = GetDlgItem(dlg, id)) {
      EndDialog(dlg, id);
    } else if (id == IDCANCEL && GetDlgItem(dlg, IDOK) && !GetDlgItem(dlg, IDNO)) {
      EndDialog(dlg, IDOK);  // Escape on an OK-only box
    }
    return TRUE;
  }
  return FALSE;
}

// Keeps a recorded box on one line and its quotes unambiguous when the text contains line breaks
// or quotes.
std::string Escaped(const std::u16string& s) {
  std::string out;
  for (char c : Narrow(s)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string body = text ? text : u"";
  std::u16string title = caption ? caption : u"Error";
  std::vector<BoxButton> buttons = ButtonsOf(type);
  // The default-button bits hold an index from 0: MB_DEFBUTTON2 is 0x100 and gives 1. An index
  // past the end is cut to the last button, so MB_DEFBUTTON3 on a Yes/No box picks No.
  int def = std::min<int>(static_cast<int>((type >> 8) & 0xF), static_cast<int>(buttons.size()) - 1);
  // Layout in dialog units: the text over a row of buttons.
  int lines = 1 + static_cast<int>(std::count(body.begin(), body.end(), u'\n'));
  int longest = 0, run = 0;
  for (char16_t c : body) {
    run = c == u'\n' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  int textX = (type & MB_ICONMASK) ? 40 : 10;
  // Allows 4 units per character and 56 per button and takes the larger need. Hello without an
  // icon needs 10 + 20 + 10 = 40 and a single button 70, so the box is 70 wide.
  int width = std::max(textX + longest * 4 + 10, static_cast<int>(buttons.size()) * 56 + 14);
  width = std::min(width, 400);
  int height = 20 + lines * 8 + 30;
  Template t;
  t.name = u"#messagebox";
  t.caption = title;
  t.cx = width;
  t.cy = height;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.exStyle = (type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0;
  if (type & MB_ICONMASK) {
    vorn::win32::ui::TemplateItem icon;
    icon.kind = WC_STATICW;
    icon.id = 20;
    icon.x = 10;
    icon.y = 10;
    icon.cx = icon.cy = 20;
    icon.style = WS_CHILD | WS_VISIBLE | SS_ICON;
    t.items.push_back(icon);
  }
  vorn::win32::ui::TemplateItem label;
  label.kind = WC_STATICW;
  label.id = 0xFFFF;
  label.text = body;
  label.x = textX;
  label.y = 14;
  label.cx = width - textX - 10;
  label.cy = lines * 8;
  label.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
  t.items.push_back(label);
  // Buttons are 50 wide with a gap of 6, and the last one ends 10 units from the right edge. Two
  // buttons in a width of 126 start at 10 and 66.
  int x = width - static_cast<int>(buttons.size()) * 56 - 4;
  for (size_t i = 0; i < buttons.size(); ++i) {
    vorn::win32::ui::TemplateItem b;
    b.kind = WC_BUTTONW;
    b.id = buttons[i].id;
    b.text = buttons[i].text;
    b.x = x + static_cast<int>(i) * 56;
    b.y = height - 21;
    b.cx = 50;
    b.cy = 14;
    b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // Marks where the button row begins, so arrow keys move among the buttons and leave the icon
    // and text out.
    if (i == 0) b.style |= WS_GROUP;
    t.items.push_back(b);
  }
  char line[64];
  snprintf(line, sizeof line, "\" style 0x%08X", type);
  Record("messagebox \"" + Escaped(body) + "\" caption \"" + Escaped(title) + line);
  HWND top = nullptr;
  for (HWND p = owner; p; p = GetParent(p)) top = p;
  // Neither the style nor forceVisible shows the box here; it is shown further down, once the
  // default button has been made the focus control.
  HWND box = CreateDialogFromTemplate(t, top, MessageBoxProc, 0, false);
  if (!box) return 0;
  {
    std::lock_guard<std::mutex> lock(Mu());
    auto w = FindLocked(box);
    w->isMessageBox = true;
    for (HWND c : w->children) {
      // Replaces the first tab stop, noted during creation, so that the box opens with its default
      // button focused.
      if (FindLocked(c)->id == buttons[def].id) w->focusCtl = c;
    }
  }
  ShowWindow(box, SW_SHOWNORMAL);
  INT_PTR answer = RunModal(box, top);
  // A negative answer, from WM_QUIT or a box destroyed without EndDialog, matches no button: it is
  // recorded as none and returned as 0.
  const char16_t* name = u"none";
  for (auto& b : buttons) {
    if (b.id == answer) name = b.text;
  }
  Record("answer " + Narrow(name));
  return answer < 0 ? 0 : static_cast<int>(answer);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::u16string t = Wide(text ? text : "");
  std::u16string c = Wide(caption ? caption : "");
  // A null caption is passed on as null, not as an empty string, so MessageBoxW can put in its
  // default title.
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}
