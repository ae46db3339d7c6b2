// Menus and tracked popup menus (a popup is a small window of buttons, chosen by the UI script).
#include <platform/win32/menus.h>

#include <map>
#include <memory>
#include <mutex>

#include "user_internal.h"

namespace {

// Holds menus as lists of items in a table keyed by handle, and shows a popup as a real window
// with one button per item. TrackPopupMenu runs its own message loop until PopupProc marks the
// tracking as done, and a submenu nests a second such loop inside the first. Menu bars have no
// window here: they are written to the transcript, and their items are opened or chosen through
// OpenMenuBarItem and ChooseMenuItem. One mutex guards the table, the menu resources and the
// cursor position; functions ending in Locked expect it to be held already, and it must be free
// before a window call that can come back into this code.
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
  HMENU popup = nullptr;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct Menus {
  std::mutex mu;
  std::map<HMENU, std::unique_ptr<Menu>> menus;
  std::map<int, std::vector<vorn::win32::ui::MenuResourceItem>> resources;
  // Counts up and is never turned back, so a destroyed menu's handle is not given to a later one.
  uintptr_t next = 0x7A0000;
  POINT cursor{1200, 1000};
};

Menus& M() {
  static Menus* m = new Menus;
  return *m;
}

HMENU NewMenuLocked() {
  HMENU h = reinterpret_cast<HMENU>(M().next++);
  M().menus[h] = std::make_unique<Menu>();
  return h;
}

// The table owns the menu, so the pointer is good only until the entry is erased; use it under the
// lock.
Menu* FindLocked(HMENU h) {
  auto it = M().menus.find(h);
  return it == M().menus.end() ? nullptr : it->second.get();
}

void BuildLocked(HMENU menu, const std::vector<vorn::win32::ui::MenuResourceItem>& items) {
  for (const auto& item : items) {
    MenuItem m;
    m.text = item.text;
    // Child items decide first: an entry that has them becomes a submenu and its own id is not
    // kept. Of the rest, id 0 with empty text means a separator.
    if (!item.items.empty()) {
      m.flags = MF_POPUP;
      m.popup = NewMenuLocked();
      BuildLocked(m.popup, item.items);
    } else if (item.id == 0 && item.text.empty()) {
      m.flags = MF_SEPARATOR;
    } else {
      m.id = item.id;
    }
    FindLocked(menu)->items.push_back(m);
  }
}

constexpr char16_t kPopupClass[] = u"#32768";
constexpr int kItemHeight = 20;
constexpr int kItemWidth = 220;

// State of one running TrackPopupMenu call. It sits on that call's stack and the popup window
// points to it, so the window must be destroyed before the call returns.
struct Tracking {
  HMENU menu = nullptr;
  bool done = false;
  UINT_PTR chosen = 0;
};

thread_local int tDepth = 0;  // popups tracked on this thread: 2 and more for submenus

// The id a submenu's line of a tracked popup carries: the line opens the submenu.
constexpr int kSubmenuBase = 0xF000;

// Removes the mnemonic marks so that texts can be compared and listed: "&File" gives "File", "A &&
// B" gives "A & B", and a lone '&' at the end is dropped.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    else if (s[i] == '&') continue;
    out += s[i];
  }
  return out;
}

