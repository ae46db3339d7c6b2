// The maker's keyboard-hook library: while a callback window is set, every key pressed on the
// keyboard (here: each scripted key press) is also posted to it as WM_USER + 2 with the virtual
// key code as wParam and the modifiers held as lParam (bit 0 Alt, bit 1 Ctrl, bit 2 Shift). The
// key then goes on to its window as usual.
#pragma once

#include <platform/win32/windef.h>
#include <platform/wintypes.h>

#define QKBH_KEY_MESSAGE (0x0400 + 2)

// A null window ends the delivery. Returns the window set before.
HWND SetKBHookCallbackWindow(HWND hWnd);
