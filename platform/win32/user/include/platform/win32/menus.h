// Menus: menu resources, popup menus built in code, and TrackPopupMenu.
//
// A tracked popup menu is a small top-level window of its own (class "#32768", its caption the
// popup's text) with one push button per item: the button's id is the item's command id and its
// text the item's text, a checked item's text starts with "* ", a grayed item is disabled, and
// separators are left out; a submenu's line ("TEXT >") opens the submenu beside it. The UI script
// chooses an item with "click" (by id or by text) or with "menu "TEXT" ..." (the path through
// submenus), and dismisses the menu with "close" or "key Escape". The transcript records the
// menu with its items when it opens ("menu "Open" 10 | - | "Mute" 11 checked | "More" > (...)")
// and what became of it ("menu chose "Mute"", "menu dismissed").
#pragma once

#include <string>
#include <vector>

#include <platform/win32/winuser.h>

#define MF_STRING 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L

#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

#define WM_CONTEXTMENU 0x007B
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WS_EX_TOOLWINDOW 0x00000080L
#define CS_SAVEBITS 0x0800
#define BLACK_BRUSH 4

HMENU CreatePopupMenu();
HMENU CreateMenu();
BOOL DestroyMenu(HMENU hMenu);
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
HMENU GetSubMenu(HMENU hMenu, int nPos);
int GetMenuItemCount(HMENU hMenu);
// A menu resource of the program (vorn::win32::ui::AddMenuResource); null with
// ERROR_RESOURCE_NAME_NOT_FOUND when it has none of that id.
HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
// Shows the popup and waits for the choice. With TPM_RETURNCMD the result is the chosen item's
// command id (0 when dismissed); else the command is posted to hWnd as WM_COMMAND and the result
// is nonzero when an item was chosen.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);

// A top-level window's menu bar (also the menu CreateWindowEx takes for a top-level window).
// Choosing an item sends the window WM_COMMAND with the item's id.
HMENU GetMenu(HWND hWnd);
BOOL SetMenu(HWND hWnd, HMENU hMenu);
BOOL DrawMenuBar(HWND hWnd);

BOOL SetForegroundWindow(HWND hWnd);
BOOL GetCursorPos(LPPOINT lpPoint);
HBRUSH GetStockObject(int i);
BOOL DestroyIcon(HICON hIcon);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);

namespace vorn::win32::ui {

// One item of a menu resource: a popup holds items of its own.
struct MenuResourceItem {
  UINT id = 0;  // 0 with an empty text: a separator
  std::string text;
  std::vector<MenuResourceItem> items;  // non-empty: a popup
};
// A program's menu resource, as its resource script would hold it.
void AddMenuResource(int id, const std::vector<MenuResourceItem>& items);

// Tests: where the script puts the mouse (GetCursorPos).
void SetCursorPosition(POINT p);

}  // namespace vorn::win32::ui