std::string QuotedText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Under M().mu: the menu's items as the transcript shows them.
std::string DescribeLocked(HMENU h, int depth) {
  Menu* menu = FindLocked(h);
  // AppendMenuA accepts any handle as a submenu, even the menu's own, so the depth limit is what
  // ends the recursion on a cycle.
  if (!menu || depth > 8) return "()";
  std::string out;
  for (const MenuItem& item : menu->items) {
    if (!out.empty()) out += " | ";
    if (item.flags & MF_SEPARATOR) {
      out += "-";
      continue;
    }
    // A command 5, a separator and a submenu holding a checked command 7 come out as "Open" 5 | -
    // | "More" > ("Wrap" 7 checked).
    out += QuotedText(item.text);
    if (item.popup) {
      out += " > (" + DescribeLocked(item.popup, depth + 1) + ")";
      continue;
    }
    out += " " + std::to_string(item.id);
    if (item.flags & MF_CHECKED) out += " checked";
    if (item.flags & (MF_GRAYED | MF_DISABLED)) out += " grayed";
  }
  return out;
}

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive while the window is being created, before TrackPopupMenu stores
  // the pointer; hence the checks on t below.
  auto* t = reinterpret_cast<Tracking*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (t && HIWORD(wParam) == BN_CLICKED) {
        UINT id = LOWORD(wParam);
        // Ids from kSubmenuBase up encode a position: 0xF002 is the item at index 2 of the menu,
        // separators counted.
        if (id >= kSubmenuBase) {
          // A submenu's line: its items beside this popup; an item chosen there ends both.
          HMENU sub = GetSubMenu(t->menu, static_cast<int>(id - kSubmenuBase));
          RECT r;
          GetWindowRect(reinterpret_cast<HWND>(lParam), &r);
          // Runs a nested message loop inside this handler. The outer tracking stays valid,
          // because its TrackPopupMenu call is still waiting further up the stack.
          UINT chosen = sub ? static_cast<UINT>(TrackPopupMenu(sub, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                               r.right, r.top, 0, hwnd, nullptr))
                            : 0;
          // The submenu was dismissed without a choice, so this popup stays open.
          if (!chosen) return 0;
          id = chosen;
        }
        t->chosen = id;
        t->done = true;
      }
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a WM_SYSCOMMAND parameter itself, so they are masked
      // off before comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE && t) {
        // Ends the loop with nothing chosen. The default handling is skipped because
        // TrackPopupMenu destroys the window itself.
        t->done = true;
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterPopupClass() {
  // Registered again after the layer forgot its classes (a reset); a second registration of
  // a class that is there fails harmlessly.
  {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PopupProc;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kPopupClass);
    RegisterClassExW(&wc);
  }
}

std::u16string Wide(const std::string& s) { return vorn::win32::user::Wide(s); }

