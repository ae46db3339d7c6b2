// Menus and tracked popup menus (a popup is a small window of buttons, chosen by the UI script).
#include <platform/win32/menus.h>

#include <map>
#include <memory>
#include <mutex>

#include "user_internal.h"

namespace {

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

Menu* FindLocked(HMENU h) {
  auto it = M().menus.find(h);
  return it == M().menus.end() ? nullptr : it->second.get();
}

void BuildLocked(HMENU menu, const std::vector<vorn::win32::ui::MenuResourceItem>& items) {
  for (const auto& item : items) {
    MenuItem m;
    m.text = item.text;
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

struct Tracking {
  bool done = false;
  UINT_PTR chosen = 0;
};

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* t = reinterpret_cast<Tracking*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (t && HIWORD(wParam) == BN_CLICKED) {
        t->chosen = LOWORD(wParam);
        t->done = true;
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE && t) {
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
      if (!item.popup && item.id == uIDCheckItem) found = &item;
    }
  }
  if (!found) return static_cast<DWORD>(-1);
  DWORD before = found->flags & MF_CHECKED;
  found->flags = (found->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
  return before;
}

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
  HMENU bar = NewMenuLocked();
  BuildLocked(bar, it->second);
  return bar;
}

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
    items = menu->items;
  }
  RegisterPopupClass();
  int shown = 0;
  for (auto& item : items) {
    if (!(item.flags & MF_SEPARATOR) && !item.popup) ++shown;
  }
  int height = shown * kItemHeight;
  int left = (uFlags & TPM_RIGHTALIGN) ? x - kItemWidth : (uFlags & TPM_CENTERALIGN) ? x - kItemWidth / 2 : x;
  int top = (uFlags & TPM_BOTTOMALIGN) ? y - height : (uFlags & TPM_VCENTERALIGN) ? y - height / 2 : y;
  Tracking tracking;
  HWND popup = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(kPopupClass), u"Menu",
                               WS_POPUP | WS_BORDER, left, top, kItemWidth, height, hWnd, nullptr, nullptr, nullptr);
  if (!popup) return FALSE;
  SetWindowLongPtrW(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tracking));
  int row = 0;
  for (auto& item : items) {
    if ((item.flags & MF_SEPARATOR) || item.popup) continue;
    std::u16string text = Wide(((item.flags & MF_CHECKED) ? "* " : "") + item.text);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    if (item.flags & (MF_GRAYED | MF_DISABLED)) style |= WS_DISABLED;
    CreateWindowExW(0, WC_BUTTONW, text.c_str(), style, 0, row * kItemHeight, kItemWidth, kItemHeight, popup,
                    reinterpret_cast<HMENU>(item.id), nullptr, nullptr);
    ++row;
  }
  ShowWindow(popup, SW_SHOW);
  SetActiveWindow(popup);
  MSG msg;
  bool quit = false;
  while (!tracking.done) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      quit = true;
      break;
    }
    if ((msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) && (msg.hwnd == popup || vorn::win32::user::IsDescendant(popup, msg.hwnd))) {
      tracking.done = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(popup);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(tracking.chosen);
  if (tracking.chosen == 0) return FALSE;
  if (!(uFlags & TPM_NONOTIFY) && hWnd) PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(tracking.chosen, 0), 0);
  return TRUE;
}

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

HBRUSH GetStockObject(int i) { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x90000 + i)); }

BOOL DestroyIcon(HICON hIcon) { return hIcon != nullptr; }

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !GetWindowRect(hWnd, &r)) return FALSE;
  lpPoint->x += r.left;
  lpPoint->y += r.top;
  return TRUE;
}

namespace vorn::win32::ui {

void AddMenuResource(int id, const std::vector<MenuResourceItem>& items) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().resources[id] = items;
}

void SetCursorPosition(POINT p) {
  std::lock_guard<std::mutex> lock(M().mu);
  M().cursor = p;
}

}  // namespace vorn::win32::ui
