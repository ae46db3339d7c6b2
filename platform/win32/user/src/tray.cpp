// The notification area: one window of icons, each icon a child that turns mouse clicks into
// its owner's callback message.
#include <platform/win32/menus.h>
#include <platform/win32/shellapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "user_internal.h"

namespace {

// Keeps a list of notification icons and shows each as a child of one tray window, which is
// created for the first icon and destroyed with the last. Shell_NotifyIconA changes the list under
// the tray's mutex but releases it before creating, changing or destroying windows, since those
// calls can run window procedures and IconProc takes the same mutex. A mouse message on a child is
// matched to its icon by control id and posted on to the owner.
constexpr char16_t kTrayClass[] = u"Shell_TrayWnd";
constexpr char16_t kIconClass[] = u"TrayNotifyIcon";
constexpr int kIconSize = 24;

// The icons are kept in the order they were added, and their ids are unique across all owners
// because a child is found by id alone.
struct Tray {
  std::mutex mu;
  std::vector<vorn::win32::TrayIcon> icons;
  HWND window = nullptr;
};

Tray& T() {
  static Tray* t = new Tray;
  return *t;
}

// The low four bits of the command belong to the system and are masked off, so 0xF063 still counts
// as SC_CLOSE.
LRESULT TrayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The tray is the shell's: the system-menu Close of a program's script does not end it.
  if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return 0;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT IconProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      // The control id is the icon's uID, given to the child when it was created.
      UINT id = static_cast<UINT>(GetDlgCtrlID(hwnd));
      HWND owner = nullptr;
      UINT callback = 0;
      {
        std::lock_guard<std::mutex> lock(T().mu);
        for (auto& icon : T().icons) {
          if (icon.id == id) {
            owner = icon.window;
            callback = icon.callbackMessage;
          }
        }
      }
      // The owner gets the icon's id in wParam and the mouse message itself in lParam; the click
      // position is not passed on. An icon without a callback message swallows the click.
      if (owner && callback) PostMessageW(owner, callback, id, msg);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void RegisterClasses() {
  // Registered again after the layer forgot its classes (a reset); a second registration of
  // a class that is there fails harmlessly.
  {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TrayProc;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kTrayClass);
    RegisterClassExW(&wc);
    wc.lpfnWndProc = IconProc;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kIconClass);
    RegisterClassExW(&wc);
  }
}

HWND IconChild(HWND tray, UINT id) {
  if (!tray) return nullptr;
  HWND c = GetDlgItem(tray, static_cast<int>(id));
  return c;
}

// Sizes the tray for its icons and keeps it in the bottom right corner of the 1280 by 1024
// desktop: three icons give a width of 3 * 24 + 8 = 80 and a left edge of 1200. The children are
// not moved.
void Relayout(HWND tray, size_t count) {
  int width = static_cast<int>(count) * kIconSize + 8;
  SetWindowPos(tray, nullptr, 1280 - width, 1024 - kIconSize - 8, width, kIconSize + 8,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// Bad data or an unknown message sets ERROR_INVALID_PARAMETER. Adding an icon that exists, or
// changing or deleting one that does not, returns FALSE and leaves the last error as it was.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA data) {
  // An icon is removed also after its window has gone.
  if (data == nullptr || data->cbSize < sizeof(NOTIFYICONDATAA) || (dwMessage != NIM_DELETE && !IsWindow(data->hWnd))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterClasses();
  Tray& t = T();
  std::unique_lock<std::mutex> lock(t.mu);
  // The window layer was reset under the tray (tests): its icons went with its window.
  if (t.window && !IsWindow(t.window)) {
    t.window = nullptr;
    t.icons.clear();
  }
  auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](const vorn::win32::TrayIcon& i) {
    return i.window == data->hWnd && i.id == data->uID;
  });
  // A tip may fill szTip with no terminator, so its length is bounded by the array.
  std::string tip = (data->uFlags & NIF_TIP) ? std::string(data->szTip, strnlen(data->szTip, sizeof data->szTip)) : "";
  switch (dwMessage) {
    case NIM_ADD: {
      if (it != t.icons.end()) return FALSE;
      // One id per tray child: another window's icon with the same id is refused too.
      for (auto& icon : t.icons) {
        if (icon.id == data->uID) return FALSE;
      }
      t.icons.push_back({data->hWnd, data->uID, (data->uFlags & NIF_MESSAGE) ? data->uCallbackMessage : 0,
                         (data->uFlags & NIF_ICON) ? data->hIcon : nullptr, tip});
      // Count and window are copied while the lock is held, for use after it is released.
      size_t count = t.icons.size();
      HWND tray = t.window;
      lock.unlock();
      if (!tray) {
        // Created hidden and at the size for one icon, 24 + 8 = 32; it is shown further down, once
        // its first child exists.
        tray = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(kTrayClass), u"Notification Area",
                               WS_POPUP | WS_BORDER, 1280 - 32, 1024 - 32, 32, 32, nullptr, nullptr, nullptr, nullptr);
        std::lock_guard<std::mutex> again(t.mu);
        t.window = tray;
      }
      std::u16string text = vorn::win32::user::Wide(tip);
      // For a child window the menu argument is the control id, which GetDlgItem and GetDlgCtrlID
      // read back. The tip becomes the window text, so a script can name the icon by it. The third
      // icon sits at x = 2 * 24 + 4 = 52.
      CreateWindowExW(0, reinterpret_cast<LPCWSTR>(kIconClass), text.c_str(), WS_CHILD | WS_VISIBLE,
                      static_cast<int>(count - 1) * kIconSize + 4, 4, kIconSize, kIconSize, tray,
                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(data->uID)), nullptr, nullptr);
      Relayout(tray, count);
      if (!IsWindowVisible(tray)) ShowWindow(tray, SW_SHOW);
      return TRUE;
    }
    case NIM_MODIFY: {
      if (it == t.icons.end()) return FALSE;
      // Only the fields named in uFlags change; the others keep their values.
      if (data->uFlags & NIF_MESSAGE) it->callbackMessage = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) it->icon = data->hIcon;
      HWND tray = t.window;
      if (data->uFlags & NIF_TIP) it->tip = tip;
      lock.unlock();
      if (data->uFlags & NIF_TIP) {
        std::u16string text = vorn::win32::user::Wide(tip);
        SetWindowTextW(IconChild(tray, data->uID), text.c_str());
      }
      return TRUE;
    }
    case NIM_DELETE: {
      if (it == t.icons.end()) return FALSE;
      t.icons.erase(it);
      HWND tray = t.window;
      bool empty = t.icons.empty();
      // Cleared under the lock, so the next NIM_ADD creates a new tray window. Destroying the old
      // one takes the last icon's child with it.
      if (empty) t.window = nullptr;
      size_t count = t.icons.size();
      lock.unlock();
      if (empty) {
        DestroyWindow(tray);
      } else {
        DestroyWindow(IconChild(tray, data->uID));
        Relayout(tray, count);
      }
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

namespace vorn::win32 {

// Returns a copy, which the caller can read without the lock.
std::vector<TrayIcon> TrayIcons() {
  std::lock_guard<std::mutex> lock(T().mu);
  return T().icons;
}

// Null before the first icon is added and after the last one is deleted.
HWND TrayWindow() {
  std::lock_guard<std::mutex> lock(T().mu);
  return T().window;
}

}  // namespace vorn::win32