// Under M().mu: the command item with this id, in the menu or its submenus.
const MenuItem* FindItemLocked(HMENU h, UINT_PTR id, int depth) {
  Menu* menu = FindLocked(h);
  if (!menu || depth > 8) return nullptr;
  for (const MenuItem& item : menu->items) {
    if (item.popup) {
      // Depth first, so with duplicate ids the earliest item in menu order wins.
      if (const MenuItem* found = FindItemLocked(item.popup, id, depth + 1)) return found;
    } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(M().mu);
  return NewMenuLocked();
}

HMENU CreateMenu() { return CreatePopupMenu(); }

BOOL DestroyMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> lock(M().mu);
  Menu* menu = FindLocked(hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handles are copied out first because erasing the menu frees the items they are read from.
  std::vector<HMENU> popups;
  for (auto& item : menu->items) {
    if (item.popup) popups.push_back(item.popup);
  }
  M().menus.erase(hMenu);
  for (HMENU p : popups) M().menus.erase(p);
  return TRUE;
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  std::lock_guard<std::mutex> lock(M().mu);
  Menu* menu = FindLocked(hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MenuItem item;
  item.flags = uFlags;
  // With MF_POPUP the id parameter carries the submenu's handle instead of a command id.
  if (uFlags & MF_POPUP) item.popup = reinterpret_cast<HMENU>(uIDNewItem);
  else item.id = uIDNewItem;
  if (!(uFlags & MF_SEPARATOR) && lpNewItem) item.text = lpNewItem;
  menu->items.push_back(item);
  return TRUE;
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
  std::lock_guard<std::mutex> lock(M().mu);
  Menu* menu = FindLocked(hMenu);
  if (!menu) return static_cast<DWORD>(-1);
  MenuItem* found = nullptr;
  if (uCheck & MF_BYPOSITION) {
    if (uIDCheckItem < menu->items.size()) found = &menu->items[uIDCheckItem];
  } else {
    for (auto& item : menu->items) {
      // The loop does not stop at a match, so of several items with the same id the last one is
      // changed.
      if (!item.popup && item.id == uIDCheckItem) found = &item;
    }
  }
  if (!found) return static_cast<DWORD>(-1);
  DWORD before = found->flags & MF_CHECKED;
  // Just the check bit is taken from uCheck; MF_BYPOSITION and the like must not end up in the
  // item's flags.
  found->flags = (found->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
  return before;
}

// Positions count separators too. Null means either a bad position or an item that opens no
// submenu.
HMENU GetSubMenu(HMENU hMenu, int nPos) {
  std::lock_guard<std::mutex> lock(M().mu);
  Menu* menu = FindLocked(hMenu);
  if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size()) return nullptr;
  return menu->items[nPos].popup;
}

int GetMenuItemCount(HMENU hMenu) {
  std::lock_guard<std::mutex> lock(M().mu);
  Menu* menu = FindLocked(hMenu);
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

HMENU LoadMenuA(HINSTANCE, LPCSTR lpMenuName) {
  // Resources are found by number alone; a pointer to a real name string is refused without being
  // read.
  if (!IS_INTRESOURCE(lpMenuName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  int id = static_cast<int>(reinterpret_cast<uintptr_t>(lpMenuName));
  std::lock_guard<std::mutex> lock(M().mu);
  auto it = M().resources.find(id);
  if (it == M().resources.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Each load builds a fresh tree of menus, so changing or destroying one leaves the resource and
  // other loads as they were.
  HMENU bar = NewMenuLocked();
  BuildLocked(bar, it->second);
  return bar;
}

// The cast is harmless, as LoadMenuA looks at the pointer's value and never at characters behind
// it.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
  return LoadMenuA(hInstance, reinterpret_cast<LPCSTR>(lpMenuName));
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  std::vector<MenuItem> items;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    Menu* menu = FindLocked(hMenu);
    if (!menu) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A copy, so the lock is not held during the message loop, where handlers call GetSubMenu and
    // other functions that take it.
    items = menu->items;
  }
  RegisterPopupClass();
  int shown = 0;
  for (auto& item : items) {
    if (!(item.flags & MF_SEPARATOR)) ++shown;
  }
  int height = shown * kItemHeight;
  // The flags say which edge of the popup x names: for x = 500 the left edge is 280 with right
  // alignment, 390 when centred and 500 otherwise.
  int left = (uFlags & TPM_RIGHTALIGN) ? x - kItemWidth : (uFlags & TPM_CENTERALIGN) ? x - kItemWidth / 2 : x;
  // With three rows the height is 60, so y = 300 gives a top of 240 with bottom alignment, 270
  // when centred and 300 otherwise.
  int top = (uFlags & TPM_BOTTOMALIGN) ? y - height : (uFlags & TPM_VCENTERALIGN) ? y - height / 2 : y;
  Tracking tracking;
  tracking.menu = hMenu;
  // Each way out from here on must count down again, or later popups on this thread would be taken
  // for submenus.
  ++tDepth;
  std::string described;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    described = DescribeLocked(hMenu, 0);
  }
  vorn::win32::user::Record("menu " + described);
  HWND popup = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(kPopupClass), u"Menu",
                               WS_POPUP | WS_BORDER, left, top, kItemWidth, height, hWnd, nullptr, nullptr, nullptr);
  if (!popup) {
    --tDepth;
    return FALSE;
  }
  // Must come before the loop: PopupProc ignores clicks and closing until it finds this pointer.
  SetWindowLongPtrW(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tracking));
  int row = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    if (item.flags & MF_SEPARATOR) continue;
    std::u16string text = Wide(((item.flags & MF_CHECKED) ? "* " : "") + item.text + (item.popup ? " >" : ""));
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    if (item.flags & (MF_GRAYED | MF_DISABLED)) style |= WS_DISABLED;
    // Uses i, not row, because GetSubMenu counts separators. In "New", separator, "Recent >" the
    // last has id 0xF002 but sits in row 1, at height 20.
    UINT_PTR id = item.popup ? kSubmenuBase + i : item.id;
    CreateWindowExW(0, WC_BUTTONW, text.c_str(), style, 0, row * kItemHeight, kItemWidth, kItemHeight, popup,
                    reinterpret_cast<HMENU>(id), nullptr, nullptr);
    ++row;
  }
  ShowWindow(popup, SW_SHOW);
  SetActiveWindow(popup);
  MSG msg;
  bool quit = false;
  while (!tracking.done) {
    // Takes messages for all windows of this thread, so the others keep working while the popup is
    // open.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      quit = true;
      break;
    }
    // Escape dismisses the popup when pressed in it or in one of its buttons; in other windows it
    // is dispatched as usual.
    if ((msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) && (msg.hwnd == popup || vorn::win32::user::IsDescendant(popup, msg.hwnd))) {
      tracking.done = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(popup);
  --tDepth;
  if (tDepth > 0) {
    // A submenu: the popup it opened from tells what became of both.
  } else if (tracking.chosen) {
    std::string text = std::to_string(tracking.chosen);
    {
      std::lock_guard<std::mutex> lock(M().mu);
      // Looked up now because the menu may have changed during the loop; if the item is gone, its
      // number is recorded instead.
      if (const MenuItem* item = FindItemLocked(hMenu, tracking.chosen, 0)) text = QuotedText(item->text);
    }
    vorn::win32::user::Record("menu chose " + text);
  } else {
    vorn::win32::user::Record("menu dismissed");
  }
  // This loop consumed the WM_QUIT, so it is posted again with its exit code for the loop outside
  // to end too.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  // Returns the id itself and posts nothing. PopupProc relies on this to pass a submenu's choice
  // on to the outer popup.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(tracking.chosen);
  if (tracking.chosen == 0) return FALSE;
  if (!(uFlags & TPM_NONOTIFY) && hWnd) PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(tracking.chosen, 0), 0);
  return TRUE;
}

