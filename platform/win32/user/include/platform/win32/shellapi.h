// The notification area (the tray): Shell_NotifyIcon.
//
// The machine's tray is a small top-level window of the window layer, titled "Notification
// Area" (class "Shell_TrayWnd"), shown in the desktop's bottom right corner while any icon is in
// it. Each icon is a child of it whose control id is the icon's id and whose text is its tip. A
// click, double click or right click of the UI script on that child ("click 1", "dblclick 1",
// "rclick 1") is posted to the icon's window as its callback message, with the icon's id as
// wParam and the mouse message (WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONUP ...) as lParam.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/winuser.h>

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

// NIM_ADD fails when the window already has an icon with the id; NIM_MODIFY and NIM_DELETE when
// it has none.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);

namespace vorn::win32 {
struct TrayIcon {
  HWND window;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};
// The icons in the tray (tests), and the tray window (null while it holds none).
std::vector<TrayIcon> TrayIcons();
HWND TrayWindow();
}  // namespace vorn::win32
