// Machine-wide hot keys: RegisterHotKey and UnregisterHotKey. A key press the UI script makes
// (platform/win32/ui_script.h, "key") that matches a registered key and modifier set is taken
// from the keyboard and posted as WM_HOTKEY (wParam the id, lParam the modifiers in the low word
// and the key in the high word) to the window that registered it. The table is this process's:
// the scripted keyboard belongs to the program that runs the script.
#pragma once

#include <vector>

#include <platform/win32/winuser.h>

#define WM_HOTKEY 0x0312
#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_NOREPEAT 0x4000
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#define ERROR_HOTKEY_NOT_REGISTERED 1419L

// False with ERROR_HOTKEY_ALREADY_REGISTERED when another registration holds the key and
// modifiers, or when the window already has a hot key with the id.
BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk);
BOOL UnregisterHotKey(HWND hWnd, int id);

namespace vorn::win32 {
struct HotKey {
  HWND window;
  int id;
  UINT modifiers;
  UINT vk;
};
// The registered hot keys, in registration order (tests).
std::vector<HotKey> RegisteredHotKeys();
// Tests: another program holds this key (RegisterHotKey of it fails); ClearHotKeys forgets all.
void ReserveHotKey(UINT modifiers, UINT vk);
void ClearHotKeys();
}  // namespace vorn::win32