HMENU GetMenu(HWND hWnd) {
  auto w = vorn::win32::user::Find(hWnd);
  // A child window is reported as having no menu, and SetMenu refuses to give it one.
  return w && !w->parent ? w->menu : nullptr;
}

BOOL SetMenu(HWND hWnd, HMENU hMenu) {
  auto w = vorn::win32::user::Find(hWnd);
  if (!w || w->parent) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    // Released before the window lock is taken below, so the two are never held together here.
    std::lock_guard<std::mutex> lock(M().mu);
    if (hMenu && !FindLocked(hMenu)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  bool shown;
  {
    std::lock_guard<std::mutex> lock(vorn::win32::user::Mu());
    w->menu = hMenu;
    shown = w->shownOnce;
  }
  // Before the window has been shown, the new bar is stored without a transcript line.
  if (shown) vorn::win32::user::RecordMenuBar(hWnd);
  return TRUE;
}

BOOL DrawMenuBar(HWND hWnd) {
  if (!GetMenu(hWnd)) return FALSE;
  vorn::win32::user::RecordMenuBar(hWnd);
  return TRUE;
}

namespace vorn::win32::user {

void RecordMenuBar(HWND hwnd) {
  HMENU bar = GetMenu(hwnd);
  if (!bar) return;
  auto w = Find(hwnd);
  std::string line = "menu bar \"" + (w ? Narrow(w->text) : std::string()) + "\": ";
  {
    std::lock_guard<std::mutex> lock(M().mu);
    line += DescribeLocked(bar, 0);
  }
  Record(line);
}

std::vector<std::string> MenuBarTexts(HMENU bar) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(M().mu);
  if (Menu* menu = ::FindLocked(bar)) {
    for (const MenuItem& item : menu->items) {
      // Separators are left out, so an index into this list is the index OpenMenuBarItem expects.
      if (!(item.flags & MF_SEPARATOR)) out.push_back(Plain(item.text));
    }
  }
  return out;
}

void OpenMenuBarItem(HWND hwnd, int index, POINT at) {
  HMENU bar = GetMenu(hwnd);
  UINT_PTR id = 0;
  HMENU sub = nullptr;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    Menu* menu = ::FindLocked(bar);
    if (!menu) return;
    int i = 0;
    for (const MenuItem& item : menu->items) {
      if (item.flags & MF_SEPARATOR) continue;
      // Counts items other than separators: with "File", separator, "Help", index 1 is "Help".
      if (i++ != index) continue;
      if (item.flags & (MF_GRAYED | MF_DISABLED)) return;
      sub = item.popup;
      id = item.id;
    }
  }
  // Outside the lock, since TrackPopupMenu takes it again and does not return until the popup
  // ends.
  if (sub) {
    TrackPopupMenu(sub, TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, hwnd, nullptr);
  } else if (id) {
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  }
}

// Walks the path of item texts from the active popup or menu bar and posts the final command. The
// path is checked to its end first, so a failure sets the error and posts nothing.
bool ChooseMenuItem(HWND active, const std::vector<std::string>& path, std::string* error) {
  auto w = Find(active);
  if (!w) {
    *error = "no window is active";
    return false;
  }
  bool tracked = w->cls == kPopupClass;
  HMENU menu = nullptr;
  if (tracked) {
    auto* t = reinterpret_cast<Tracking*>(GetWindowLongPtrW(active, GWLP_USERDATA));
    menu = t ? t->menu : nullptr;
  } else {
    menu = GetMenu(active);
  }
  if (!menu) {
    *error = "no menu to choose from in \"" + Narrow(w->text) + "\"";
    return false;
  }
  std::string chosen;
  UINT_PTR id = 0;
  {
    std::lock_guard<std::mutex> lock(M().mu);
    HMENU at = menu;
    for (size_t step = 0; step < path.size(); ++step) {
      Menu* m = ::FindLocked(at);
      if (!m) break;
      const MenuItem* found = nullptr;
      for (const MenuItem& item : m->items) {
        // Both sides lose their '&' marks, so "Open" in the path finds an item written "&Open".
        if (!(item.flags & MF_SEPARATOR) && Fold(Wide(Plain(item.text))) == Fold(Wide(Plain(path[step])))) {
          found = &item;
          break;
        }
      }
      if (!found) {
        *error = "no menu item \"" + path[step] + "\"";
        return false;
      }
      if (found->flags & (MF_GRAYED | MF_DISABLED)) {
        *error = "menu item \"" + path[step] + "\" is grayed";
        return false;
      }
      // Steps before the last must open a submenu and the last must not: for "File", "Open" the
      // first leads into the menu and the second supplies the id.
      bool last = step + 1 == path.size();
      if (found->popup && last) {
        *error = "menu item \"" + path[step] + "\" opens a submenu: name an item of it";
        return false;
      }
      if (!found->popup && !last) {
        *error = "menu item \"" + path[step] + "\" has no submenu";
        return false;
      }
      if (last) {
        id = found->id;
        chosen = QuotedText(found->text);
      }
      at = found->popup;
    }
  }
  if (tracked) {
    // As a click on the item: the popup ends with it.
    PostMessageW(active, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  } else {
    // Recorded here because no tracking loop is running for a menu bar; for a popup,
    // TrackPopupMenu writes this line when it ends.
    Record("menu chose " + chosen);
    PostMessageW(active, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  }
  return true;
}

}  // namespace vorn::win32::user

// A hidden window counts as success but is not made active.
BOOL SetForegroundWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  if (IsWindowVisible(hWnd)) SetActiveWindow(hWnd);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  std::lock_guard<std::mutex> lock(M().mu);
  *lpPoint = M().cursor;
  return TRUE;
}

// No object is created: the handle is just a distinct number for each index.
HBRUSH GetStockObject(int i) { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x90000 + i)); }

BOOL DestroyIcon(HICON hIcon) { return hIcon != nullptr; }

// Adds the window's upper left corner: at (100, 50), the point (5, 5) becomes (105, 55). On
// failure the point is left unchanged.
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !GetWindowRect(hWnd, &r)) return FALSE;
  lpPoint->x += r.left;
  lpPoint->y += r.top;
  return TRUE;
}

namespace vorn::win32::ui {

// An id used before has its items replaced. Menus already loaded from it keep theirs, as loading
// copies them.
void AddMenuResource(int id, const std::vector<MenuResourceItem>& items) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().resources[id] = items;
}

void SetCursorPosition(POINT p) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().cursor = p;
}

}  // namespace vorn::win32::ui
